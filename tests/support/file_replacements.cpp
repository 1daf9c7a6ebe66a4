#include "file_replacements.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

namespace testsupport {

FileReplacements::FileReplacements(const QString &path)
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_name(QFile::encodeName(QFileInfo(path).fileName()))
{
    // IN_MOVED_FROM too, though only the renames onto the file count: the
    // kernel may fold an event into an identical one right before it in the
    // queue, and between two renames onto the file stands the move away
    // from the other name.
    if (m_fd >= 0
        && ::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(path).path()).constData(), IN_MOVED_FROM | IN_MOVED_TO)
            < 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

FileReplacements::~FileReplacements()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int FileReplacements::count()
{
    if (m_fd < 0)
        return -1;
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                m_lost = true;
            else if ((event->mask & IN_MOVED_TO) && event->len > 0 && QByteArray(event->name) == m_name)
                ++m_count;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return m_lost ? -1 : m_count;
}

} // namespace testsupport

#include "rtc_alarm.h"

#include "display_text.h"
#include "unique_fd.h"
#include "errno_text.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace wake {

AlarmReading readAlarm(const QString &path)
{
    AlarmReading reading;
    const tovanel::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        reading.error = tovanel::errnoText(errno);
        return reading;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reading.error = QStringLiteral("not a regular file");
        return reading;
    }
    // The kernel's answer is one short line; anything much longer is no alarm
    // file at all.
    char buffer[64];
    qsizetype size = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer + size, sizeof buffer - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            reading.error = tovanel::errnoText(errno);
            return reading;
        }
        if (got == 0)
            break;
        size += got;
        if (size == qsizetype(sizeof buffer)) {
            reading.error = QStringLiteral("not a wake alarm: too long");
            return reading;
        }
    }
    const QByteArray text = QByteArray(buffer, size).trimmed();
    bool ok = false;
    const qint64 epoch = text.toLongLong(&ok);
    if (text.isEmpty() || (ok && epoch == 0)) {
        reading.readable = true;
        return reading;
    }
    if (!ok || epoch < 0 || text.startsWith('+')) {
        // Shown with its control bytes escaped: the file may hold anything.
        reading.error = QStringLiteral("not a wake alarm: \"%1\"").arg(tovanel::displayText(text.left(20)));
        return reading;
    }
    reading.readable = true;
    reading.epoch = epoch;
    return reading;
}

RtcAlarmFile::RtcAlarmFile(const QString &path) : m_path(path)
{
    // Never created: a missing file means a machine without this clock.
    m_fd.reset(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!m_fd.valid()) {
        m_error = tovanel::errnoText(errno);
        return;
    }
    struct stat st {};
    struct statfs fs {};
    if (::fstat(m_fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        m_fd.reset();
        m_error = QStringLiteral("not a regular file");
        return;
    }
    m_sysfs = ::fstatfs(m_fd.get(), &fs) == 0 && fs.f_type == SYSFS_MAGIC;
}

bool RtcAlarmFile::put(qint64 value)
{
    if (!m_fd.valid())
        return false;
    // Each write to the kernel's file is one whole value; an ordinary file
    // (a test's stand-in) is rewritten from its start instead.
    if (!m_sysfs && ::ftruncate(m_fd.get(), 0) != 0) {
        m_error = tovanel::errnoText(errno);
        return false;
    }
    const QByteArray text = QByteArray::number(value);
    ssize_t written;
    do
        written = ::pwrite(m_fd.get(), text.constData(), size_t(text.size()), 0);
    while (written < 0 && errno == EINTR);
    if (written != ssize_t(text.size())) {
        m_error = written < 0 ? tovanel::errnoText(errno) : QStringLiteral("short write");
        return false;
    }
    return true;
}

bool RtcAlarmFile::clear()
{
    return put(0);
}

bool RtcAlarmFile::arm(qint64 epoch)
{
    // The kernel refuses a new time while an alarm is set.
    return put(0) && put(epoch);
}

} // namespace wake

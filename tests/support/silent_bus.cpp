/*
 * Accepts connections on a unix socket and discards what they send, without answering. start()
 * prepares the listener and a wake pipe before it launches the thread that runs serve(); stop()
 * writes to the pipe, joins the thread and only then closes them. That order lets both threads use
 * the descriptors without a lock.
 */
#include "silent_bus.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

SilentBus::SilentBus() = default;

SilentBus::~SilentBus()
{
    stop();
}

bool SilentBus::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QByteArray path = socketPath().toLocal8Bit();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // A path that fills sun_path is refused too, so the zeroed structure always leaves a
    // terminating zero.
    if (size_t(path.size()) >= sizeof sa.sun_path) {
        m_error = QStringLiteral("socket path too long");
        return false;
    }
    std::memcpy(sa.sun_path, path.constData(), size_t(path.size()));
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0
        || ::listen(m_listener, 64) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        // Descriptors opened before the failure stay in the members, where stop() closes them.
        return false;
    }
    m_thread = std::thread([this] { serve(); });
    return true;
}

void SilentBus::serve()
{
    // Slots 0 and 1 are fixed; clients start at index 2.
    std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                ++m_connections;
                // The new entry has no revents yet, so it is first read after the next poll.
                fds.push_back({client, POLLIN, 0});
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            char buffer[4096];
            // Read and drop; a closed peer is let go.
            if (::read(fds[i].fd, buffer, sizeof buffer) <= 0) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + qsizetype(i));
                // erase moves the next client into slot i, so step back to visit it.
                --i;
            }
        }
        for (pollfd &p : fds)
            p.revents = 0;
    }
    for (size_t i = 2; i < fds.size(); ++i)
        ::close(fds[i].fd);
}

void SilentBus::stop()
{
    if (m_thread.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    // The reset to -1 lets stop() run again, as the destructor does.
    for (int *fd : {&m_listener, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace testsupport

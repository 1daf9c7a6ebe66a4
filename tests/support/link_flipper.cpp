#include "link_flipper.h"

#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

LinkFlipper::LinkFlipper(const QByteArray &link, const QByteArray &target, uid_t uid, gid_t gid, int limitSeconds)
{
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid != 0)
        return;
    // The parent-death signal is cleared by a change of user: set after it.
    if (::setgid(gid) != 0 || ::setuid(uid) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(1);
    timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (unsigned round = 1;; ++round) {
        [[maybe_unused]] const int made = ::symlink(target.constData(), link.constData());
        ::unlink(link.constData());
        if (round % 1024 == 0) {
            timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec >= limitSeconds)
                ::_exit(0);
        }
    }
}

LinkFlipper::~LinkFlipper()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

} // namespace testsupport

// probe_helper: probes one device with the real probe, optionally after
// dropping to another user (root bypasses TIOCEXCL, so tests of an exclusive
// holder drop to an unprivileged user first).
//
//   probe_helper [--as-user NAME] DEVICE
//
// Prints "<free|in-use|unusable> <errno>" and the reason on one line.
// Exit codes: 0 probed, 1 usage, 2 could not become the user.

#include "port_probe.h"

#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *user = nullptr;
    const char *device = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--as-user") == 0 && i + 1 < argc)
            user = argv[++i];
        else if (!device)
            device = argv[i];
        else
            device = nullptr, i = argc;
    }
    if (!device) {
        std::fprintf(stderr, "usage: probe_helper [--as-user NAME] DEVICE\n");
        return 1;
    }
    if (user) {
        const passwd *entry = ::getpwnam(user);
        if (!entry || ::setgroups(0, nullptr) != 0 || ::setgid(entry->pw_gid) != 0 || ::setuid(entry->pw_uid) != 0) {
            std::perror("probe_helper: cannot become the user");
            return 2;
        }
    }
    const tovanel::PortProbe probe = tovanel::probeDevice(QString::fromLocal8Bit(device));
    const char *state = probe.state == tovanel::PortProbe::State::Free    ? "free"
                        : probe.state == tovanel::PortProbe::State::InUse ? "in-use"
                                                                          : "unusable";
    std::printf("%s %d %s\n", state, probe.error, qPrintable(probe.reason));
    return 0;
}

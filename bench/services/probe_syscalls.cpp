// Kept probes between two marks, for a count of their system calls under
// strace: the port is a free pseudo-terminal reached through a symbolic
// link in a temporary folder, as a /dev/serial/by-id name reaches its device.
//
//   strace -f -o TRACE probe_syscalls [PROBES]
//
// The marks are access() calls on "/nonexistent/tovanel-mark-begin" and
// "…-end"; every call between them, on any thread, counts.

#include "linux_services.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <pty.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const int probes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return 2;
    ::close(slave);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("modem"));
    if (!QFile::link(QFile::decodeName(name), link))
        return 2;
    tovanel::LinuxSystemServices services;
    const QByteArray port = QFile::encodeName(link);
    // The first probes resolve the port, read the lock folders and scan once.
    for (int i = 0; i < 3; ++i) {
        if (!services.ProbeCommPort(port).isFree())
            return 3;
    }
    ::access("/nonexistent/tovanel-mark-begin", F_OK);
    int free = 0;
    for (int i = 0; i < probes; ++i)
        free += services.ProbeCommPort(port).isFree() ? 1 : 0;
    ::access("/nonexistent/tovanel-mark-end", F_OK);
    std::printf("%d probes, %d free\n", probes, free);
    ::close(master);
    return free == probes ? 0 : 3;
}

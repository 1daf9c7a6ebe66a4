// launch_helper: launches one CP932 command line (given as argv[1]'s bytes)
// through LinuxSystemServices and exits at once, so that a test can see the
// launched program outlive its launcher. Prints "<pid> <program>" and exits 0
// when the program started, 1 when it did not.

#include "linux_services.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: launch_helper COMMAND-LINE\n");
        return 2;
    }
    tovanel::LinuxSystemServices services;
    const tovanel::LaunchResult result = services.LaunchProgram(QByteArray(argv[1]));
    std::printf("%lld %s\n", static_cast<long long>(result.pid), qPrintable(result.program));
    return result.started ? 0 : 1;
}

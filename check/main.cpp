// tovanel-check: what the watcher would do if it started now, and why.

#include "check_report.h"
#include "linux_services.h"
#include "settings_file.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool json = args == QStringList{QStringLiteral("--json")};
    if (!args.isEmpty() && !json) {
        std::fprintf(stderr, "usage: tovanel-check [--json]\n"
                             "Prints what the Tovanel watcher would do if it started now, and why.\n");
        return 2;
    }
    try {
        const QString path = tovanel::settingsFilePath();
        tovanel::LinuxSystemServices services(path);
        const tovanel::SystemClock clock;
        const check::Report report = check::buildReport(path, services, clock);
        const QByteArray out = json ? check::formatJson(report) : check::formatText(report);
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        return std::fflush(stdout) == 0 ? check::exitCode(report) : 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tovanel-check: %s\n", error.what());
        return 2;
    }
}

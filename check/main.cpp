// tovanel-check: what the watcher would do if it started now, and why.

#include "check_report.h"
#include "command_line.h"
#include "linux_services.h"
#include "settings_file.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print the report as JSON."));
    parser.addOption(jsonOption);
    if (const auto code = tovanel::readCommandLine(
            parser, QStringLiteral("tovanel-check"),
            QStringLiteral("Prints what the Tovanel watcher would do if it started now, and why."), app.arguments()))
        return *code;
    const bool json = parser.isSet(jsonOption);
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

// tovanel-check: what the watcher would do if it started now, and why.

#include "check_report.h"
#include "command_line.h"
#include "linux_services.h"
#include "rtc_alarm.h"
#include "settings_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <utility>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print the report as JSON."));
    parser.addOption(jsonOption);
    const QCommandLineOption rtcOption(QStringLiteral("rtc"),
                                       QStringLiteral("The wake alarm file to read (default: %1).")
                                           .arg(QLatin1StringView(wake::DefaultRtcPath)),
                                       QStringLiteral("FILE"));
    parser.addOption(rtcOption);
    if (const auto code = tovanel::readCommandLine(
            parser, QStringLiteral("tovanel-check"),
            QStringLiteral("Prints what the Tovanel watcher would do if it started now, and why."), app.arguments()))
        return *code;
    const bool json = parser.isSet(jsonOption);
    try {
        // The file the watcher would read, and its port table; for a file
        // that root refuses (or a site file it would take the table from)
        // the report gives the refusal as the outcome, and no table is read.
        const tovanel::SettingsLocation where = tovanel::findSettings();
        tovanel::PortTable ports;
        try {
            if (!where.fault)
                ports = tovanel::portTable(where, tovanel::readSettings(where));
        } catch (const tovanel::UntrustedSettingsError &) {
        }
        tovanel::LinuxSystemServices services(std::move(ports));
        const tovanel::SystemClock clock;
        check::Report report = check::buildReport(where, services, clock);
        // Read only. A clock without an alarm file reads as no alarm; a file
        // named on the command line, or one that is there, must be read.
        const QString rtcPath = parser.isSet(rtcOption) ? parser.value(rtcOption) : QString::fromLatin1(wake::DefaultRtcPath);
        const wake::AlarmReading alarm = wake::readAlarm(rtcPath);
        report.wakeEpoch = alarm.epoch;
        if (!alarm.readable && (parser.isSet(rtcOption) || QFileInfo::exists(rtcPath)))
            report.wakeError = QStringLiteral("%1: %2").arg(rtcPath, alarm.error);
        const QByteArray out = json ? check::formatJson(report) : check::formatText(report);
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        return std::fflush(stdout) == 0 ? check::exitCode(report) : 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tovanel-check: %s\n", error.what());
        return 2;
    }
}

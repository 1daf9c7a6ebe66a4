// tovanel-check: what the watcher would do if it started now, and why.

#include "check_report.h"
#include "command_line.h"
#include "history_command.h"
#include "linux_services.h"
#include "rtc_alarm.h"
#include "settings_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <utility>

// Runs one of two commands. With --history the checked options go to check::printHistory, whose
// result is the exit code. Without it the settings location, the services and the clock make one
// report, the wake alarm is added to it, and it is printed as text or JSON with check::exitCode
// giving the result. Options that do not fit together end the run with 2 before any journal,
// settings or alarm file is read, and an exception while the report is made ends it with 2 as
// well.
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
    const QCommandLineOption historyOption(QStringLiteral("history"),
                                           QStringLiteral("Print the watcher's last runs from the journal, newest first."));
    const QCommandLineOption countOption(QStringLiteral("n"), QStringLiteral("With --history: the number of runs (default 10)."),
                                         QStringLiteral("N"));
    const QCommandLineOption journalDirOption(QStringLiteral("journal-dir"),
                                              QStringLiteral("With --history: read the journal files in DIR (a room's, "
                                                             "as systemd-journal-remote writes them)."),
                                              QStringLiteral("DIR"));
    const QCommandLineOption roomOption(QStringLiteral("room"),
                                        QStringLiteral("With --history: only the last run of each machine."));
    const QCommandLineOption prometheusOption(
        QStringLiteral("prometheus"),
        QStringLiteral("With --history: print the runs' figures in the Prometheus text format."));
    parser.addOptions({historyOption, countOption, journalDirOption, roomOption, prometheusOption});
    // A code returned here ends the run at once. The options hold their values from this call on,
    // so each isSet and value comes after it.
    if (const auto code = tovanel::readCommandLine(
            parser, QStringLiteral("tovanel-check"),
            QStringLiteral("Prints what the Tovanel watcher would do if it started now, and why."), app.arguments()))
        return *code;
    const bool json = parser.isSet(jsonOption);
    if (parser.isSet(historyOption)) {
        check::HistoryOptions history;
        history.json = json;
        history.prometheus = parser.isSet(prometheusOption);
        history.room = parser.isSet(roomOption);
        history.directory = parser.value(journalDirOption);
        // Stays true when -n is absent, so the default of 10 passes the test below. "-n 5x" clears
        // it, while "-n 0" converts well and is refused for being under 1.
        bool number = true;
        if (parser.isSet(countOption))
            history.count = parser.value(countOption).toInt(&number);
        if (!number || history.count < 1) {
            std::fprintf(stderr, "tovanel-check: -n takes a number of runs, 1 or more, not '%s'\n",
                         qPrintable(parser.value(countOption)));
            return 2;
        }
        // --rtc belongs to the report alone, and --json and --prometheus are two forms of the same
        // output: either one passes, both together end with 2.
        if (parser.isSet(rtcOption) || (json && history.prometheus)) {
            std::fprintf(stderr, "tovanel-check: --history takes -n, --journal-dir, --room and one of --json and --prometheus\n");
            return 2;
        }
        return check::printHistory(history);
    }
    // The reverse check: an option that has meaning with --history is refused without it, not
    // silently ignored. The first one set in this order is named, so "--room -n 5" complains of
    // -n.
    for (const QCommandLineOption *option : {&countOption, &journalDirOption, &roomOption, &prometheusOption}) {
        if (parser.isSet(*option)) {
            // Each of these options has a single name; its length picks the dashes, giving "-n"
            // but "--room".
            const QString name = option->names().constLast();
            std::fprintf(stderr, "tovanel-check: %s%s needs --history\n", name.size() == 1 ? "-" : "--", qPrintable(name));
            return 2;
        }
    }
    try {
        // The file the watcher would read, and its port table; for a file
        // that root refuses (or a site file it would take the table from)
        // the report gives the refusal as the outcome, and no table is read.
        const tovanel::SettingsLocation where = tovanel::findSettings();
        // Stays empty when the location has a fault or the read is refused as untrusted, and the
        // report is still built. Other exceptions pass the inner catch and reach the outer one,
        // which ends the run with 2.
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
        // The whole output is formatted before the first byte is written, so an exception up to
        // here leaves stdout empty and a reader of the JSON gets no half report.
        const QByteArray out = json ? check::formatJson(report) : check::formatText(report);
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        // Output still in the buffer can fail as late as its flush, so the flush is made here,
        // where a failure can still turn the exit code into 2.
        return std::fflush(stdout) == 0 ? check::exitCode(report) : 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tovanel-check: %s\n", error.what());
        return 2;
    }
}

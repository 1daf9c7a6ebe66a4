/*
 * Turns the [Watch] section into a report of each check that is on, its state at this moment and
 * why, with warnings about settings that do less than they seem to. The values the watcher would
 * leave out or replace are reported first; then the checks follow in the order port, program,
 * process, network, each running the tovanel check class where there is something to look at now.
 * The results gather in one JobChecksReport, whose settings watchedText() later reads to name what
 * is watched. The port state is handed in by the caller, while processes and network traffic are
 * looked at here.
 */
#include "check_job_checks.h"

#include "cp932.h"
#include "job_checks.h"
#include "process_check.h"
#include "network_check.h"
#include "port_check.h"
#include "private_profile.h"
#include "settings_load.h"

#include <QFile>
#include <QThread>

#include <optional>
#include <unistd.h>

namespace check {

namespace {

ProcessMatchReport matchReport(const tovanel::ProcessCheck::Match &match)
{
    using By = tovanel::ProcessCheck::By;
    const auto by = [&] {
        switch (match.by) {
        case By::Comm: return QStringLiteral("comm");
        case By::CommStart: return QStringLiteral("comm_start");
        case By::Executable: return QStringLiteral("executable");
        case By::Script: return QStringLiteral("script");
        }
        // Reached only by a value outside the four cases. The empty name would make text() word
        // the match as a script, so a new way of matching needs a case here and a branch there.
        return QString();
    };
    // Filled by position, so the order must stay that of the fields of ProcessMatchReport: five of
    // the six are strings, and two swapped ones would still compile.
    return {match.pid,
            QString::fromLocal8Bit(match.name),
            by(),
            QString::fromLocal8Bit(match.comm),
            QString::fromLocal8Bit(match.executable),
            QString::fromLocal8Bit(match.script)};
}

// Why no process could ever match a name: the rules compare it with a file
// name (which never holds a slash) or with the kernel's 15-byte comm.
std::optional<QString> neverShown(const QByteArray &name)
{
    const QString shown = tovanel::cp932::decode(name);
    if (!tovanel::cp932::isValid(name))
        return QStringLiteral("Process name \"%1\" is not CP932 text: no process shows that name, it is never busy")
            .arg(shown);
    // Tested after the CP932 check, so a name with both faults gets one warning. For "/opt/x.sh"
    // the last section is "x.sh", which the warning suggests instead; for "/opt/" it is empty and
    // no suggestion is added.
    if (name.contains('/')) {
        const QString fileName = shown.section(QLatin1Char('/'), -1);
        return QStringLiteral("Process name \"%1\" holds a slash: processes are matched by a file name, never a path, so "
                              "that name is never busy%2")
            .arg(shown, fileName.isEmpty() ? QString() : QStringLiteral("; write \"%1\"").arg(fileName));
    }
    return std::nullopt;
}

// "Port, Program, …": the keys of [Watch] in the table's order.
QString jobCheckKeyNames()
{
    QStringList names;
    // Taken from the table itself, so the warning about an unknown key lists a key added there
    // without a change here.
    for (const tovanel::JobCheckKey &key : tovanel::JobCheckKeys)
        names << QLatin1StringView(key.name);
    return names.join(QStringLiteral(", "));
}

} // namespace

// Compares `by` with the exact words matchReport() writes. Anything else is worded as a script,
// where the comm stands in for an executable whose path could not be read.
QString ProcessMatchReport::text() const
{
    QString why;
    if (by == QLatin1String("comm"))
        why = QStringLiteral("its comm is \"%1\"").arg(comm);
    else if (by == QLatin1String("comm_start"))
        why = QStringLiteral("its comm \"%1\" is the name's first 15 bytes, all the kernel keeps").arg(comm);
    else if (by == QLatin1String("executable"))
        why = QStringLiteral("its executable is %1").arg(executable);
    else
        why = QStringLiteral("it is %1 running the script %2").arg(executable.isEmpty() ? comm : executable, script);
    // Name and reason go in with one arg() call, which replaces both markers in a single pass: a
    // "%3" inside a process name stays as it is.
    return QStringLiteral("pid %1 matches \"%2\": %3").arg(pid).arg(name, why);
}

JobChecksReport buildJobChecksReport(const tovanel::SettingsContent &content, const QString &portName, const tovanel::PortProbe &port,
                             const LaunchOutlook &launch, int sampleMs)
{
    JobChecksReport r;
    // The texts give both the settings and whether the section is there; the dropped values below
    // are worked out from the content, since the loaded settings hold only what was kept or
    // defaulted.
    const tovanel::JobCheckTexts texts = tovanel::readJobCheckTexts(content);
    r.settings = tovanel::LoadJobCheckSettings(texts);
    r.section = texts.section;
    const tovanel::JobCheckSettings &s = r.settings;

    // These warnings do not switch a check off: the settings are already loaded, and the states
    // below follow what they hold.
    for (const tovanel::JobCheckDropped &dropped : tovanel::droppedJobCheckValues(content)) {
        const QString key = tovanel::cp932::decode(dropped.key);
        const QString value = tovanel::cp932::decode(dropped.value);
        switch (dropped.kind) {
        case tovanel::JobCheckDropped::Kind::UnknownKey:
            r.warnings << QStringLiteral("[Watch] has a key \"%1\" that no check reads: it is left out (the keys are %2)")
                              .arg(key, jobCheckKeyNames());
            break;
        case tovanel::JobCheckDropped::Kind::UnusableValue:
            r.warnings << QStringLiteral("[Watch] %1=%2 is not a value the watcher can use: it takes the default %3")
                              .arg(key, value)
                              .arg(dropped.fallback);
            break;
        case tovanel::JobCheckDropped::Kind::RepeatedKey:
            r.warnings << QStringLiteral("[Watch] has the key %1 more than once: only the first, %1=%2, is read, the others "
                                         "are left out")
                              .arg(key, value);
            break;
        }
    }
    if (s.allOff())
        r.warnings << QStringLiteral("every check of [Watch] is off: the watcher watches the port %1 as without the section")
                          .arg(portName);
    if (s.watchesPort()) {
        // Takes the probe the caller already made, so the report's port entry and this check rest
        // on the same look at the port.
        tovanel::PortCheck check(portName);
        check.take(port);
        const tovanel::CheckState state = check.probe(false);
        r.checks << JobCheckReport{QStringLiteral("port"), state.busy, state.why};
    }
    if (s.watchesProgram()) {
        // Nothing of the watcher's runs now: the check begins at the launch.
        r.checks << JobCheckReport{QStringLiteral("program"), false,
                                     QStringLiteral("not launched now: the watcher watches %1 and all it starts from "
                                                    "its launch on")
                                         .arg(launch.program.isEmpty() ? QStringLiteral("the program") : launch.program)};
        // The caller sets launchesNothing for a faulty command line as well as for a program that
        // would not start; buildReport() does so when programWarning() has something to say.
        if (launch.launchesNothing)
            r.warnings << QStringLiteral("Program=1, but nothing would be launched: the program check is never busy");
    }
    if (s.watchesProcesses()) {
        const uid_t uid = ::geteuid();
        tovanel::ProcessCheck check(s.processNames(), uid, uid == 0);
        const tovanel::CheckState state = check.probe(true);
        r.checks << JobCheckReport{QStringLiteral("process"), state.busy, state.why};
        for (const tovanel::ProcessCheck::Match &match : check.matches())
            r.processMatches << matchReport(match);
        // Goes by the spelling of the names alone, whatever the probe found, so a name that can
        // never match is reported even while another name keeps the check busy.
        for (const QByteArray &name : s.processNames()) {
            if (const std::optional<QString> never = neverShown(name))
                r.warnings << *never;
        }
    }
    if (s.watchesNetwork()) {
        // The settings hold the name as CP932, but the check takes it in the file system's
        // encoding, hence the way through QString. The messages below decode these converted
        // bytes, not the CP932 ones.
        const QByteArray name = QFile::encodeName(tovanel::cp932::decode(s.networkInterface()));
        tovanel::NetworkCheck check(name, s.NetworkBytes, 0);
        // Without counters there is no traffic to measure: the check is reported free at once, and
        // the wait below is skipped.
        if (!check.counters()) {
            r.checks << JobCheckReport{QStringLiteral("network"), false,
                                         QStringLiteral("network %1 not found").arg(QString::fromLocal8Bit(name))};
            r.warnings << QStringLiteral("the network interface \"%1\" does not exist: the network check counts as free")
                              .arg(QString::fromLocal8Bit(name));
        } else {
            // A rate needs time to pass between readings, so this blocks the calling thread for
            // sampleMs, 1000 by default. NetworkHold is not waited for: the check gets 0 as its
            // last argument, and the hold appears only in the text.
            QThread::msleep(sampleMs);
            const tovanel::CheckState state = check.probe(false);
            // The numbers are filled into the literal before it is joined to state.why, so a
            // percent sign in the reason is left alone.
            r.checks << JobCheckReport{QStringLiteral("network"), state.busy,
                                         state.why + QStringLiteral(" (busy above %1 B/s, held %2 s)")
                                                         .arg(s.NetworkBytes)
                                                         .arg(s.NetworkHold)};
        }
        if (s.NetworkBytes == 0)
            r.warnings << QStringLiteral("NetworkBytes=0: any byte on %1 counts as busy, so the network check may never be free")
                              .arg(QString::fromLocal8Bit(name));
    }
    return r;
}

// Goes by the settings, not by the states found, so an interface that does not exist is still
// named. The port name comes as CP932 bytes here, while buildJobChecksReport() takes it decoded.
// With port, program and eth0 on, the result is "COM2, the program and all it starts, network
// eth0"; with nothing on it is empty.
QString watchedText(const JobChecksReport &report, const QByteArray &portName)
{
    const tovanel::JobCheckSettings &s = report.settings;
    QStringList parts;
    if (s.watchesPort())
        parts << tovanel::cp932::decode(portName);
    if (s.watchesProgram())
        parts << QStringLiteral("the program and all it starts");
    if (s.watchesProcesses()) {
        QStringList names;
        for (const QByteArray &name : s.processNames())
            names << tovanel::cp932::decode(name);
        parts << QStringLiteral("process %1").arg(names.join(QLatin1Char(',')));
    }
    if (s.watchesNetwork())
        parts << QStringLiteral("network %1").arg(tovanel::cp932::decode(s.networkInterface()));
    return parts.join(QStringLiteral(", "));
}

} // namespace check

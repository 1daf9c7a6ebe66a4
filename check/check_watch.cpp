/*
 * Turns the [Watch] settings into a snapshot of what would be busy right now, and into a phrase
 * naming what is watched. buildWatchReport loads the settings once, then goes through the port,
 * program, process and network checks in that order, adding a result for each one that is on and a
 * warning where a setting defeats its check. watchedText works from the settings kept in that
 * report, so both describe the same reading of the file.
 */
#include "check_watch.h"

#include "cp932.h"
#include "job_watch.h"
#include "private_profile.h"

#include <QFile>
#include <QThread>

#include <unistd.h>

namespace check {

// Blocks the calling thread for about sampleMs when a network check is on and its interface is
// found; otherwise it doesn't sleep.
WatchReport buildWatchReport(const tovanel::SettingsContent &content, const QString &portName, const tovanel::PortProbe &port,
                             const LaunchOutlook &launch, int sampleMs)
{
    WatchReport r;
    tovanel::JobWatchPresence presence;
    r.settings = tovanel::LoadJobWatchSettings(content, &presence);
    r.section = presence.section;
    const tovanel::JobWatchSettings &s = r.settings;

    if (s.allOff())
        r.warnings << QStringLiteral("every check of [Watch] is off: the watcher watches the port %1 as without the section")
                          .arg(portName);
    // With every check off the port is still examined, as the fallback that the warning above
    // announces. watchedText repeats this condition, and the two must stay alike or the text would
    // name other checks than the report lists.
    if (s.Port || s.allOff()) {
        tovanel::PortCheck check(portName);
        // Hands over the probe the caller already made, so the result rests on that one.
        check.take(port);
        const tovanel::CheckState state = check.probe(false);
        r.checks << WatchCheckReport{QStringLiteral("port"), state.busy, state.why};
    }
    if (s.watchesProgram()) {
        // Nothing of the watcher's runs now: the check begins at the launch.
        r.checks << WatchCheckReport{QStringLiteral("program"), false,
                                     QStringLiteral("not launched now: the watcher watches %1 and all it starts from "
                                                    "its launch on")
                                         .arg(launch.program.isEmpty() ? QStringLiteral("the program") : launch.program)};
        if (launch.launchesNothing)
            r.warnings << QStringLiteral("Program=1, but nothing would be launched: the program check is never busy");
    }
    if (s.watchesProcesses()) {
        const uid_t uid = ::geteuid();
        tovanel::ProcessCheck check(s.processNames(), uid, uid == 0);
        const tovanel::CheckState state = check.probe(true);
        r.checks << WatchCheckReport{QStringLiteral("process"), state.busy, state.why};
        for (const QByteArray &name : s.processNames()) {
            if (name.contains('/'))
                r.warnings << QStringLiteral("Process name \"%1\" holds a slash: no process is named so, that name is never busy")
                                  .arg(tovanel::cp932::decode(name));
        }
    }
    if (s.watchesNetwork()) {
        // The setting holds CP932 bytes, while the system knows the interface by its name in the
        // local encoding.
        const QByteArray name = QFile::encodeName(tovanel::cp932::decode(s.networkInterface()));
        // The last argument is 0, not NetworkHold: the hold time appears only in the text of the
        // result.
        tovanel::NetworkCheck check(name, s.NetworkBytes, 0);
        if (!check.counters()) {
            r.checks << WatchCheckReport{QStringLiteral("network"), false,
                                         QStringLiteral("network %1 not found").arg(QString::fromLocal8Bit(name))};
            r.warnings << QStringLiteral("the network interface \"%1\" does not exist: the network check counts as free")
                              .arg(QString::fromLocal8Bit(name));
        } else {
            // Traffic shows only as a change between counter readings, so time has to pass before
            // the probe.
            QThread::msleep(sampleMs);
            const tovanel::CheckState state = check.probe(false);
            r.checks << WatchCheckReport{QStringLiteral("network"), state.busy,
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

// Parts follow the report's order. With the port, the program and eth0 on, and COM2 as the port,
// it gives "COM2, the program and all it starts, network eth0".
QString watchedText(const WatchReport &watch, const QByteArray &portName)
{
    const tovanel::JobWatchSettings &s = watch.settings;
    QStringList parts;
    if (s.Port || s.allOff())
        parts << tovanel::cp932::decode(portName);
    if (s.watchesProgram())
        parts << QStringLiteral("the program and all it starts");
    if (s.watchesProcesses()) {
        QStringList names;
        for (const QByteArray &name : s.processNames())
            names << tovanel::cp932::decode(name);
        // Names are joined by a bare comma, so two processes a and b read "process a,b" and stay
        // one part.
        parts << QStringLiteral("process %1").arg(names.join(QLatin1Char(',')));
    }
    if (s.watchesNetwork())
        parts << QStringLiteral("network %1").arg(tovanel::cp932::decode(s.networkInterface()));
    return parts.join(QStringLiteral(", "));
}

} // namespace check

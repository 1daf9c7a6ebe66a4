#pragma once

// The [Watch] section as the check sees it: each check that is on, its state
// now and why, and the warnings of a check that can never be free or never
// be busy.

#include "job_check_settings.h"
#include "settings_file.h"
#include "system_services.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace check {

/// A running process that a name of Process matches, and why.
struct ProcessMatchReport {
    qint64 pid = 0;
    QString name; ///< the name it matched
    QString by;   ///< "comm", "comm_start", "executable" or "script"
    QString comm;
    QString executable; ///< its path, or empty where it cannot be read
    QString script;     ///< for "script": the argument that names it
    /// "pid 4242 matches "x.sh": it is /usr/bin/dash running the script ./x.sh"
    QString text() const;
};

struct JobCheckReport {
    QString check; ///< "port", "program", "process", "network"
    bool busy = false;
    QString why;
};

struct JobChecksReport {
    tovanel::JobCheckSettings settings;
    bool section = false; ///< the file has a [Watch] section with keys in it
    QList<JobCheckReport> checks;
    QList<ProcessMatchReport> processMatches; ///< every process that a name of Process matches now
    QStringList warnings;
};

/// What the launch would give the program check: nothing to run, or a
/// program that does not exist.
struct LaunchOutlook {
    bool launchesNothing = false;
    QString program;
};

/// Looks at each check now: the port as `port` found it, the processes, and
/// the interface's traffic over `sampleMs`.
JobChecksReport buildJobChecksReport(const tovanel::SettingsContent &content, const QString &portName, const tovanel::PortProbe &port,
                             const LaunchOutlook &launch, int sampleMs = 1000);

/// What the watcher watches, for the "then" line: "COM2, the program and
/// network eth0".
QString watchedText(const JobChecksReport &report, const QByteArray &portName);

} // namespace check

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// The watcher's past runs, as its journal entries tell them: one Run for each
// start, with what it came to and why.
namespace check {

/// One journal entry of the watcher: its fields and when it was written.
struct JournalEntry {
    qint64 usec = 0; ///< the entry's wall-clock time, microseconds since the epoch
    QMap<QByteArray, QString> fields;

    /// The value of a field, or a null string.
    QString field(const char *name) const { return fields.value(QByteArray(name)); }
};

/// One start of the watcher. Times are microseconds since the epoch, 0 when
/// the run never got there.
struct Run {
    QString machine;        ///< _HOSTNAME, else _MACHINE_ID
    QString id;             ///< TOVANEL_RUN, else boot id and pid
    qint64 start = 0;       ///< its first entry
    qint64 end = 0;         ///< its deciding entry; 0 without one
    qint64 free = 0;        ///< the job last found free
    QString settings;       ///< the settings file it read
    QString program;        ///< what it launched (the name, never its options)
    bool launchFailed = false;
    /// powered-off, refused, cancelled, outside-window, disabled-weekday,
    /// skipped, hidden-restart, signal, rehearsed, settings-refused, or
    /// no-end for a run with no deciding entry (still running, killed,
    /// crashed).
    QString outcome;
    QString reason;         ///< why, in words; empty where the outcome says all
    /// Refused power-off and restart requests, by kind (TOVANEL_REFUSAL:
    /// inhibited, not-permitted, no-logind, no-answer, busy, other).
    QMap<QString, int> refusals;
    qint64 lastPowerOff = 0; ///< an accepted (not rehearsed) power-off
};

/// The runs of `entries` (oldest first, as the journal gives them), newest
/// first. Entries of one run share TOVANEL_RUN; entries written without it
/// are told apart by boot and pid.
QList<Run> collectRuns(const QList<JournalEntry> &entries);

/// The newest run of each machine, by machine name.
QList<Run> lastRunPerMachine(const QList<Run> &runs);

} // namespace check

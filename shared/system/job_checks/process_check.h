#pragma once

#include "job_check.h"
#include "proc_files.h"
#include "unique_fd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <optional>
#include <sys/types.h>

namespace tovanel {

/// Processes by name, by one rule a user can predict. A process matches a
/// name when
///  - its `comm` is the name, or, for a name longer than the 15 bytes the
///    kernel keeps there, the name's first 15 bytes;
///  - the file name of its executable is the name;
///  - it is an interpreter (sh, bash, python3, perl, …; interpreterName())
///    and the first of its arguments that names an existing regular file
///    has the name as its file name: the script it runs.
/// Only the processes of `uid`, unless `anyUser`.
class ProcessCheck final : public JobCheck {
public:
    ProcessCheck(QList<QByteArray> names, uid_t uid, bool anyUser, QString procRoot = QStringLiteral("/proc"));
    ~ProcessCheck() override;
    ProcessCheck(const ProcessCheck &) = delete;
    ProcessCheck &operator=(const ProcessCheck &) = delete;

    QString kind() const override { return QStringLiteral("process"); }
    /// The first name.
    QString name() const override { return QString::fromLocal8Bit(m_names.value(0)); }
    /// "process rsync,borg", and whose processes count when every user's do.
    QString description() const override
    {
        return QStringLiteral("process %1%2").arg(m_namesShown, m_anyUser ? QStringLiteral(" (any user's: run as root)")
                                                                         : QString());
    }
    CheckState probe(bool beforeExit) override;

    /// Which part of a process a name matched.
    enum class By {
        Comm,       ///< its comm is the name
        CommStart,  ///< its comm is the first 15 bytes of a longer name
        Executable, ///< the file name of its executable
        Script,     ///< the file name of the script an interpreter runs
    };
    /// One process that matches, and why.
    struct Match {
        pid_t pid = 0;
        QByteArray name; ///< the name it matched, as the kernel's bytes
        By by = By::Comm;
        QByteArray comm;
        QByteArray executable; ///< its path; empty where it cannot be read
        QByteArray script;     ///< with By::Script: the argument that names the script
    };
    /// The processes whose last look matched a name, in pid order: after
    /// probe(true), every one that runs now.
    QList<Match> matches() const;

    /// Whether the executable's file name `name` is an interpreter whose
    /// script counts: a shell, python, perl, ruby, node, php, lua, tclsh,
    /// also with a version after the name ("python3.11", "perl5.36.0").
    static bool interpreterName(QByteArrayView name);
    /// The most bytes of `comm` the kernel keeps.
    static constexpr qsizetype CommBytes = 15;

    bool anyUser() const { return m_anyUser; }
    const QList<QByteArray> &names() const { return m_names; }

private:
    struct Seen {
        bool foreign = false; ///< another user's, when only the user's own count
        bool running = false; ///< not a zombie
        quint64 startTime = 0;
        QByteArray comm;
        QByteArray exe; ///< file name of the executable; empty where it cannot be read
        QByteArray script; ///< file name of the script an interpreter runs, or empty
        bool exeKnown = false;
        int seenTick = 0;
        int match = -1; ///< the name it matched when last read, or -1
        By by = By::Comm;
    };
    /// How much of a process a look reads.
    enum class Look {
        FirstSight, ///< only its stat: most new processes are gone a tick later
        Again,      ///< the executable and the script too, unless known already
        Fresh,      ///< everything anew, for the look before a power-off
    };
    /// Reads what matters of one process; false when it is gone.
    bool look(pid_t pid, Seen &seen, Look how = Look::Again) const;
    /// The script an interpreter runs: the first argument naming a regular
    /// file, or empty.
    QByteArray scriptOf(pid_t pid) const;
    void match(Seen &seen) const;
    /// Whether `comm` is one of the names, or the start the kernel keeps of one.
    bool commMatches(const QByteArray &comm) const;
    /// Keeps the list of matching processes in step with a fresh look.
    void note(pid_t pid, const Seen &seen);
    /// Forgets a process that is gone.
    void forget(pid_t pid);
    CheckState busyWith(pid_t pid, const Seen &seen) const;

    // The steps of a probe, in order.
    /// While the process of the last busy answer runs, the answer; else
    /// it is forgotten.
    std::optional<CheckState> stillBusy();
    /// The pid the kernel gave out last, from loadavg; -1 unknown.
    qint64 lastPid();
    /// How many pids were given out since the last tick's.
    qint64 madeSince(qint64 last) const;
    /// Whether this tick reads the whole list of processes.
    bool wholeListDue(qint64 last, qint64 made, bool beforeExit) const;
    /// Lists every process: the new ones are read, the known ones kept
    /// (read anew with `beforeExit`).
    void scan(bool beforeExit);
    /// Whether a list of the pids given out costs less than opening each.
    bool listingPays(qint64 made) const;
    /// Opens each of the `made` pids given out up to `last`.
    void walkNew(qint64 last, qint64 made);
    /// Lists the pids given out since the tick before the last, up to
    /// `last`: reads the new ones, forgets the recent ones that are gone.
    void listNew(qint64 last);
    /// A first look at a pid not known yet; false when it cannot be read.
    bool lookNew(pid_t pid);
    /// The processes first seen on the last tick, and one known one in turn.
    void lookAgain();
    /// Reads again the processes that matched: the first that still does
    /// answers busy.
    CheckState askMatching();

    QList<QByteArray> m_names; ///< as process names: the local 8-bit bytes
    uid_t m_uid;
    bool m_anyUser;
    proc::ProcFiles m_proc;
    UniqueFd m_loadavg; ///< opened once, read from its start each tick
    QHash<pid_t, Seen> m_seen;
    pid_t m_busyPid = 0;
    int m_tick = 0;
    qsizetype m_recheckAt = 0; ///< where the round of rechecks goes on
    /// More new pids than this in one tick, and the whole list is read.
    static constexpr qint64 MaxNewPerTick = 2000;
    /// Up to this many new pids in one tick are opened each; more are listed.
    static constexpr qint64 OpenAtMost = 2;
    /// What opening a pid costs, in entries of a list of /proc (a failed
    /// open of a gone pid takes about 3.5 µs, an entry of the list 0.55 µs).
    static constexpr qint64 EntriesPerOpen = 6;
    /// Ticks between two readings of the whole list (which forgets the
    /// processes that ended; a new one is found by its pid in between).
    static constexpr int ListEvery = 300;
    /// Ticks between two rechecks of a known process, in turn.
    static constexpr int RecheckEvery = 10;
    qint64 m_lastPid = -1;
    qint64 m_lastPidBefore = -1; ///< m_lastPid of the tick before
    qint64 m_pidMax = 4194304;
    int m_listedAt = 0;
    QList<pid_t> m_order;  ///< the known pids, for the round of rechecks
    QList<pid_t> m_recent; ///< pids first seen on the last tick
    QList<pid_t> m_pending;  ///< the newest pid, when it could not be read yet
    QList<pid_t> m_matching; ///< the known pids whose last look matched a name
    QString m_freeWhy;
    QString m_namesShown; ///< "rsync,borg"
};

} // namespace tovanel

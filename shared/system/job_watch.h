#pragma once

// The checks that tell the watcher whether the job it waits for is still
// busy, beyond the serial line: the launched program and everything it
// started, processes by name, and traffic on a network interface. Each check
// costs a few system calls a tick while its answer stays the same; only a
// change of answer, or the tick whose "free" would power the machine off,
// makes it look wider.

#include "system_services.h"
#include "watch_section.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace tovanel {

/// What a check found on one probe.
struct CheckState {
    bool busy = false;
    QString why; ///< for the log and the check tool: "program dial (pid 4242) runs"
    /// What names the check for a person at the window: the program's
    /// running child, the process name, the interface and its rate, the port.
    QString shown;
};

/// One way to tell that the job is still busy.
class JobCheck {
public:
    virtual ~JobCheck() = default;
    /// "program", "process", "network" or "port".
    virtual QString kind() const = 0;
    /// Looks now. `beforeExit`: a free answer will power the machine off, so
    /// it must not rest on what earlier probes learnt.
    virtual CheckState probe(bool beforeExit) = 0;
};

/// Milliseconds on a clock that never goes back; tests hand in their own.
using MonotonicClock = std::function<qint64()>;
qint64 monotonicMs();

/// The launched program and everything it started. The process becomes a
/// child subreaper, so that what the program leaves behind (a child that
/// outlives it, a daemon that double-forked) is reparented to it rather than
/// to init: the job is busy while this process has a living child that the
/// launch gave it. Zombies among its children are reaped. When this process
/// ends, its children are reparented to init (or the session's reaper) and
/// go on running.
class ProgramCheck final : public JobCheck {
public:
    ProgramCheck();
    /// Call right before the launch: the children this process already has
    /// (a D-Bus daemon it started for itself, say) are not the job's.
    void aboutToLaunch();
    void launched(const LaunchResult &launch);

    QString kind() const override { return QStringLiteral("program"); }
    CheckState probe(bool beforeExit) override;

    /// Whether this process could become a subreaper (Linux ≥ 3.4).
    bool subreaper() const { return m_subreaper; }

private:
    /// Reaps the children that have ended; true while any child is left.
    bool reapZombies();
    /// The living children of this process, all threads; zombies left out.
    QList<pid_t> children() const;

    bool m_subreaper = false;
    bool m_launched = false;
    std::optional<LaunchResult> m_launch;
    QSet<pid_t> m_foreign;
    pid_t m_shown = 0; ///< the child named in the last answer
    QString m_shownName;
    /// "program dial (pid 4242) runs"
    QString runsWhy() const;
};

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
    /// Keeps the list of matching processes in step with a fresh look.
    void note(pid_t pid, const Seen &seen);
    qint64 lastPid();
    /// Lists every process: the new ones are read, the known ones kept
    /// (read anew with `beforeExit`).
    void scan(bool beforeExit);

    QList<QByteArray> m_names; ///< as process names: the local 8-bit bytes
    uid_t m_uid;
    bool m_anyUser;
    QByteArray m_procRoot;
    QHash<pid_t, Seen> m_seen;
    pid_t m_busyPid = 0;
    int m_tick = 0;
    qsizetype m_recheckAt = 0; ///< where the round of rechecks goes on
    /// More new pids than this in one tick, and the whole list is read.
    static constexpr qint64 MaxNewPerTick = 2000;
    /// Ticks between two readings of the whole list (which forgets the
    /// processes that ended; a new one is found by its pid in between).
    static constexpr int ListEvery = 300;
    /// Ticks between two rechecks of a known process, in turn.
    static constexpr int RecheckEvery = 10;
    qint64 m_lastPid = -1;
    qint64 m_pidMax = 4194304;
    int m_listedAt = 0;
    int m_loadavg = -1;
    QList<pid_t> m_order;  ///< the known pids, for the round of rechecks
    QList<pid_t> m_recent; ///< pids first seen on the last tick
    QList<pid_t> m_pending;  ///< new pids that could not be read yet
    QList<pid_t> m_matching; ///< the known pids whose last look matched a name
    QString m_freeWhy;
    QString m_namesShown; ///< "rsync,borg"
};

/// Traffic on one interface, from its counters in /proc/net/dev: busy while
/// it moves more than `bytesPerSecond` (received and sent together), and
/// for `holdSeconds` of quiet after that. A missing interface is free.
class NetworkCheck final : public JobCheck {
public:
    NetworkCheck(QByteArray interface, qint64 bytesPerSecond, qint64 holdSeconds, MonotonicClock clock = monotonicMs,
                 QString netDev = QStringLiteral("/proc/net/dev"));
    ~NetworkCheck() override;

    QString kind() const override { return QStringLiteral("network"); }
    CheckState probe(bool beforeExit) override;

    /// The interface's received plus sent bytes now; nullopt when it is not
    /// there (or the counters cannot be read).
    std::optional<quint64> counters();
    const QByteArray &interface() const { return m_interface; }

private:
    QByteArray m_interface;
    qint64 m_limit;
    qint64 m_holdMs;
    MonotonicClock m_clock;
    QByteArray m_netDev;
    QString m_shownName;
    int m_fd = -1;
    std::optional<quint64> m_lastBytes;
    qint64 m_lastAtMs = 0;
    std::optional<qint64> m_busyUntilMs; ///< end of the hold after the last busy sample
    qint64 m_quietSinceMs = 0;
};

/// The serial line as a check, over the answer the sequence probed.
class PortCheck final : public JobCheck {
public:
    explicit PortCheck(QString portName) : m_portName(std::move(portName)) {}
    QString kind() const override { return QStringLiteral("port"); }
    CheckState probe(bool) override { return m_state; }
    void take(const PortProbe &probe);

private:
    QString m_portName;
    CheckState m_state;
};

/// Every check the [Watch] section turns on, asked together once a tick.
/// The job is busy while any of them is busy. Each change of a check's
/// answer goes to the log, and nothing else.
class JobWatch {
public:
    using Log = std::function<void(const QString &)>;

    struct Options {
        uid_t uid = 0;
        QString procRoot = QStringLiteral("/proc");
        QString netDev = QStringLiteral("/proc/net/dev");
        MonotonicClock clock = monotonicMs;
    };

    /// `portName` as the settings give it, for the port check's texts.
    JobWatch(const JobWatchSettings &settings, const QString &portName, Log log, Options options);
    JobWatch(const JobWatchSettings &settings, const QString &portName, Log log);

    /// Whether the sequence probes the port for this watch.
    bool watchesPort() const { return m_port != nullptr; }
    void aboutToLaunch();
    void launched(const LaunchResult &launch);

    /// One tick: `port` is the tick's probe of the port when it is watched.
    /// True when any check is busy.
    bool busy(const PortProbe *port, bool beforeExit);

    /// "program, process rsync, network eth0", for the log.
    QString description() const;
    /// What the status window shows in place of the port's name when the
    /// port is not watched: "プログラム", the interface or the process name.
    QString shownName() const;

    const std::vector<std::unique_ptr<JobCheck>> &checks() const { return m_checks; }
    /// What each check found on the last tick, in the order of checks().
    const std::vector<CheckState> &states() const { return m_states; }

private:
    Log m_log;
    std::vector<std::unique_ptr<JobCheck>> m_checks;
    std::vector<std::optional<bool>> m_last;
    std::vector<CheckState> m_states;
    PortCheck *m_port = nullptr;
    ProgramCheck *m_program = nullptr;
    QString m_shownName;
    QString m_portName;
};

} // namespace tovanel

#pragma once

#include "job_check.h"
#include "proc_files.h"
#include "system_services.h"

#include <QList>
#include <QSet>

#include <optional>
#include <sys/types.h>

namespace tovanel {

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
    /// None: what the program runs changes, and the window names the check by its kind.
    QString name() const override { return {}; }
    QString description() const override { return kind(); }
    CheckState probe(bool beforeExit) override;

    /// Whether this process could become a subreaper (Linux ≥ 3.4).
    bool subreaper() const { return m_subreaper; }

private:
    /// Reaps the children that have ended; true while any child is left.
    bool reapZombies();
    struct Child {
        pid_t pid = 0;
        QByteArray comm;
    };
    /// The living children of this process, all threads; zombies left out.
    QList<Child> children() const;

    proc::ProcFiles m_proc;
    bool m_subreaper = false;
    bool m_launched = false;
    std::optional<LaunchResult> m_launch;
    QSet<pid_t> m_foreign;
    pid_t m_shown = 0; ///< the child named in the last answer
    QString m_shownName;
    /// "program dial (pid 4242) runs"
    QString runsWhy() const;
};

} // namespace tovanel

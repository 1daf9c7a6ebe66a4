#pragma once

// The job as the watch sequence asks it, once a tick: a list of checks,
// busy while any of them is. The watcher's is JobChecks; tests hand in a
// scripted one.

#include "job_check.h"
#include "system_services.h"

#include <QList>
#include <QString>

namespace tovanel {

/// What one check of a job is: its kind and its plain name (see
/// JobCheck::kind() and JobCheck::name()).
struct NamedCheck {
    QString kind;
    QString name;

    bool operator==(const NamedCheck &) const = default;
};

class Job {
public:
    virtual ~Job() = default;

    /// The checks, in the order a tick asks them; never empty, and the same
    /// for the job's whole life.
    virtual QList<NamedCheck> checks() const = 0;
    /// Whether the serial line is one of the checks: each tick then probes
    /// it and hands the answer to ask().
    virtual bool watchesPort() const = 0;
    /// "port COM1, program, process rsync, network eth0", for the log.
    virtual QString description() const = 0;

    /// Right before the program is launched, and right after with what the
    /// launch did.
    virtual void aboutToLaunch() = 0;
    virtual void launched(const LaunchResult &launch) = 0;

    /// One tick's question: every check is asked, `port` being the tick's
    /// probe of the line when watchesPort() (null otherwise). With
    /// `beforeExit` a free answer powers the machine off. Each check's
    /// answer, in the order of checks().
    virtual QList<CheckState> ask(const PortProbe *port, bool beforeExit) = 0;

    /// The line and nothing else, as without the [Watch] section: the
    /// sequence tells its changes in the line's own words.
    bool portOnly() const { return watchesPort() && checks().size() == 1; }
};

} // namespace tovanel

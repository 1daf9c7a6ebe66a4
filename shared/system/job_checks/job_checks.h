#pragma once

#include "job_check.h"
#include "job_check_settings.h"
#include "system_services.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace tovanel {

class PortCheck;
class ProgramCheck;

/// Every check the [Watch] section turns on, asked together once a tick.
/// The job is busy while any of them is busy. Each change of a check's
/// answer goes to the log, and nothing else.
class JobChecks {
public:
    using Log = std::function<void(const QString &)>;

    struct Options {
        uid_t uid = 0;
        QString procRoot = QStringLiteral("/proc");
        QString netDev = QStringLiteral("/proc/net/dev");
        MonotonicClock clock = monotonicMs;
    };

    /// `portName` as the settings give it, for the port check's texts.
    JobChecks(const JobCheckSettings &settings, const QString &portName, Log log, Options options);
    JobChecks(const JobCheckSettings &settings, const QString &portName, Log log);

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

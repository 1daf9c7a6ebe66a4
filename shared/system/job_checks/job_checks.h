#pragma once

#include "job.h"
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

/// Every check the [Watch] section turns on, asked together once a tick;
/// without the section, the port alone. The job is busy while any of them
/// is busy. Each change of a check's answer goes to the log, and nothing
/// else; the port alone logs nothing, as the sequence tells the line's
/// changes itself.
class JobChecks final : public Job {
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
    /// The port alone, as without the [Watch] section.
    explicit JobChecks(const QString &portName);
    ~JobChecks() override;

    QList<NamedCheck> checks() const override;
    bool watchesPort() const override { return m_port != nullptr; }
    QString description() const override;
    void aboutToLaunch() override;
    void launched(const LaunchResult &launch) override;
    QList<CheckState> ask(const PortProbe *port, bool beforeExit) override;

    /// One tick, as ask(): true when any check is busy.
    bool busy(const PortProbe *port, bool beforeExit);

private:
    Log m_log;
    std::vector<std::unique_ptr<JobCheck>> m_checks;
    std::vector<std::optional<bool>> m_last;
    QList<CheckState> m_states; ///< the last tick's, kept so that a tick reuses its room
    PortCheck *m_port = nullptr;
    ProgramCheck *m_program = nullptr;
};

} // namespace tovanel

#pragma once

#include "clock.h"
#include "port_name.h"
#include "system_services.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tovanel {

namespace detail {
class LogindWatch;
class ProbeCache;
class SleepWatch;
}

/// The system services on Linux: ports as ttys with their lock conventions,
/// power-off and reboot through systemd-logind, detached launches, the
/// journal and syslog.
class LinuxSystemServices final : public SystemServices {
public:
    /// How long the kept answer of a scan of every process is trusted at most.
    /// A full scan costs about a thousand kept answers, so at one probe a
    /// second this keeps the mean cost of a probe near that of a kept one.
    static constexpr std::chrono::milliseconds KeptAnswerTrust = std::chrono::minutes(2);

    /// `ports` maps COMn names to devices, as read at the start.
    explicit LinuxSystemServices(PortTable ports = {}, std::chrono::milliseconds keptAnswerTrust = KeptAnswerTrust);
    ~LinuxSystemServices() override;

    /// How long a probe waits for a scan of every process that it needs
    /// (negative, the default: until it ends). Past it, the probe answers
    /// from what it found before, or "in use": never "free" on doubt. The
    /// watcher bounds it so that its window never waits long on a scan.
    void setScanWait(std::chrono::milliseconds wait);

    PortProbe ProbeCommPort(const QByteArray &name) override;
    PortProbe ProbeCommPortBeforeExit(const QByteArray &name) override;
    std::optional<PortProbe> StartProbeBeforeExit(const QByteArray &name) override;
    std::optional<PortProbe> FinishProbeBeforeExit() override;
    void SetLookReady(std::function<void()> ready) override;
    void AnnounceProbe(const QByteArray &name, bool beforeExit) override;
    SessionEndResult ExitWindowsSession() override;
    SessionEndResult RestartComputer() override;
    bool ShutdownBlockLifted() override;
    std::optional<WakeUp> TakeWakeUp() override;
    LaunchResult LaunchProgram(const QByteArray &commandLine) override;
    bool FileExists(const QByteArray &name) override;
    void Log(const QString &line) override;
    /// To the systemd journal where one runs, with the decision's fields;
    /// else, or when the journal does not take it, the plain line to syslog.
    /// A start that ends with nothing on screen also says why on standard
    /// error when that is a terminal or no log took the decision.
    void Log(const Decision &decision) override;

private:
    /// True when the journal or a listening syslog took the decision.
    static bool logDecision(const Decision &decision);

    PortTable m_ports;
    /// Spares the once-a-second probe the scan of every process while the
    /// port's node sees no opens or closes.
    std::unique_ptr<detail::ProbeCache> m_holders;
    /// The device of the probe before the session's end whose look is under way.
    QString m_deciding;
    bool m_lookUnderWay = false;
    /// After a refusal for a block: hears when logind no longer reports one.
    std::unique_ptr<detail::LogindWatch> m_logindWatch;
    /// From the first TakeWakeUp() on: hears of wake-ups from a suspend.
    std::unique_ptr<detail::SleepWatch> m_sleepWatch;

    SessionEndResult watchForLift(const SessionEndResult &result);
};

/// Splits a command line into words as the POSIX shell does (quotes and
/// backslashes), with no expansion. nullopt for an unbalanced quote or a
/// trailing backslash.
std::optional<QStringList> splitCommandLine(const QString &commandLine);

} // namespace tovanel

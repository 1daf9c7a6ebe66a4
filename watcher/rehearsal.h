#pragma once

#include "system_services.h"
#include "watch_events.h"

#include <functional>

namespace watcher {

/// The system services of a rehearsal: everything as `services` does it,
/// except that a power-off or restart is never asked of anyone. At that
/// moment the request is logged as what the run would do now, `listener`
/// hears of it, and the answer is an acceptance, so that the run ends as
/// after a real one. Every log line is also written to stderr, for the
/// person who started the rehearsal from a terminal.
class RehearsalServices final : public tovanel::SystemServices {
public:
    using Listener = std::function<void(SessionEnd)>;

    /// The reason an accepted rehearsed request carries.
    static QString acceptedReason() { return QStringLiteral("rehearsal"); }

    explicit RehearsalServices(tovanel::SystemServices &services, Listener listener = {});

    tovanel::PortProbe ProbeCommPort(const QByteArray &name) override;
    tovanel::PortProbe ProbeCommPortBeforeExit(const QByteArray &name) override;
    std::optional<tovanel::PortProbe> StartProbeBeforeExit(const QByteArray &name) override;
    std::optional<tovanel::PortProbe> FinishProbeBeforeExit() override;
    void SetLookReady(std::function<void()> ready) override;
    void AnnounceProbe(const QByteArray &name, bool beforeExit) override;
    tovanel::SessionEndResult ExitWindowsSession() override;
    tovanel::SessionEndResult RestartComputer() override;
    std::optional<tovanel::WakeUp> TakeWakeUp() override;
    tovanel::LaunchResult LaunchProgram(const QByteArray &commandLine) override;
    bool FileExists(const QByteArray &name) override;
    void Log(const QString &line) override;
    void Log(const tovanel::Decision &decision) override;

private:
    tovanel::SessionEndResult pretend(SessionEnd kind);
    static void echo(const QString &line);

    tovanel::SystemServices &m_services;
    Listener m_listener;
};

} // namespace watcher

/*
 * Wraps the real system services for a dry run: probes, launches and file checks pass straight to
 * the wrapped object, which keeps their state. The two session-end requests stop here and meet in
 * pretend(), which logs, tells the listener and answers with success. The wrapped services are
 * held by reference, so they must outlive this object.
 */
#include "rehearsal.h"

#include <cstdio>

namespace watcher {

RehearsalServices::RehearsalServices(tovanel::SystemServices &services, Listener listener)
    : m_services(services), m_listener(std::move(listener))
{
}

tovanel::PortProbe RehearsalServices::ProbeCommPort(const QByteArray &name)
{
    return m_services.ProbeCommPort(name);
}

tovanel::PortProbe RehearsalServices::ProbeCommPortBeforeExit(const QByteArray &name)
{
    return m_services.ProbeCommPortBeforeExit(name);
}

std::optional<tovanel::PortProbe> RehearsalServices::StartProbeBeforeExit(const QByteArray &name)
{
    return m_services.StartProbeBeforeExit(name);
}

std::optional<tovanel::PortProbe> RehearsalServices::FinishProbeBeforeExit()
{
    return m_services.FinishProbeBeforeExit();
}

void RehearsalServices::SetLookReady(std::function<void()> ready)
{
    m_services.SetLookReady(std::move(ready));
}

void RehearsalServices::AnnounceProbe(const QByteArray &name, bool beforeExit)
{
    m_services.AnnounceProbe(name, beforeExit);
}

tovanel::SessionEndResult RehearsalServices::ExitWindowsSession()
{
    return pretend(SessionEnd::PowerOff);
}

tovanel::SessionEndResult RehearsalServices::RestartComputer()
{
    return pretend(SessionEnd::Restart);
}

std::optional<tovanel::WakeUp> RehearsalServices::TakeWakeUp()
{
    return m_services.TakeWakeUp();
}

tovanel::LaunchResult RehearsalServices::LaunchProgram(const QByteArray &commandLine)
{
    return m_services.LaunchProgram(commandLine);
}

bool RehearsalServices::FileExists(const QByteArray &name)
{
    return m_services.FileExists(name);
}

void RehearsalServices::Log(const QString &line)
{
    m_services.Log(line);
    echo(line);
}

void RehearsalServices::Log(const tovanel::Decision &decision)
{
    m_services.Log(decision);
    // Only the message reaches stderr; the decision's named fields go to the wrapped log alone.
    echo(decision.message);
}

void RehearsalServices::echo(const QString &line)
{
    // One arg() call, so a "%1" inside the line itself stays as written.
    const QByteArray text = QStringLiteral("tovanel: %1\n").arg(line).toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

tovanel::SessionEndResult RehearsalServices::pretend(SessionEnd kind)
{
    // Through this class's own Log(), so the line reaches stderr too.
    Log(QStringLiteral("Rehearsal: %1 (nothing asked of logind)").arg(rehearsedEndText(kind)));
    // Told before the answer returns: TForm1::endRun() lingers only if showRehearsedEnd() has
    // already run. An empty listener is skipped.
    if (m_listener)
        m_listener(kind);
    return {true, acceptedReason()};
}

} // namespace watcher

#include "check_dry_run.h"

#include "caption_table.h"
#include "cp932.h"
#include "job_checks.h"
#include "watch_sequence.h"

#include <QList>

#include <algorithm>
#include <functional>
#include <utility>

namespace check {
namespace {

using tovanel::PortProbe;

struct DryStep {
    int tick;
    DryEvent event;
};

// Services that answer the sequence without acting: every request to end the
// session is refused, nothing is launched, and the port answers what the one
// real probe found. Only the file test reaches the system.
class DryServices final : public tovanel::SystemServices {
public:
    DryServices(tovanel::SystemServices &real, bool portFree, std::function<void(DryEvent)> record)
        : m_real(real), m_portFree(portFree), m_record(std::move(record))
    {
    }

    PortProbe ProbeCommPort(const QByteArray &) override
    {
        PortProbe probe;
        probe.state = m_portFree ? PortProbe::State::Free : PortProbe::State::InUse;
        return probe;
    }
    tovanel::SessionEndResult ExitWindowsSession() override
    {
        m_record(DryEvent::PowerOff);
        return {.reason = QStringLiteral("not asked"), .refusal = tovanel::SessionEndResult::Refusal::Other};
    }
    tovanel::SessionEndResult RestartComputer() override
    {
        m_record(DryEvent::Restart);
        return {.reason = QStringLiteral("not asked"), .refusal = tovanel::SessionEndResult::Refusal::Other};
    }
    tovanel::LaunchResult LaunchProgram(const QByteArray &) override
    {
        m_record(DryEvent::Launch);
        return {};
    }
    bool FileExists(const QByteArray &name) override { return m_real.FileExists(name); }
    void Log(const QString &) override {}

private:
    tovanel::SystemServices &m_real;
    bool m_portFree;
    std::function<void(DryEvent)> m_record;
};

struct DryRun {
    QList<DryStep> steps; ///< in order
};

// Runs the watcher's ticks 0 to 4 over the settings, stopping before the
// launch would happen.
DryRun dryRun(const tovanel::Settings &settings, tovanel::SystemServices &real, bool portFree,
              const QDateTime &now, const QString &shortDate)
{
    DryRun run;
    int tick = 0;
    watcher::CaptionTable window;
    window.onEvent = [&](watcher::WindowEvent event) {
        if (event == watcher::WindowEvent::Close)
            run.steps << DryStep{tick, DryEvent::Close};
    };
    DryServices services(real, portFree, [&](DryEvent event) { run.steps << DryStep{tick, event}; });
    watcher::putSettings(window, settings);
    watcher::putSnapshot(window, now, shortDate);
    tovanel::JobChecks job(tovanel::cp932::decode(settings.ComPort));
    watcher::WatchSequence sequence(window, services, job);
    for (; tick <= 4 && !window.closed; ++tick)
        sequence.Timer1Timer();
    return run;
}

bool happened(const DryRun &run, int tick, DryEvent event)
{
    return std::any_of(run.steps.begin(), run.steps.end(),
                       [&](const DryStep &step) { return step.tick == tick && step.event == event; });
}

} // namespace

DryDecisions dryDecisions(const tovanel::Settings &settings, tovanel::SystemServices &real, bool portFree,
                          const QDateTime &now, const QString &shortDate)
{
    // The whole start as the watcher runs it, with the port as found now.
    const DryRun actual = dryRun(settings, real, portFree, now, shortDate);
    // Each gate alone: no restart file and a port that stays held; for the
    // weekday also a window of the whole day, since a close ends the run.
    tovanel::Settings gate = settings;
    gate.IosFile.clear();
    const DryRun timeGate = dryRun(gate, real, false, now, shortDate);
    gate.EndHour = gate.StartHour;
    gate.EndMinute = gate.StartMinute;
    const DryRun dayGate = dryRun(gate, real, false, now, shortDate);

    DryDecisions decisions;
    if (!actual.steps.isEmpty())
        decisions.first = actual.steps.first().event;
    decisions.hiddenRestart = happened(actual, 2, DryEvent::Restart);
    decisions.insideWindow = !happened(timeGate, 2, DryEvent::Close);
    decisions.dayEnabled = !happened(dayGate, 3, DryEvent::PowerOff);
    return decisions;
}

} // namespace check

#include "caption_table.h"
#include "job_checks.h"
#include "watch_sequence.h"

#include <benchmark/benchmark.h>

namespace {

/// Services that answer at once, so that only the sequence itself is timed.
class QuietServices final : public tovanel::SystemServices {
public:
    bool portFree = false;

    tovanel::PortProbe ProbeCommPort(const QByteArray &) override
    {
        tovanel::PortProbe probe;
        probe.state = portFree ? tovanel::PortProbe::State::Free : tovanel::PortProbe::State::InUse;
        return probe;
    }
    tovanel::SessionEndResult ExitWindowsSession() override { return {}; }
    tovanel::SessionEndResult RestartComputer() override { return {}; }
    tovanel::LaunchResult LaunchProgram(const QByteArray &) override { return {}; }
    bool FileExists(const QByteArray &) override { return false; }
    void Log(const QString &) override {}
};

tovanel::Settings settings(qint16 idle)
{
    tovanel::Settings s;
    s.File = "comm --dial";
    s.StartHour = 0;
    s.EndHour = 0;
    s.IdleMinutes = idle;
    s.QuitTime = -1;
    s.ComPort = "COM1";
    s.IosFile = "IOSFILE";
    return s;
}

// Runs ticks from `from` on, starting over there before `idle` is reached,
// so that every timed tick is of the same kind.
void runTicks(benchmark::State &state, qint16 idle, int from, int span)
{
    watcher::CaptionTable window;
    QuietServices services;
    watcher::putSettings(window, settings(idle));
    watcher::putSnapshot(window, QDateTime(QDate(2026, 12, 16), QTime(5, 0)), QStringLiteral("12/16/26"));
    tovanel::JobChecks job(QStringLiteral("COM1"));
    watcher::WatchSequence sequence(window, services, job);
    const QByteArray start = QByteArray::number(from);
    window.setCaption(watcher::controls::Ticks, start);
    int ticks = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sequence.Timer1Timer());
        if (++ticks == span) {
            ticks = 0;
            window.setCaption(watcher::controls::Ticks, start);
        }
    }
}

// A tick of the delay: counting and "[未監視]", no probe.
void BM_TickWithoutProbe(benchmark::State &state)
{
    runTicks(state, 32767, 5, 30000);
}
BENCHMARK(BM_TickWithoutProbe);

// A monitored tick with the port in use, probe answered at once.
void BM_TickWithProbe(benchmark::State &state)
{
    runTicks(state, 0, 5, 30000);
}
BENCHMARK(BM_TickWithProbe);

} // namespace

BENCHMARK_MAIN();

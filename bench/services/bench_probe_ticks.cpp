// The watch's ticks while thousands of processes hold open files: the real
// watch sequence over a caption table, driven by a one-second timer as the
// status window drives it, with the real port probe on a free
// pseudo-terminal. A label written in a tick is painted once the tick has
// returned to the event loop: that moment is taken as the update of the
// elapsed seconds (Label3), and the longest gap between two updates is
// reported, over a run
// that holds the first scan of /proc, a rescan once the kept answer has
// grown old, and the probe before the power-off.
//
// Two runs in one process, on the same load: the probe as the watcher runs
// it (scans on their own thread, announced a tick ahead) and, as the
// baseline, every scan on the timer's thread (each probe waits for its scan,
// nothing announced). The power-off is answered here, never asked of logind.
//
//   bench_probe_ticks [--processes N] [--files N] [--trust S] [--quit S]
//
// Defaults: 5000 processes with 20 open files each, a kept answer trusted
// 20 s, QuitTime 30. The load's processes are forked children that end with
// this program (PR_SET_PDEATHSIG) and are ended by pid when it ends.

#include "caption_table.h"
#include "job_checks.h"
#include "linux_services.h"
#include "port_probe.h"
#include "process_load.h"
#include "watch_sequence.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

/// The window as a table that notes when the elapsed seconds are written.
class TimedWindow final : public watcher::WatchWindow {
public:
    QByteArray caption(const char *label) const override { return m_table.caption(label); }
    void setCaption(const char *label, const QByteArray &text) override
    {
        if (std::strcmp(label, watcher::controls::Seconds) == 0)
            secondsWritten = true;
        m_table.setCaption(label, text);
    }
    bool isChecked(const char *checkBox) const override { return m_table.isChecked(checkBox); }
    void setChecked(const char *checkBox, bool checked) override { m_table.setChecked(checkBox, checked); }
    void hideWindow() override {}
    void showWindow() override {}
    void setNormalState() override {}
    void hideSplash() override {}
    void closeWindow() override { closed = true; }

    QElapsedTimer clock;
    bool secondsWritten = false;
    std::vector<qint64> secondsShown; ///< when each tick that wrote them returned
    bool closed = false;

private:
    watcher::CaptionTable m_table;
};

/// The real probe; everything else answered here, nothing launched, logind never reached.
class BenchServices final : public tovanel::SystemServices {
public:
    BenchServices(std::chrono::milliseconds trust, bool offThread)
        : m_real(tovanel::PortTable(), trust)
        , m_offThread(offThread)
    {
        m_real.setScanWait(offThread ? std::chrono::milliseconds(150) : std::chrono::milliseconds(-1));
    }
    tovanel::PortProbe ProbeCommPort(const QByteArray &name) override { return note(m_real.ProbeCommPort(name)); }
    tovanel::PortProbe ProbeCommPortBeforeExit(const QByteArray &name) override
    {
        return note(m_real.ProbeCommPortBeforeExit(name));
    }
    // Off the thread, the probe before the power-off leaves its look running
    // and the tick is decided when it is in; on it, that probe waits.
    std::optional<tovanel::PortProbe> StartProbeBeforeExit(const QByteArray &name) override
    {
        if (!m_offThread)
            return ProbeCommPortBeforeExit(name);
        decidingTick.start();
        std::optional<tovanel::PortProbe> probe = m_real.StartProbeBeforeExit(name);
        return probe ? std::optional(note(*probe)) : probe;
    }
    std::optional<tovanel::PortProbe> FinishProbeBeforeExit() override
    {
        std::optional<tovanel::PortProbe> probe = m_real.FinishProbeBeforeExit();
        return probe ? std::optional(note(*probe)) : probe;
    }
    void SetLookReady(std::function<void()> ready) override { m_real.SetLookReady(std::move(ready)); }
    void AnnounceProbe(const QByteArray &name, bool beforeExit) override
    {
        if (m_offThread)
            m_real.AnnounceProbe(name, beforeExit);
    }
    tovanel::SessionEndResult ExitWindowsSession() override
    {
        poweredOff = true;
        if (decidingTick.isValid())
            decidedAfterS = decidingTick.nsecsElapsed() / 1e9;
        return {true, {}};
    }
    tovanel::SessionEndResult RestartComputer() override { return {false, QStringLiteral("not in a benchmark")}; }
    tovanel::LaunchResult LaunchProgram(const QByteArray &) override { return {}; }
    bool FileExists(const QByteArray &) override { return false; }
    void Log(const QString &) override {}

    int probes = 0;
    int notFree = 0;
    bool poweredOff = false;
    QElapsedTimer decidingTick; ///< from the start of the probe before the power-off
    double decidedAfterS = 0;

private:
    tovanel::PortProbe note(tovanel::PortProbe probe)
    {
        ++probes;
        if (!probe.isFree()) {
            ++notFree;
            if (qEnvironmentVariableIsSet("TOVANEL_BENCH_TRACE"))
                std::fprintf(stderr, "probe %d: %s\n", probes, qPrintable(probe.reason));
        }
        return probe;
    }

    tovanel::LinuxSystemServices m_real;
    bool m_offThread;
};

struct Outcome {
    double longestGapS = 0;
    int ticks = 0;
    int probes = 0;
    int notFree = 0;
    bool poweredOff = false;
    double decidedAfterS = 0;
    double cpuS = 0;
};

double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Outcome runWatch(QCoreApplication &app, const QByteArray &port, std::chrono::milliseconds trust, int quit, bool offThread)
{
    TimedWindow window;
    BenchServices services(trust, offThread);
    namespace c = watcher::controls;
    for (const char *zero : {c::StartHour, c::StartMinute, c::EndHour, c::EndMinute, c::SnapHour, c::SnapMinute})
        window.setCaption(zero, "0");
    window.setCaption(c::IdleMinutes, "2");
    window.setCaption(c::QuitTime, QByteArray::number(quit));
    window.setCaption(c::ComPort, port);
    window.setCaption(c::File, "");
    window.setCaption(c::IosFile, "");
    window.setCaption(c::SnapDayOfWeek, "1");
    window.setChecked(c::DayCheckBoxes[1], true);
    tovanel::JobChecks job(QString::fromLatin1(port));
    watcher::WatchSequence sequence(window, services, job);
    QTimer timer; // a coarse timer of one second, as the status window's
    // As the status window does: the look's tick is decided on this thread.
    services.SetLookReady([&] {
        QMetaObject::invokeMethod(&app, [&] {
            if (!sequence.LookIn() || window.closed) {
                timer.stop();
                app.quit();
            }
        }, Qt::QueuedConnection);
    });

    const double cpuBefore = cpuSeconds();
    timer.setInterval(1000);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        window.secondsWritten = false;
        const bool goOn = sequence.Timer1Timer();
        if (window.secondsWritten)
            window.secondsShown.push_back(window.clock.nsecsElapsed());
        if (!goOn || window.closed) {
            timer.stop();
            app.quit();
        }
    });
    window.clock.start();
    timer.start();
    app.exec();
    services.SetLookReady({});
    QCoreApplication::removePostedEvents(&app);

    Outcome outcome;
    for (std::size_t i = 1; i < window.secondsShown.size(); ++i)
        outcome.longestGapS = std::max(outcome.longestGapS,
                                       double(window.secondsShown[i] - window.secondsShown[i - 1]) / 1e9);
    outcome.ticks = int(window.secondsShown.size());
    outcome.probes = services.probes;
    outcome.notFree = services.notFree;
    outcome.poweredOff = services.poweredOff;
    outcome.decidedAfterS = services.decidedAfterS;
    outcome.cpuS = cpuSeconds() - cpuBefore;
    return outcome;
}

} // namespace

int main(int argc, char **argv)
{
    int processes = 5000, files = 20, trustS = 20, quit = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--processes") == 0)
            processes = std::clamp(value, 0, 5000);
        else if (std::strcmp(argv[i], "--files") == 0)
            files = std::clamp(value, 0, 100);
        else if (std::strcmp(argv[i], "--trust") == 0)
            trustS = std::max(value, 3);
        else if (std::strcmp(argv[i], "--quit") == 0)
            quit = std::max(value, 1);
    }
    // The load first, while this process is small and has no threads.
    const bench::ProcessLoad load(processes, files);
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 2;
    }
    ::close(slave);
    QCoreApplication app(argc, argv);

    // Timing one full probe with nothing kept (its scan waited for), for scale.
    QElapsedTimer scan;
    scan.start();
    const bool free = tovanel::probeDevice(QFile::decodeName(name)).isFree();
    const double scanS = scan.nsecsElapsed() / 1e9;
    if (!free) {
        std::fprintf(stderr, "the pseudo-terminal %s is not free\n", name);
        return 2;
    }

    const auto trust = std::chrono::seconds(trustS);
    const Outcome baseline = runWatch(app, name, trust, quit, false);
    const Outcome ours = runWatch(app, name, trust, quit, true);
    ::close(master);

    std::printf("| measure | scans off the window's thread | baseline: scans on it |\n|---|---|---|\n");
    std::printf("| longest gap between two updates of the elapsed seconds | %.3f s | %.3f s |\n", ours.longestGapS,
                baseline.longestGapS);
    std::printf("| ticks, probes, probes not free | %d, %d, %d | %d, %d, %d |\n", ours.ticks, ours.probes, ours.notFree,
                baseline.ticks, baseline.probes, baseline.notFree);
    std::printf("| powered off at the end | %s | %s |\n", ours.poweredOff ? "yes" : "no",
                baseline.poweredOff ? "yes" : "no");
    std::printf("| deciding probe to the power-off request | %.3f s | — (on the window's thread) |\n",
                ours.decidedAfterS);
    std::printf("| CPU of the run | %.2f s | %.2f s |\n", ours.cpuS, baseline.cpuS);
    std::printf("\nload: %d processes with %d open files each; one full probe with nothing kept, its scan "
                "waited for: %.3f s; kept answer trusted %d s, QuitTime %d\n",
                load.size(), files, scanS, trustS, quit);
    return 0;
}

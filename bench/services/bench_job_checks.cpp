// The CPU time of one tick's checks of the job while 300 other processes
// run: the launched program (as child subreaper), processes by name while
// none of them runs and while one does, and after processes were made and
// ended since the last tick, loopback traffic, and all of them together as
// one [Watch] section turns them on.

#include "job_checks.h"
#include "program_check.h"
#include "process_check.h"
#include "network_check.h"
#include "linux_services.h"
#include "process_load.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Processes = 300;

/// A launched program that runs until the benchmark ends.
struct Job {
    Job(tovanel::ProgramCheck &check)
    {
        check.aboutToLaunch();
        launch = services.LaunchProgram("sleep 100000");
        check.launched(launch);
    }
    ~Job()
    {
        if (launch.pid > 0) {
            ::kill(pid_t(launch.pid), SIGKILL);
            ::waitpid(pid_t(launch.pid), nullptr, 0);
        }
    }
    tovanel::LinuxSystemServices services;
    tovanel::LaunchResult launch;
};

void BM_ProgramRuns(benchmark::State &state)
{
    tovanel::ProgramCheck check;
    Job job(check);
    for (auto _ : state) {
        if (!check.probe(false).busy)
            state.SkipWithError("the program does not run");
    }
}
BENCHMARK(BM_ProgramRuns)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_ProcessNoneRuns(benchmark::State &state)
{
    tovanel::ProcessCheck check({"rsync", "borg"}, ::geteuid(), true);
    check.probe(true); // the first look reads every process, once a run
    for (auto _ : state) {
        if (check.probe(false).busy)
            state.SkipWithError("a process runs");
    }
}
BENCHMARK(BM_ProcessNoneRuns)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_ProcessOneRuns(benchmark::State &state)
{
    tovanel::ProcessCheck check({"rsync", "sleep"}, ::geteuid(), true);
    tovanel::ProgramCheck program;
    Job job(program);
    for (auto _ : state) {
        if (!check.probe(false).busy)
            state.SkipWithError("no process runs");
    }
}
BENCHMARK(BM_ProcessOneRuns)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

/// A process that makes and ends processes when asked, so that the cost of
/// forking stays out of the benchmark's process.
class Churner {
public:
    Churner()
    {
        int ask[2], done[2];
        if (::pipe(ask) != 0 || ::pipe(done) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ask[1]); // so that the benchmark's close ends the loop
            ::close(done[0]);
            int count = 0;
            while (::read(ask[0], &count, sizeof count) == sizeof count) {
                for (int i = 0; i < count; ++i) {
                    const pid_t pid = ::fork();
                    if (pid == 0)
                        ::_exit(0);
                    if (pid > 0)
                        ::waitpid(pid, nullptr, 0);
                }
                if (::write(done[1], &count, sizeof count) != sizeof count)
                    break;
            }
            ::_exit(0);
        }
        ::close(ask[0]);
        ::close(done[1]);
        m_ask = ask[1];
        m_done = done[0];
    }
    ~Churner()
    {
        ::close(m_ask);
        ::close(m_done);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    /// Makes and ends `count` processes; false when the churner is gone.
    bool churn(int count)
    {
        return ::write(m_ask, &count, sizeof count) == sizeof count
            && ::read(m_done, &count, sizeof count) == sizeof count;
    }

private:
    pid_t m_pid = -1;
    int m_ask = -1;
    int m_done = -1;
};

/// Processes by name, none of which runs, after `range(0)` processes were
/// made and ended since the last tick (not timed).
void BM_ProcessAfterChurn(benchmark::State &state)
{
    Churner churner;
    tovanel::ProcessCheck check({"rsync", "borg"}, ::geteuid(), false);
    check.probe(true);
    for (auto _ : state) {
        state.PauseTiming();
        if (!churner.churn(int(state.range(0))))
            state.SkipWithError("no churner");
        state.ResumeTiming();
        if (check.probe(false).busy)
            state.SkipWithError("a process runs");
    }
}
BENCHMARK(BM_ProcessAfterChurn)->Arg(1)->Arg(10)->Arg(100)->Iterations(500)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_ProcessDecidingLook(benchmark::State &state)
{
    tovanel::ProcessCheck check({"rsync", "borg"}, ::geteuid(), true);
    for (auto _ : state)
        check.probe(true);
}
BENCHMARK(BM_ProcessDecidingLook)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_Network(benchmark::State &state)
{
    tovanel::NetworkCheck check("lo", 2048, 30);
    for (auto _ : state)
        check.probe(false);
}
BENCHMARK(BM_Network)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_AllChecks(benchmark::State &state)
{
    tovanel::JobCheckSettings settings;
    settings.Port = false;
    settings.Program = true;
    settings.Process = "rsync,borg";
    settings.Network = "lo";
    tovanel::JobChecks watch(settings, QStringLiteral("COM1"), {});
    watch.aboutToLaunch();
    tovanel::LinuxSystemServices services;
    const tovanel::LaunchResult launch = services.LaunchProgram("sleep 100000");
    watch.launched(launch);
    watch.busy(nullptr, true);
    for (auto _ : state) {
        if (!watch.busy(nullptr, false))
            state.SkipWithError("the program does not run");
    }
    ::kill(pid_t(launch.pid), SIGKILL);
    ::waitpid(pid_t(launch.pid), nullptr, 0);
}
BENCHMARK(BM_AllChecks)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const bench::ProcessLoad load(Processes, 0);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

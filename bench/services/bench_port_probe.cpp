// The CPU time of one port probe while 300 other processes of this user hold
// 20 open files each, with and without the kept scan of /proc.

#include "linux_services.h"
#include "port_probe.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Processes = 300;
constexpr int FilesEach = 20;

/// The load: forked children that open their files and wait to be ended.
class Load {
public:
    Load()
    {
        for (int i = 0; i < Processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the benchmark
                for (int f = 0; f < FilesEach; ++f)
                    ::open(f % 2 ? "/dev/null" : "/proc/self/stat", O_RDONLY);
                for (;;)
                    ::pause();
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~Load()
    {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }
    bool complete() const { return int(m_pids.size()) == Processes; }

private:
    std::vector<pid_t> m_pids;
};

/// A free pseudo-terminal: the master stays open, the slave is the port.
struct Port {
    Port()
    {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            ::close(slave);
            path = QString::fromLocal8Bit(name);
        }
    }
    ~Port()
    {
        if (master >= 0)
            ::close(master);
    }
    int master = -1;
    QString path;
};

Load *load = nullptr;

void BM_ProbeFullScan(benchmark::State &state)
{
    Port port;
    if (port.path.isEmpty() || !load->complete()) {
        state.SkipWithError("no pty or no load");
        return;
    }
    for (auto _ : state) {
        const tovanel::PortProbe probe = tovanel::probeDevice(port.path);
        if (!probe.isFree())
            state.SkipWithError(qPrintable(probe.reason));
    }
}
BENCHMARK(BM_ProbeFullScan)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_ProbeCommPort(benchmark::State &state)
{
    Port port;
    if (port.path.isEmpty() || !load->complete()) {
        state.SkipWithError("no pty or no load");
        return;
    }
    tovanel::LinuxSystemServices services;
    const QByteArray name = QFile::encodeName(port.path);
    // The first probe builds the kept scan with one full walk of /proc (the
    // cost BM_ProbeFullScan shows); the watcher pays it once per run. Pay it
    // here, outside the timing, so that a short run does not report the one
    // full walk spread over a few hundred probes as the cost of each.
    const tovanel::PortProbe first = services.ProbeCommPort(name);
    if (!first.isFree()) {
        state.SkipWithError(qPrintable(first.reason));
        return;
    }
    for (auto _ : state) {
        const tovanel::PortProbe probe = services.ProbeCommPort(name);
        if (!probe.isFree())
            state.SkipWithError(qPrintable(probe.reason));
    }
}
BENCHMARK(BM_ProbeCommPort)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    Load theLoad;
    load = &theLoad;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

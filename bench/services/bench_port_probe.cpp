// The CPU time of one port probe while 300 other processes of this user hold
// 20 open files each, with and without the kept scan of /proc.

#include "linux_services.h"
#include "port_probe.h"
#include "process_load.h"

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

bench::ProcessLoad *load = nullptr;

void BM_ProbeFullScan(benchmark::State &state)
{
    Port port;
    if (port.path.isEmpty() || load->size() != Processes) {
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
    if (port.path.isEmpty() || load->size() != Processes) {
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
    bench::ProcessLoad theLoad(Processes, FilesEach);
    load = &theLoad;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

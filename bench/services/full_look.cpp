// bench_full_look DEVICE [N]: times N full looks at the open files of every
// process for DEVICE (the port probe with nothing kept, its scan on the
// probe's worker thread and waited for) and prints the median in seconds;
// run it under the same conditions as the watcher (beside the same load,
// under strace -f) for the time one look takes.

#include "port_probe.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_full_look DEVICE [N]\n");
        return 2;
    }
    const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<double> seconds;
    for (int i = 0; i < n; ++i) {
        QElapsedTimer timer;
        timer.start();
        tovanel::probeDevice(QString::fromLocal8Bit(argv[1]));
        seconds.push_back(timer.nsecsElapsed() / 1e9);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.3f\n", seconds[seconds.size() / 2]);
    return 0;
}

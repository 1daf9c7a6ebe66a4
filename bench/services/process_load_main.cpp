// bench_process_load PROCESSES FILES: forks the load of the probe
// benchmarks (bench::ProcessLoad), prints "ready" and its size, and holds it
// until stdin closes or a signal ends it; the children die with it.

#include "process_load.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_process_load PROCESSES FILES\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { std::_Exit(0); }); // the children follow by PR_SET_PDEATHSIG
    const bench::ProcessLoad load(std::atoi(argv[1]), std::atoi(argv[2]));
    std::printf("ready %d\n", load.size());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

// bench_process_churn MIN MAX [LONGEST_MS]: a machine that makes processes.
// Each second it starts between MIN and MAX processes (a new count each
// second, spread evenly over it), each `sleep` for a time between 0 and
// LONGEST_MS (500 by default), so that most are gone by the next second and a
// few live through it; they end on their own and are reaped at once. Prints
// "ready" once it runs and goes on until a signal ends it; the processes
// still running die with it.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <ctime>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: bench_process_churn MIN MAX [LONGEST_MS]\n");
        return 2;
    }
    const int least = std::atoi(argv[1]);
    const int most = std::atoi(argv[2]);
    const int longestMs = argc == 4 ? std::atoi(argv[3]) : 500;
    if (least < 1 || most < least || longestMs < 0) {
        std::fprintf(stderr, "bench_process_churn: 1 <= MIN <= MAX, LONGEST_MS >= 0\n");
        return 2;
    }
    std::signal(SIGCHLD, SIG_IGN); // the kernel reaps them
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> perSecond(least, most);
    std::uniform_int_distribution<int> life(0, longestMs);
    std::printf("ready\n");
    std::fflush(stdout);

    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        const int count = perSecond(random);
        for (int i = 0; i < count; ++i) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", life(random) / 1000.0);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL); // kept across exec: never outlive the load
                ::execl("/bin/sleep", "sleep", seconds, static_cast<char *>(nullptr));
                ::_exit(127);
            }
            // On a clock of its own, so that the forks' time does not slow the rate.
            next.tv_nsec += 1000000000L / count;
            if (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
}

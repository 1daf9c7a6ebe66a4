#pragma once

// The load of the probe benchmarks: forked children that open their files
// and wait to be ended. Make it first, while the process is small and has
// no threads.

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

class ProcessLoad {
public:
    /// `processes` children, each with `filesEach` open files (/dev/null and
    /// its own /proc/self/stat in turn); fewer when fork fails.
    ProcessLoad(int processes, int filesEach)
    {
        m_pids.reserve(std::size_t(processes > 0 ? processes : 0));
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the benchmark
                for (int f = 0; f < filesEach; ++f)
                    ::open(f % 2 ? "/dev/null" : "/proc/self/stat", O_RDONLY);
                for (;;)
                    ::pause();
            }
            if (pid < 0)
                break;
            m_pids.push_back(pid);
        }
    }
    ~ProcessLoad()
    {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }
    ProcessLoad(const ProcessLoad &) = delete;
    ProcessLoad &operator=(const ProcessLoad &) = delete;

    /// The children made.
    int size() const { return int(m_pids.size()); }

private:
    std::vector<pid_t> m_pids;
};

} // namespace bench

#include "scan_worker.h"

#include "unique_fd.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovanel::detail {

namespace {

bool isDecimal(const char *s)
{
    if (!*s)
        return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9')
            return false;
    }
    return true;
}

} // namespace

OpenHolders scanOpenHolders(dev_t rdev, const std::atomic<bool> *stop)
{
    OpenHolders found;
    UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd.valid())
        return found;
    DIR *processes = ::fdopendir(procFd.get());
    if (!processes)
        return found;
    const int proc = procFd.release(); // closedir closes it
    char self[16];
    std::snprintf(self, sizeof self, "%d", int(::getpid()));
    char fdPath[sizeof(dirent::d_name) + 4];
    while (const dirent *process = ::readdir(processes)) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        if (!isDecimal(process->d_name) || std::strcmp(process->d_name, self) == 0)
            continue;
        std::snprintf(fdPath, sizeof fdPath, "%s/fd", process->d_name);
        // Another user's table is not ours to read (EACCES); it is skipped.
        UniqueFd fdDirFd(::openat(proc, fdPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fdDirFd.valid())
            continue;
        DIR *fds = ::fdopendir(fdDirFd.get());
        if (!fds)
            continue;
        const int fdDir = fdDirFd.release(); // closedir closes it
        int holding = -1;
        while (const dirent *fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            struct stat st {};
            // Follows the fd's link to the open file itself.
            if (::fstatat(fdDir, fd->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
                holding = int(std::strtol(fd->d_name, nullptr, 10));
                break;
            }
        }
        ::closedir(fds);
        if (holding >= 0) {
            if (!found.pid) {
                found.pid = std::strtoll(process->d_name, nullptr, 10);
                found.fd = holding;
            }
            ++found.processes;
        }
    }
    ::closedir(processes);
    return found;
}

bool stillHolds(const OpenHolders &holder, dev_t rdev)
{
    // Asked on every tick while the port is held, where snprintf took a
    // third of the time: the path is put together by hand, in 6 + 19 + 4 +
    // 11 bytes at most and the end.
    char path[48] = "/proc/";
    char *at = std::to_chars(path + 6, path + 25, holder.pid).ptr;
    std::memcpy(at, "/fd/", 4);
    at = std::to_chars(at + 4, path + sizeof path - 1, holder.fd).ptr;
    *at = '\0';
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
}

ScanWorker::ScanWorker(const std::atomic<unsigned> &look)
    : m_look(look)
{
}

ScanWorker::~ScanWorker()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_abort = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ScanWorker::setScanDone(std::function<void()> done)
{
    const std::lock_guard lock(m_mutex);
    m_scanDone = std::move(done);
}

void ScanWorker::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_pending; });
        if (m_stop)
            return;
        Request request = *m_pending;
        request.startLook = m_look.load();
        m_pending.reset();
        m_abort = false;
        m_running = request;
        lock.unlock();
        const OpenHolders found = scanOpenHolders(request.rdev, &m_abort);
        lock.lock();
        m_running.reset();
        if (m_stop)
            return;
        if (m_abort)
            continue; // cut short for a scan that must begin later: its answer is of no use
        m_last = Result{request, found};
        ++m_done;
        m_ended.notify_all();
        // Under the lock, so that once setScanDone() has taken it away it is
        // never called again; it only posts, and never calls back in here.
        if (m_scanDone)
            m_scanDone();
    }
}

void ScanWorker::ask(const Request &request, unsigned minStart)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { work(); });
        // A request not yet begun gives way to the newer one.
        if (!m_pending)
            ++m_asked;
        m_pending = request;
        // A scan under way that this one is asked in place of is of no use
        // to it: it ends early, so that the new one need not wait for it.
        if (m_running
            && (m_running->epoch != request.epoch || m_running->rdev != request.rdev || m_running->startLook < minStart))
            m_abort = true;
    }
    m_wake.notify_one();
}

ScanWorker::Snapshot ScanWorker::snapshot() const
{
    const std::lock_guard lock(m_mutex);
    return {m_pending, m_running, m_last};
}

std::optional<ScanWorker::Result> ScanWorker::await(const std::function<bool(const Result &)> &fits,
                                                    std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    auto ready = [&] { return m_last && fits(*m_last); };
    const bool done = wait.count() < 0 ? (m_ended.wait(lock, ready), true) : m_ended.wait_for(lock, wait, ready);
    if (!done)
        return std::nullopt;
    return m_last;
}

} // namespace tovanel::detail

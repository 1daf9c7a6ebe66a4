// port_holder: holds a serial device the way a communications program does,
// for tests of the port probe and of the watcher's whole run.
//
//   port_holder [--flock] [--uucp] [--open] [--excl] [--hold S] [--linger S]
//               [--pid-file F] [--ready-file F] [--released-file F] DEVICE
//
//   --open           keep the device open (the default when no mode is given)
//   --flock          open it and hold flock(LOCK_EX)
//   --excl           open it and set TIOCEXCL
//   --uucp           write the UUCP lock file LCK..<name> with our pid
//                    (alone it does not open the device)
//   --hold S         release after S seconds (default: hold until a signal)
//   --linger S       stay alive S seconds after releasing
//   --pid-file F     write our pid to F at start
//   --ready-file F   write F once the device is held
//   --released-file F  write F once it has been released
//
// SIGTERM, SIGINT and SIGHUP release the device and end the program at once.
// Exit codes: 0 done, 1 usage, 2 could not take the device.

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool writeFileAtomically(const std::string &path, const std::string &text)
{
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string lockFilePath(const char *device)
{
    char real[PATH_MAX];
    if (!::realpath(device, real))
        return {};
    std::string name = real;
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    for (char &c : name)
        if (c == '/')
            c = '_';
    struct stat st {};
    const char *dir = ::stat("/run/lock", &st) == 0 ? "/run/lock" : "/var/lock";
    return std::string(dir) + "/LCK.." + name;
}

/// Waits `seconds` (forever when negative); false when a signal to end came.
bool waitOrSignal(const sigset_t &signals, double seconds)
{
    if (seconds < 0) {
        int sig = 0;
        sigwait(&signals, &sig);
        return false;
    }
    timespec left {};
    left.tv_sec = time_t(seconds);
    left.tv_nsec = long((seconds - std::floor(seconds)) * 1e9);
    timespec end {};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += left.tv_sec;
    end.tv_nsec += left.tv_nsec;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_sec += 1;
        end.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sigtimedwait(&signals, nullptr, &left) > 0)
            return false;
        if (errno != EINTR)
            return true; // EAGAIN: the time is up
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        double rest = double(end.tv_sec - now.tv_sec) + double(end.tv_nsec - now.tv_nsec) / 1e9;
        if (rest <= 0)
            return true;
        left.tv_sec = time_t(rest);
        left.tv_nsec = long((rest - std::floor(rest)) * 1e9);
    }
}

int usage()
{
    std::fprintf(stderr,
                 "usage: port_holder [--flock] [--uucp] [--open] [--excl] [--hold S] [--linger S]\n"
                 "                   [--pid-file F] [--ready-file F] [--released-file F] DEVICE\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    bool useFlock = false, useUucp = false, useOpen = false, useExcl = false;
    double hold = -1, linger = 0;
    std::string pidFile, readyFile, releasedFile;
    const char *device = nullptr;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--flock") {
            useFlock = true;
        } else if (arg == "--uucp") {
            useUucp = true;
        } else if (arg == "--open") {
            useOpen = true;
        } else if (arg == "--excl") {
            useExcl = true;
        } else if (arg == "--hold" || arg == "--linger") {
            const char *v = value();
            if (!v)
                return usage();
            char *end = nullptr;
            const double seconds = std::strtod(v, &end);
            if (*end || seconds < 0)
                return usage();
            (arg == "--hold" ? hold : linger) = seconds;
        } else if (arg == "--pid-file" || arg == "--ready-file" || arg == "--released-file") {
            const char *v = value();
            if (!v)
                return usage();
            (arg == "--pid-file" ? pidFile : arg == "--ready-file" ? readyFile : releasedFile) = v;
        } else if (!arg.empty() && arg[0] != '-' && !device) {
            device = argv[i];
        } else {
            return usage();
        }
    }
    if (!device)
        return usage();
    if (!useFlock && !useUucp && !useExcl)
        useOpen = true;

    // Signals are taken synchronously, so a release never races a handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);

    if (!pidFile.empty())
        writeFileAtomically(pidFile, std::to_string(::getpid()) + "\n");

    std::string lockPath;
    if (useUucp) {
        lockPath = lockFilePath(device);
        const int fd = lockPath.empty() ? -1
                                        : ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "port_holder: lock %s: %s\n", lockPath.c_str(), std::strerror(errno));
            return 2;
        }
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
        const bool ok = ::write(fd, text, size_t(n)) == n;
        ::close(fd);
        if (!ok) {
            ::unlink(lockPath.c_str());
            return 2;
        }
    }

    int fd = -1;
    if (useOpen || useFlock || useExcl) {
        fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "port_holder: open %s: %s\n", device, std::strerror(errno));
            if (!lockPath.empty())
                ::unlink(lockPath.c_str());
            return 2;
        }
        if ((useFlock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) || (useExcl && ::ioctl(fd, TIOCEXCL) != 0)) {
            std::fprintf(stderr, "port_holder: lock %s: %s\n", device, std::strerror(errno));
            ::close(fd);
            if (!lockPath.empty())
                ::unlink(lockPath.c_str());
            return 2;
        }
    }

    if (!readyFile.empty())
        writeFileAtomically(readyFile, std::to_string(::getpid()) + "\n");

    const bool timeUp = waitOrSignal(signals, hold);

    if (fd >= 0) {
        if (useExcl)
            ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    if (!lockPath.empty())
        ::unlink(lockPath.c_str());
    if (!releasedFile.empty())
        writeFileAtomically(releasedFile, std::to_string(::getpid()) + "\n");

    if (timeUp && linger > 0)
        waitOrSignal(signals, linger);
    return 0;
}

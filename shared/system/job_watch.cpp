/*
 * Decides on each tick whether a job is still busy, from up to four checks: the port, the launched
 * program with what it started, processes of given names, and the traffic of a network interface.
 * JobWatch builds the checks that the settings ask for; busy() probes them, logs changes and
 * answers true when at least one is busy. The process check keeps a table of pids from tick to
 * tick and the network check its last counters, so a probe builds on the one before it. For the
 * program, aboutToLaunch() comes before the launch and launched() after it.
 */
#include "job_watch.h"

#include "cp932.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovanel {

namespace {

/// Reads a small file whole into `buffer`; the number of bytes, or -1.
ssize_t readSmall(const char *path, char *buffer, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t total = 0;
    while (total < size) {
        const size_t room = size - total;
        const ssize_t n = ::read(fd, buffer + total, room);
        if (n < 0 && errno == EINTR)
            continue;
        // An error ends the reading just as the end of the file does, and what came before it is
        // still returned. A process that ends between open and read can thus give 0 instead of -1,
        // which is why the callers test for more than 0.
        if (n <= 0)
            break;
        total += size_t(n);
        // A file of /proc comes whole in one read that leaves room.
        if (size_t(n) < room)
            break;
    }
    ::close(fd);
    return ssize_t(total);
}

/// The name, state and start time of /proc/<pid>/stat.
struct StatLine {
    QByteArray comm;
    char state = '?';
    quint64 startTime = 0;
};

std::optional<StatLine> parseStat(const char *text, ssize_t size)
{
    const QByteArrayView line(text, size);
    const qsizetype open = line.indexOf('(');
    // The name may itself hold blanks and brackets, so it runs to the last ')': "42 (a) b) S 1"
    // gives the name "a) b", and the state S stands two bytes after that bracket.
    const qsizetype close = line.lastIndexOf(')');
    // A line cut off before its state is of no use to the callers, who take the empty result as a
    // process that is gone.
    if (open < 0 || close < open || close + 2 >= size)
        return std::nullopt;
    StatLine stat;
    stat.comm = line.sliced(open + 1, close - open - 1).toByteArray();
    stat.state = line.at(close + 2);
    // After the name: state is field 3; starttime is field 22.
    int field = 3;
    // Counting starts on the state, and each blank passed moves on one field: after 19 blanks i
    // stands on the first digit of field 22. If the text ends earlier, the start time stays 0.
    qsizetype i = close + 2;
    while (i < size && field < 22) {
        if (line.at(i) == ' ')
            ++field;
        ++i;
    }
    while (i < size && line.at(i) >= '0' && line.at(i) <= '9')
        stat.startTime = stat.startTime * 10 + quint64(line.at(i++) - '0');
    return stat;
}

QString shown(const QByteArray &localBytes)
{
    return QString::fromLocal8Bit(localBytes);
}

QString seconds(qint64 ms)
{
    // Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2.
    return QString::number((ms + 500) / 1000);
}

} // namespace

qint64 monotonicMs()
{
    // The monotonic clock does not jump when the time of day is set, so differences between two
    // readings can be used as durations.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// --- the launched program ---------------------------------------------------

ProgramCheck::ProgramCheck()
{
    // If the call fails, direct children are still seen, but an orphan of the program goes to
    // another reaper and is lost to this check.
    m_subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

QList<pid_t> ProgramCheck::children() const
{
    QList<pid_t> pids;
    // Children are filed under the thread that forked them, so the threads of this process are
    // gone through one by one.
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return pids;
    char buffer[4096];
    while (const dirent *task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        char path[320];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/children", task->d_name);
        const ssize_t n = readSmall(path, buffer, sizeof buffer - 1);
        if (n <= 0)
            continue;
        // The piece after a closing blank is empty; it fails toInt() and is skipped, like anything
        // else that is no positive number.
        for (const QByteArray &word : QByteArray(buffer, n).split(' ')) {
            bool ok = false;
            const pid_t pid = pid_t(word.trimmed().toInt(&ok));
            if (!ok || pid <= 0)
                continue;
            char statPath[64], stat[512];
            std::snprintf(statPath, sizeof statPath, "/proc/%d/stat", int(pid));
            const ssize_t size = readSmall(statPath, stat, sizeof stat);
            const std::optional<StatLine> line = size > 0 ? parseStat(stat, size) : std::nullopt;
            // A zombie stays in the kernel's list until it is reaped, yet it no longer runs. A
            // child that vanished since the list was read has no line and is left out too.
            if (line && line->state != 'Z' && line->state != 'X')
                pids << pid;
        }
    }
    ::closedir(tasks);
    return pids;
}

bool ProgramCheck::reapZombies()
{
    // Only children that have ended are taken, one by one, by their pid.
    for (;;) {
        siginfo_t info{};
        // WNOWAIT only reports the child and leaves it to be waited for, so that waitpid() below
        // takes exactly the pid that was reported.
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return false; // no child at all
        if (info.si_pid == 0)
            return true; // children, none of them ended
        if (::waitpid(info.si_pid, nullptr, WNOHANG) <= 0)
            return true;
        // After the reaping the kernel is free to reuse the pid, so probe() must not send its
        // kill(…, 0) to it any more.
        if (info.si_pid == m_shown)
            m_shown = 0;
    }
}

void ProgramCheck::aboutToLaunch()
{
    reapZombies();
    const QList<pid_t> before = children();
    // The set is replaced, not added to: a pid left from an earlier launch could by now belong to
    // a child of the new job.
    m_foreign = QSet<pid_t>(before.cbegin(), before.cend());
}

void ProgramCheck::launched(const LaunchResult &launch)
{
    m_launched = true;
    m_launch = launch;
    if (launch.started && launch.pid > 0) {
        // A child noted before the launch may have ended and its pid been given to the program,
        // which would then be taken for foreign.
        m_foreign.remove(pid_t(launch.pid));
        m_shown = pid_t(launch.pid);
        m_shownName = launch.program.section(QLatin1Char('/'), -1);
    }
}

QString ProgramCheck::runsWhy() const
{
    return QStringLiteral("program %1 (pid %2) runs").arg(m_shownName).arg(m_shown);
}

CheckState ProgramCheck::probe(bool)
{
    if (!m_launched)
        return {false, QStringLiteral("program not launched yet"), {}};
    if (!m_launch->started)
        return {false, QStringLiteral("program %1 could not be started").arg(m_launch->program),
                m_launch->program.section(QLatin1Char('/'), -1)};

    // Reaping has to come before the kill() test, which also succeeds on a zombie: without it an
    // ended program would look as if it still ran.
    const bool anyChild = reapZombies();
    // A child of ours keeps its pid until we reap it: while it is there, it runs.
    if (anyChild && m_shown > 0 && ::kill(m_shown, 0) == 0)
        return {true, runsWhy(), m_shownName};

    if (anyChild) {
        for (const pid_t pid : children()) {
            if (m_foreign.contains(pid))
                continue;
            char path[64], stat[512];
            std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
            const ssize_t size = readSmall(path, stat, sizeof stat);
            const std::optional<StatLine> line = size > 0 ? parseStat(stat, size) : std::nullopt;
            m_shown = pid;
            // The child can end between the listing and this read. It is then named "?" and counts
            // as running this once; the next probe reaps it and looks further.
            m_shownName = line ? shown(line->comm) : QStringLiteral("?");
            return {true, runsWhy(), m_shownName};
        }
    }
    m_shown = 0;
    return {false, QStringLiteral("program %1 and all it started have ended").arg(m_launch->program),
            m_launch->program.section(QLatin1Char('/'), -1)};
}

// --- processes by name ------------------------------------------------------

ProcessCheck::~ProcessCheck()
{
    // lastPid() opens this file when it is first needed, so there may be nothing to close.
    if (m_loadavg >= 0)
        ::close(m_loadavg);
}

ProcessCheck::ProcessCheck(QList<QByteArray> names, uid_t uid, bool anyUser, QString procRoot)
    : m_uid(uid), m_anyUser(anyUser), m_procRoot(QFile::encodeName(procRoot))
{
    char text[32];
    const ssize_t size = readSmall("/proc/sys/kernel/pid_max", text, sizeof text - 1);
    // Pids stay below this bound, and probe() wraps to 1 when it reaches it. Text that is no
    // number counts as 0 and is raised to 2, so that the bound stays above pid 1.
    if (size > 0)
        m_pidMax = qMax<qint64>(QByteArray(text, size).trimmed().toLongLong(), 2);
    // The settings hold CP932; the kernel holds the names in the locale's bytes.
    for (const QByteArray &name : names)
        m_names << QFile::encodeName(cp932::decode(name));
    QStringList shownNames;
    for (const QByteArray &name : std::as_const(m_names))
        shownNames << shown(name);
    m_namesShown = shownNames.join(QLatin1Char(','));
    // The names stay the same for the run, so the answer for the free state is put together once
    // here. Both values go into one arg() call, so that a "%2" within a name is not filled in.
    m_freeWhy = QStringLiteral("no process %1 runs (%2)")
                    .arg(shownNames.join(QLatin1Char(',')), m_anyUser ? QStringLiteral("any user's: run as root")
                                                                      : QStringLiteral("the user's own"));
}

// Reads one process into `seen` and matches it against the names. False means that it is gone or
// could not be read, and the callers then drop it; a process of another user gives true with no
// match, so that it stays known.
bool ProcessCheck::look(pid_t pid, Seen &seen, Look how) const
{
    char path[PATH_MAX];
    // The owner of the process's directory tells whose it is, so for a foreign process nothing
    // further is read. When all users count, this step is not needed.
    if (!m_anyUser) {
        std::snprintf(path, sizeof path, "%s/%d", m_procRoot.constData(), int(pid));
        struct stat st {};
        if (::stat(path, &st) != 0)
            return false;
        seen.foreign = st.st_uid != m_uid;
        if (seen.foreign) {
            seen.match = -1;
            return true;
        }
    }
    char stat[512];
    std::snprintf(path, sizeof path, "%s/%d/stat", m_procRoot.constData(), int(pid));
    const ssize_t size = readSmall(path, stat, sizeof stat);
    const std::optional<StatLine> line = size > 0 ? parseStat(stat, size) : std::nullopt;
    if (!line)
        return false;
    // This must be worked out before the fields are overwritten. Another start time means that the
    // pid went to a new process, another name that the process may have become a different
    // program; either way the executable has to be read anew.
    const bool sameProcess = seen.startTime == line->startTime && seen.comm == line->comm;
    seen.running = line->state != 'Z' && line->state != 'X';
    seen.startTime = line->startTime;
    seen.comm = line->comm;
    // Most processes made on a busy machine are gone a tick later: their
    // executable and script are read from the second look on.
    if (how == Look::FirstSight) {
        // With these empty, a first look can match by the kernel's name alone. Clearing exeKnown
        // makes the next look read the executable and script, even if name and start time are
        // unchanged.
        seen.exe.clear();
        seen.script.clear();
        seen.exeKnown = false;
    } else if (how == Look::Fresh || !sameProcess || !seen.exeKnown) {
        seen.exeKnown = true;
        char target[PATH_MAX];
        std::snprintf(path, sizeof path, "%s/%d/exe", m_procRoot.constData(), int(pid));
        const ssize_t n = ::readlink(path, target, sizeof target);
        // readlink() writes no closing zero byte, so the length has to come from its result.
        QByteArray exe = n > 0 ? QByteArray(target, n) : QByteArray();
        // The kernel adds these ten characters when the file was removed or replaced while the
        // program runs: "/usr/bin/dial (deleted)" still has to give "dial".
        if (exe.endsWith(" (deleted)"))
            exe.chop(10);
        seen.exe = exe.mid(exe.lastIndexOf('/') + 1);
        // Without its executable (a thread of the kernel's, or one we may
        // not read) the name it runs under tells the interpreter.
        const bool interpreter = interpreterName(seen.exe.isEmpty() ? seen.comm : seen.exe);
        const QByteArray script = interpreter ? scriptOf(pid) : QByteArray();
        // The settings are compared with the bare file name, so "/opt/job/run.py" becomes
        // "run.py". Without a slash lastIndexOf() gives -1, and mid(0) keeps the whole.
        seen.script = script.mid(script.lastIndexOf('/') + 1);
    }
    // Runs after the fields are filled, since it judges by the state, name, executable and script
    // just stored.
    match(seen);
    return true;
}

QByteArray ProcessCheck::scriptOf(pid_t pid) const
{
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/%d/cmdline", m_procRoot.constData(), int(pid));
    char buffer[4096];
    const ssize_t size = readSmall(path, buffer, sizeof buffer);
    if (size <= 0)
        return {};
    // Arguments end in a zero byte, so "python\0run.py\0" splits into "python", "run.py" and an
    // empty piece, which is dropped below. split() gives at least one piece, so last() is valid.
    QList<QByteArray> arguments = QByteArray(buffer, size).split('\0');
    // An argument that runs past what was read is not known whole.
    if (size == ssize_t(sizeof buffer) || arguments.last().isEmpty())
        arguments.removeLast();
    const QByteArray cwd = m_procRoot + '/' + QByteArray::number(pid) + "/cwd/";
    // Argument 0 is the interpreter's own name. The first later one that is a regular file is
    // taken for the script: of "python3 -u run.py", "-u" is tried in the working directory and, if
    // there is no such file, passed over for "run.py".
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments[i];
        if (argument.isEmpty())
            continue;
        // A relative name is the process's own, from its working directory.
        // The attributes the kernel holds are enough: a network or FUSE file
        // system that does not answer must not hold up the tick, nor may an
        // argument mount anything.
        const QByteArray file = argument.startsWith('/') ? argument : cwd + argument;
        struct statx st {};
        if (::statx(AT_FDCWD, file.constData(), AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0
            && S_ISREG(st.stx_mode))
            return argument;
    }
    return {};
}

bool ProcessCheck::interpreterName(QByteArrayView name)
{
    // Shells, then the script languages. A version may follow the name.
    static constexpr std::string_view Interpreters[] = {
        "sh", "dash", "bash", "zsh", "ksh", "mksh", "yash", "fish", "csh", "tcsh", "busybox",
        "python", "pypy", "perl", "ruby", "node", "nodejs", "php", "lua", "luajit", "tclsh", "expect",
    };
    for (const std::string_view interpreter : Interpreters) {
        const QByteArrayView base(interpreter.data(), qsizetype(interpreter.size()));
        if (!name.startsWith(base))
            continue;
        // What follows the name must be empty or digits and dots: "python3.11" leaves "3.11" and
        // passes, "shutdown" begins with "sh" but leaves "utdown" and does not. A failure goes on
        // to the next entry, as "nodejs" fails on "node" before it meets its own.
        const QByteArrayView version = name.sliced(base.size());
        if (std::all_of(version.begin(), version.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
            return true;
    }
    return false;
}

// Brings m_matching into line with the result of a look, without listing a pid twice. It belongs
// after a look() at a process in the table, since probe() searches m_matching for its answer.
void ProcessCheck::note(pid_t pid, const Seen &seen)
{
    const bool listed = m_matching.contains(pid);
    if (seen.match >= 0 && !listed)
        m_matching << pid;
    else if (seen.match < 0 && listed)
        m_matching.removeOne(pid);
}

void ProcessCheck::match(Seen &seen) const
{
    // Set back first, so that a process that has turned into a zombie or another program loses its
    // earlier match.
    seen.match = -1;
    if (seen.foreign || !seen.running)
        return;
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        const QByteArray &name = m_names[i];
        // The kernel cuts comm to its first bytes, inside a character too.
        std::optional<By> by;
        // The tests go from the kernel's name to the script, and the first that fits is recorded.
        // A cut name counts only when comm is full to CommBytes and the setting is longer: a short
        // comm that merely begins alike is no match.
        if (seen.comm == name)
            by = By::Comm;
        else if (name.size() > CommBytes && seen.comm.size() == CommBytes && name.startsWith(seen.comm))
            by = By::CommStart;
        else if (!seen.exe.isEmpty() && seen.exe == name)
            by = By::Executable;
        else if (!seen.script.isEmpty() && seen.script == name)
            by = By::Script;
        if (by) {
            // The index into m_names is kept, not the name; with several fitting names the first
            // in the settings wins.
            seen.match = int(i);
            seen.by = *by;
            return;
        }
    }
}

QList<ProcessCheck::Match> ProcessCheck::matches() const
{
    QList<pid_t> pids = m_matching;
    // m_matching is in the order of finding, or of the hash after a full list; sorting gives the
    // caller a steady order.
    std::sort(pids.begin(), pids.end());
    QList<Match> found;
    for (const pid_t pid : pids) {
        const Seen seen = m_seen.value(pid);
        if (seen.match < 0)
            continue;
        // The kernel's name and the kind of match come from the last look, while the full paths
        // are read now. They stay empty if the process has ended since or its link may not be
        // read.
        Match m{pid, m_names[seen.match], seen.by, seen.comm, {}, {}};
        char path[PATH_MAX], target[PATH_MAX];
        std::snprintf(path, sizeof path, "%s/%d/exe", m_procRoot.constData(), int(pid));
        const ssize_t n = ::readlink(path, target, sizeof target);
        if (n > 0)
            m.executable = QByteArray(target, n);
        if (seen.by == By::Script)
            m.script = scriptOf(pid);
        found << m;
    }
    return found;
}

qint64 ProcessCheck::lastPid()
{
    // The fifth field of loadavg: the pid the kernel gave out last. While it
    // stays, no process was made. One open for the run.
    if (m_loadavg < 0) {
        char path[PATH_MAX];
        std::snprintf(path, sizeof path, "%s/loadavg", m_procRoot.constData());
        m_loadavg = ::open(path, O_RDONLY | O_CLOEXEC);
    }
    char text[128];
    // Reading from offset 0 makes the kernel write the line afresh, so the open descriptor gives
    // the present value on each call.
    const ssize_t size = m_loadavg < 0 ? -1 : ::pread(m_loadavg, text, sizeof text - 1, 0);
    if (size <= 0)
        return -1;
    const QByteArray line = QByteArray(text, size).trimmed();
    bool ok = false;
    // The text after the last blank is taken: "0.10 0.05 0.01 2/310 4242" gives 4242. A failure
    // gives -1, on which probe() falls back to the full list.
    const qint64 pid = line.mid(line.lastIndexOf(' ') + 1).toLongLong(&ok);
    return ok ? pid : -1;
}

void ProcessCheck::scan(bool beforeExit)
{
    DIR *proc = ::opendir(m_procRoot.constData());
    // If the list cannot be opened, the old table stays; probe() still looks again at the matches
    // it holds.
    if (!proc)
        return;
    QHash<pid_t, Seen> now;
    now.reserve(m_seen.size() + 16);
    QList<pid_t> recent;
    while (const dirent *entry = ::readdir(proc)) {
        // Process directories have a number without a leading zero; the other entries of /proc are
        // passed over.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const pid_t pid = pid_t(std::strtol(entry->d_name, nullptr, 10));
        auto known = m_seen.find(pid);
        Seen seen = known != m_seen.end() ? *known : Seen{};
        // New since the last list; on the first, every process is.
        if (known == m_seen.end()) {
            // On the first tick a process is read in full at once. One that turns up later gets a
            // first sight by its name, and goes into `recent` to be looked at again.
            seen.seenTick = m_tick;
            if (m_tick > 1)
                recent << pid;
        }
        Look how = Look::Again;
        if (beforeExit)
            how = Look::Fresh;
        else if (known == m_seen.end() && m_tick > 1)
            how = Look::FirstSight;
        // A process already known is carried over without a look unless the answer precedes the
        // exit. One that vanishes before it can be read does not enter the new table.
        if ((known == m_seen.end() || beforeExit) && !look(pid, seen, how))
            continue;
        now.insert(pid, seen);
    }
    ::closedir(proc);
    // Only pids still listed are in the new table, so replacing the old one forgets the ended
    // processes. The order and the matches are derived from it and must be rebuilt with it.
    m_seen = std::move(now);
    m_order = m_seen.keys();
    m_matching.clear();
    for (auto it = m_seen.cbegin(); it != m_seen.cend(); ++it) {
        if (it->match >= 0)
            m_matching << it.key();
    }
    // Newcomers of this tick and the one before that are still there keep their place for the
    // second look; the test against `recent` prevents doubles.
    for (const pid_t pid : std::as_const(m_recent)) {
        if (m_seen.contains(pid) && m_seen[pid].seenTick >= m_tick - 1 && !recent.contains(pid))
            recent << pid;
    }
    m_recent = recent;
}

CheckState ProcessCheck::probe(bool beforeExit)
{
    ++m_tick;

    // While one match runs, a look at it alone answers.
    if (m_busyPid > 0) {
        Seen &seen = m_seen[m_busyPid];
        // look() overwrites the entry, so a copy is needed to see from the start time whether the
        // pid still means the same process.
        const Seen before = seen;
        if (look(m_busyPid, seen) && seen.startTime == before.startTime && seen.match >= 0)
            return {true, QStringLiteral("process %1 (pid %2) runs").arg(shown(m_names[seen.match])).arg(m_busyPid),
                    shown(m_names[seen.match])};
        // The match is gone, but the probe goes on: another fitting process can still make this
        // same tick busy.
        m_seen.remove(m_busyPid);
        m_matching.removeOne(m_busyPid);
        m_busyPid = 0;
    }

    // The processes made since the last tick are those of the pids the
    // kernel gave out since: each is read once, and again for two ticks, as
    // it may become another program. The whole list of /proc is read only
    // now and then (to forget the ended ones), on a jump the pids cannot
    // explain, and when a free answer will power off, when every process is
    // read anew. The known ones are read again one at a time in turn, one
    // every few ticks.
    const qint64 last = lastPid();
    // m_lastPid stands still while the busy process above answers, so the difference may span many
    // ticks. After a wrap it is negative: 5 following 32766 gives -32761, and with a bound of
    // 32768 that becomes 7.
    qint64 made = last - m_lastPid;
    if (made < 0)
        made += m_pidMax;
    const bool listAll = beforeExit || m_tick == 1 || last < 0 || m_lastPid < 0 || made > MaxNewPerTick
        || m_tick - m_listedAt >= ListEvery;
    if (listAll) {
        scan(beforeExit);
        m_listedAt = m_tick;
        // The full list has just looked for these pids too, so no retry is owed.
        m_pending.clear();
    } else {
        // A pid is given out a moment before its process can be read: one
        // that could not be read is tried once more on the next tick.
        QList<pid_t> pending;
        // A pid that can be read goes into the table, the matches, the recent ones and the turn
        // order together. One that cannot is noted for the next tick, unless this was already its
        // retry: it may have ended or never have been a process.
        const auto lookNew = [&](pid_t pid, bool retry) {
            Seen seen;
            seen.seenTick = m_tick;
            if (look(pid, seen, Look::FirstSight)) {
                m_seen.insert(pid, seen);
                note(pid, seen);
                m_recent << pid;
                m_order << pid;
            } else if (!retry) {
                pending << pid;
            }
        };
        for (const pid_t pid : std::as_const(m_pending)) {
            if (!m_seen.contains(pid))
                lookNew(pid, true);
        }
        qint64 pid = m_lastPid;
        for (qint64 k = 0; k < made; ++k) {
            // Pid 0 is given to no process, so after m_pidMax - 1 the walk goes on with 1.
            if (++pid >= m_pidMax)
                pid = 1;
            lookNew(pid_t(pid), false);
        }
        // The old entries have had their retry above, so the new list replaces them.
        m_pending = std::move(pending);
    }
    // `last` was read before the list or the walk, so a pid given out meanwhile falls to the next
    // tick and is not missed.
    m_lastPid = last;
    if (!beforeExit) {
        QList<pid_t> again;
        for (const pid_t pid : std::as_const(m_recent)) {
            // Those first seen on this tick have just been read; a second look is worth it only
            // after some time.
            if (m_seen.value(pid).seenTick < m_tick)
                again << pid;
        }
        // The remainder keeps the index valid when the list has shrunk: count 12 with 5 pids gives
        // index 2. A pid that has ended since is skipped below.
        if (!m_order.isEmpty() && m_tick % RecheckEvery == 0)
            again << m_order[(m_recheckAt++) % m_order.size()];
        for (const pid_t pid : again) {
            auto seen = m_seen.find(pid);
            if (seen == m_seen.end())
                continue;
            // For a newcomer this is the look that reads the executable and script, so a match by
            // either can first show here.
            if (look(pid, *seen)) {
                note(pid, *seen);
            } else {
                m_seen.erase(seen);
                m_matching.removeOne(pid);
            }
        }
        // The older ones have just had their second look; those of this tick stay for the next
        // one.
        m_recent.removeIf([this](pid_t pid) { return !m_seen.contains(pid) || m_seen[pid].seenTick < m_tick; });
    }

    // Only the processes that matched when last read are read again: a
    // match from an earlier look must still be there.
    const QList<pid_t> matching = m_matching;
    // The loop runs over a copy, since note() and removeOne() change m_matching on the way.
    for (const pid_t pid : matching) {
        const auto it = m_seen.find(pid);
        if (it == m_seen.end() || !look(pid, *it)) {
            if (it != m_seen.end())
                m_seen.erase(it);
            m_matching.removeOne(pid);
            continue;
        }
        note(pid, *it);
        if (it->match >= 0) {
            // Remembered so that the next probe can answer from this process alone, without
            // reading the pids made since.
            m_busyPid = pid;
            return {true, QStringLiteral("process %1 (pid %2) runs").arg(shown(m_names[it->match])).arg(pid),
                    shown(m_names[it->match])};
        }
    }
    return {false, m_freeWhy, m_namesShown};
}

// --- network traffic --------------------------------------------------------

NetworkCheck::NetworkCheck(QByteArray interface, qint64 bytesPerSecond, qint64 holdSeconds, MonotonicClock clock,
                           QString netDev)
    : m_interface(std::move(interface)), m_limit(bytesPerSecond), m_holdMs(holdSeconds * 1000),
      m_clock(std::move(clock)), m_netDev(QFile::encodeName(netDev)), m_shownName(QString::fromLocal8Bit(m_interface))
{
    // A first reading at construction gives the first probe something to compare with. If the
    // interface is not there yet, that probe has no rate.
    m_lastBytes = counters();
    m_lastAtMs = m_clock();
    m_quietSinceMs = m_lastAtMs;
}

NetworkCheck::~NetworkCheck()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<quint64> NetworkCheck::counters()
{
    // One open for the run; each read starts the table afresh.
    if (m_fd < 0)
        m_fd = ::open(m_netDev.constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return std::nullopt;
    char buffer[16384];
    ssize_t size = 0;
    while (size_t(size) < sizeof buffer) {
        const size_t room = sizeof buffer - size_t(size);
        const ssize_t n = ::pread(m_fd, buffer + size, room, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += n;
        if (size_t(n) < room) // the table comes whole in one read that leaves room
            break;
    }
    // "  eth0: rx_bytes rx_packets … (8 fields) tx_bytes …", read in place.
    const char *line = buffer;
    const char *const end = buffer + size;
    while (line < end) {
        const char *eol = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
        if (!eol)
            eol = end;
        const char *colon = static_cast<const char *>(std::memchr(line, ':', size_t(eol - line)));
        // The two heading lines of the table have no colon and drop out here. The name is compared
        // whole, so "eth1" does not take the line of "eth10".
        if (colon && QByteArrayView(line, colon - line).trimmed() == m_interface) {
            quint64 fields[9] = {};
            const char *at = colon + 1;
            for (quint64 &field : fields) {
                while (at < eol && (*at == ' ' || *at == '\t'))
                    ++at;
                const auto [next, error] = std::from_chars(at, eol, field);
                // A number has to end at a blank or at the end of the line. Otherwise, or if it is
                // missing or too large, the line gives no counters and probe() reports the
                // interface as not found.
                if (error != std::errc() || (next < eol && *next != ' ' && *next != '\t'))
                    return std::nullopt;
                at = next;
            }
            // Field 0 holds the bytes received; field 8, the first after the eight receive fields,
            // those sent. "eth0: 1000 9 0 0 0 0 0 0 500" gives 1500.
            return fields[0] + fields[8];
        }
        line = eol + 1;
    }
    return std::nullopt;
}

CheckState NetworkCheck::probe(bool)
{
    const QString &name = m_shownName;
    const std::optional<quint64> bytes = counters();
    const qint64 atMs = m_clock();
    if (!bytes) {
        // Without the interface the hold ends at once, and when it comes back the first reading is
        // only a new base.
        m_lastBytes.reset();
        m_busyUntilMs.reset();
        return {false, QStringLiteral("network %1 not found").arg(name), name};
    }
    const qint64 elapsedMs = atMs - m_lastAtMs;
    // Stays empty when there is no base, when the counters went back or when no time has passed,
    // which also rules out a division by zero. 3000 bytes in 2000 ms give 3000 * 1000 / 2000 =
    // 1500 B/s.
    std::optional<qint64> rate;
    // Counters that went back (the interface was made anew) start afresh.
    if (m_lastBytes && *bytes >= *m_lastBytes && elapsedMs > 0)
        rate = qint64((*bytes - *m_lastBytes) * 1000 / quint64(elapsedMs));
    // If no time has passed, the old base is kept, so that the bytes come into the rate of the
    // next probe.
    if (!m_lastBytes || elapsedMs > 0) {
        m_lastBytes = bytes;
        m_lastAtMs = atMs;
    }
    // A rate equal to the limit counts as quiet. Each rate above it starts the hold anew from this
    // moment.
    if (rate && *rate > m_limit) {
        m_busyUntilMs = atMs + m_holdMs;
        m_quietSinceMs = atMs;
        return {true, QStringLiteral("network %1 %2 B/s").arg(name).arg(*rate),
                QStringLiteral("%1 %2 B/s").arg(name).arg(*rate)};
    }
    const QString now = rate ? QStringLiteral("%1 B/s").arg(*rate) : QStringLiteral("no rate yet");
    // With a hold of 30 s and the last traffic at 10 s, a probe at 25 s is still busy, quiet for
    // 15 s; at 40 s the hold is over and the answer is free.
    if (m_busyUntilMs && atMs < *m_busyUntilMs)
        return {true,
                QStringLiteral("network %1 %2, quiet for %3 s of %4 s held")
                    .arg(name, now, seconds(atMs - m_quietSinceMs), seconds(m_holdMs)),
                QStringLiteral("%1 %2").arg(name, now)};
    return {false, QStringLiteral("network %1 %2 for %3 s").arg(name, now, seconds(atMs - m_quietSinceMs)),
            QStringLiteral("%1 %2").arg(name, now)};
}

// --- the port ---------------------------------------------------------------

void PortCheck::take(const PortProbe &probe)
{
    // Anything but a free port counts as busy, so one that cannot be used holds the job as well,
    // with its reason in brackets.
    if (probe.isFree())
        m_state = {false, QStringLiteral("port %1 free").arg(m_portName), m_portName};
    else
        m_state = {true, QStringLiteral("port %1 %2%3")
                             .arg(m_portName,
                                  probe.state == PortProbe::State::InUse ? QStringLiteral("in use")
                                                                         : QStringLiteral("unusable"),
                                  probe.reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(probe.reason)),
                   m_portName};
}

// --- all together -----------------------------------------------------------

JobWatch::JobWatch(const JobWatchSettings &settings, const QString &portName, Log log)
    : JobWatch(settings, portName, std::move(log), Options{::geteuid()})
{
}

JobWatch::JobWatch(const JobWatchSettings &settings, const QString &portName, Log log, Options options)
    : m_log(std::move(log)), m_portName(portName)
{
    if (settings.watchesPort()) {
        auto port = std::make_unique<PortCheck>(portName);
        // The plain pointer stays valid while m_checks owns the object: the vector moves its
        // unique_ptrs, not the checks themselves.
        m_port = port.get();
        m_checks.push_back(std::move(port));
    }
    if (settings.watchesProgram()) {
        auto program = std::make_unique<ProgramCheck>();
        m_program = program.get();
        m_checks.push_back(std::move(program));
        m_shownName = QCoreApplication::translate("tovanel::JobWatch", "プログラム");
    }
    if (settings.watchesProcesses()) {
        const QList<QByteArray> names = settings.processNames();
        // Run as root, the check takes in the processes of other users too; otherwise it keeps to
        // those of the given uid.
        m_checks.push_back(std::make_unique<ProcessCheck>(names, options.uid, options.uid == 0, options.procRoot));
        if (m_shownName.isEmpty())
            m_shownName = cp932::decode(names.constFirst());
    }
    if (settings.watchesNetwork()) {
        // The interface name is turned from CP932 into the locale's bytes, in which NetworkCheck
        // compares it with the table.
        const QByteArray name = QFile::encodeName(cp932::decode(settings.networkInterface()));
        m_checks.push_back(std::make_unique<NetworkCheck>(name, settings.NetworkBytes, settings.NetworkHold,
                                                          options.clock, options.netDev));
        m_shownName = QString::fromLocal8Bit(name);
    }
    // The assignments above overwrite one another, so the name shown is that of the port, else the
    // network, else the program, else the first process name.
    if (m_port)
        m_shownName = portName;
    // Both lists share the index of m_checks, so they are sized after the last check is added.
    m_last.resize(m_checks.size());
    m_states.resize(m_checks.size());
}

void JobWatch::aboutToLaunch()
{
    if (m_program)
        m_program->aboutToLaunch();
}

void JobWatch::launched(const LaunchResult &launch)
{
    if (m_program)
        m_program->launched(launch);
}

bool JobWatch::busy(const PortProbe *port, bool beforeExit)
{
    // Without a new port result nothing is handed over on this tick.
    if (m_port && port)
        m_port->take(*port);
    bool any = false;
    // Every check is asked on every tick, so that each one's change is logged
    // when it happens.
    for (size_t i = 0; i < m_checks.size(); ++i) {
        // The probe runs before `any` is looked at, so an earlier busy check does not keep a later
        // one from being asked. The state is kept in m_states along with its reason.
        const CheckState &state = m_states[i] = m_checks[i]->probe(beforeExit);
        any = any || state.busy;
        // Only a change between busy and free is logged, with the reason of that moment; a reason
        // that changes alone, such as a new rate, is not.
        if (m_last[i] != state.busy) {
            m_last[i] = state.busy;
            if (m_log)
                m_log((state.busy ? QStringLiteral("busy: ") : QStringLiteral("free: ")) + state.why);
        }
    }
    return any;
}

QString JobWatch::description() const
{
    QStringList parts;
    for (const auto &check : m_checks) {
        // Processes and network are told by their type, as their names are needed, and the port by
        // its pointer. What is left gives its kind, so a watch may read "port COM1, program,
        // process dial".
        if (auto *process = dynamic_cast<const ProcessCheck *>(check.get())) {
            QStringList names;
            for (const QByteArray &name : process->names())
                names << shown(name);
            parts << QStringLiteral("process %1%2").arg(names.join(QLatin1Char(',')),
                                                         process->anyUser() ? QStringLiteral(" (any user's: run as root)")
                                                                            : QString());
        } else if (auto *network = dynamic_cast<const NetworkCheck *>(check.get())) {
            parts << QStringLiteral("network %1").arg(QString::fromLocal8Bit(network->interface()));
        } else if (check.get() == m_port) {
            parts << QStringLiteral("port %1").arg(m_portName);
        } else {
            parts << check->kind();
        }
    }
    return parts.join(QStringLiteral(", "));
}

QString JobWatch::shownName() const
{
    return m_shownName;
}

} // namespace tovanel

/*
 * Tells whether the launched program, or something it left behind, still runs, by looking at this
 * process's own children. aboutToLaunch() has to run right before the launch, to note the children
 * that do not belong to the job, and launched() after it, to hand over the result. From then on
 * probe() reaps what has ended, asks after the child it named last, and when that one is gone
 * looks for another child to name in its place.
 */
#include "program_check.h"

#include "proc_files.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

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

using proc::StatLine;

namespace {

QString shown(const QByteArray &localBytes)
{
    return QString::fromLocal8Bit(localBytes);
}

} // namespace

ProgramCheck::ProgramCheck()
{
    m_subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

QList<ProgramCheck::Child> ProgramCheck::children() const
{
    QList<Child> living;
    // The kernel lists a child under the thread that forked it, so the lists of the single threads
    // have to be put together.
    for (const pid_t task : m_proc.numbered("self/task")) {
        char path[64];
        std::snprintf(path, sizeof path, "self/task/%d/children", int(task));
        // One page of it holds some 500 children: a job that leaves more
        // orphans than that to us is read to the end.
        for (const QByteArray &word : m_proc.readAll(path).split(' ')) {
            bool ok = false;
            const pid_t pid = pid_t(word.trimmed().toInt(&ok));
            if (!ok || pid <= 0)
                continue;
            const std::optional<StatLine> line = m_proc.statOf(pid);
            if (line && line->state != 'Z' && line->state != 'X')
                living.append({pid, line->comm});
        }
    }
    return living;
}

bool ProgramCheck::reapZombies()
{
    // Only children that have ended are taken, one by one, by their pid.
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child in place, so its pid is known before waitpid() takes it.
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return false; // no child at all
        if (info.si_pid == 0)
            return true; // children, none of them ended
        if (::waitpid(info.si_pid, nullptr, WNOHANG) <= 0)
            return true;
        // Once reaped, the pid may be given to a stranger, so it must not be asked after again.
        if (info.si_pid == m_shown)
            m_shown = 0;
    }
}

void ProgramCheck::aboutToLaunch()
{
    reapZombies();
    m_foreign.clear();
    for (const Child &child : children())
        m_foreign.insert(child.pid);
}

void ProgramCheck::launched(const LaunchResult &launch)
{
    m_launched = true;
    m_launch = launch;
    if (launch.started && launch.pid > 0) {
        // The new program may have been given the pid of a child noted before and ended since;
        // left in the set, it would be passed over.
        m_foreign.remove(pid_t(launch.pid));
        m_shown = pid_t(launch.pid);
        m_shownName = launch.program.section(QLatin1Char('/'), -1);
    }
}

QString ProgramCheck::runsWhy() const
{
    // Joined piece by piece, so that a percent sign in the program's name stays as it is.
    return QStringLiteral("program ") + m_shownName + QStringLiteral(" (pid ") + QString::number(m_shown)
        + QStringLiteral(") runs");
}

CheckState ProgramCheck::probe(bool)
{
    if (!m_launched)
        return {false, QStringLiteral("program not launched yet"), {}};
    if (!m_launch->started)
        return {false, QStringLiteral("program %1 could not be started").arg(m_launch->program),
                m_launch->program.section(QLatin1Char('/'), -1)};

    const bool anyChild = reapZombies();
    // A child of ours keeps its pid until we reap it: while it is there, it runs.
    if (anyChild && m_shown > 0 && ::kill(m_shown, 0) == 0)
        return {true, runsWhy(), m_shownName};

    if (anyChild) {
        for (const Child &child : children()) {
            if (m_foreign.contains(child.pid))
                continue;
            m_shown = child.pid;
            m_shownName = shown(child.comm);
            return {true, runsWhy(), m_shownName};
        }
    }
    m_shown = 0;
    return {false, QStringLiteral("program %1 and all it started have ended").arg(m_launch->program),
            m_launch->program.section(QLatin1Char('/'), -1)};
}

} // namespace tovanel

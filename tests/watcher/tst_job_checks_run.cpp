// Whole runs of the built watcher whose [Watch] section watches the job
// rather than the line: a launched script whose child outlives it and
// double-forks a grandchild, a process or a script by name that the test
// starts, and traffic on the loopback interface. A mock logind on a private bus takes
// the power-off; the time window is the whole day. The window shows on the
// offscreen platform.

#include "mock_logind.h"
#include "offscreen_watcher.h"
#include "wait_for.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <unistd.h>

using testsupport::MockLogind;
using testsupport::waitFor;

namespace {

constexpr int Idle = 5;
constexpr int Quit = 2;

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool alive(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

qint64 parentOf(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

using Run = testsupport::OffscreenWatcher;

/// The settings of a run that launches `file` and watches what `watch` (a
/// [Watch] section) says, on no port that exists.
QByteArray settings(const QString &file, const QByteArray &watch)
{
    return testsupport::wholeDaySettings(file, Idle, Quit, QStringLiteral("/nonexistent/tovanel-tty")) + watch;
}

/// Waits until `run` has been monitoring for `ticks` ticks, by the clock:
/// ticks only ever come later, never sooner.
void monitorFor(const Run &run, int ticks)
{
    const qint64 until = (1 + Idle + ticks) * 1000;
    QTest::qWait(int(qMax<qint64>(0, until - run.elapsed())));
}

} // namespace

class TestJobChecksRun : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_logind = std::make_unique<MockLogind>();
        QVERIFY2(m_logind->start(), qPrintable(m_logind->errorString()));
        TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(*m_logind);
    }
    void cleanup() { m_logind.reset(); }

    void programAndWhatItLeftBehind();
    void programGoesOnWhenTheWatcherEnds();
    void namedProcess_data();
    void namedProcess();
    void trafficWithAStall();

private:
    /// Waits for the power-off and gives the milliseconds from `since` to it.
    qint64 powerOffAfter(const QElapsedTimer &since)
    {
        if (!waitFor([&] { return !m_logind->powerOffCalls().isEmpty(); }))
            return -1;
        return since.elapsed();
    }

    std::unique_ptr<MockLogind> m_logind;
};

namespace {

/// The job: the script ends at once; its child waits for "child-go" and has
/// double-forked a grandchild that waits for "grand-go".
bool writeJob(const Run &run)
{
    return writeFile(run.path(QStringLiteral("job.sh")),
                     "sh -c '( sh -c \"echo \\$\\$ > grand.pid; while [ ! -e grand-go ]; do sleep 0.05; done\" & ); "
                     "echo $$ > child.pid; while [ ! -e child-go ]; do sleep 0.05; done' &\n"
                     "echo $$ > script.pid\nexit 0\n");
}

/// The pids the job's processes noted.
struct JobPids {
    qint64 script = 0;
    qint64 child = 0;
    qint64 grandchild = 0;
};

/// Writes the job, starts `run` over it with the [Watch] section `watch` and
/// waits until each of the job's processes has noted its pid.
bool launchJob(Run &run, const QByteArray &watch, JobPids *pids)
{
    if (!writeJob(run) || !run.start(settings(QStringLiteral("/bin/sh job.sh"), watch)))
        return false;
    const auto pidIn = [&](const char *name) {
        return readFile(run.path(QLatin1String(name))).trimmed().toLongLong();
    };
    if (!waitFor([&] { return pidIn("script.pid") > 0 && pidIn("child.pid") > 0 && pidIn("grand.pid") > 0; }))
        return false;
    *pids = {pidIn("script.pid"), pidIn("child.pid"), pidIn("grand.pid")};
    return true;
}

/// Lets the job's processes end, as the watcher never ends them, before
/// their directory goes: they would wait for their files for ever.
void endJob(const Run &run)
{
    writeFile(run.path(QStringLiteral("child-go")), "");
    writeFile(run.path(QStringLiteral("grand-go")), "");
    for (const char *name : {"child.pid", "grand.pid"}) {
        const qint64 pid = readFile(run.path(QLatin1String(name))).trimmed().toLongLong();
        if (pid > 0 && !waitFor([&] { return !alive(pid); }, 5000))
            ::kill(pid_t(pid), SIGKILL);
    }
}

} // namespace

void TestJobChecksRun::programAndWhatItLeftBehind()
{
    Run run(QStringLiteral(TOVANEL_WATCHER), m_logind->environment());
    const auto release = qScopeGuard([&] { endJob(run); });
    JobPids job;
    QVERIFY(launchJob(run, "[Watch]\r\nPort=0\r\nProgram=1\r\n", &job));
    const qint64 script = job.script, child = job.child, grandchild = job.grandchild;
    // The script has ended and been reaped; what it left behind is the watcher's now.
    QVERIFY(waitFor([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(script)); }));
    QCOMPARE(parentOf(grandchild), run.process().processId());

    monitorFor(run, Quit + 3);
    QVERIFY2(m_logind->powerOffCalls().isEmpty(), "power-off while the launched program's child ran");
    QVERIFY(writeFile(run.path(QStringLiteral("child-go")), ""));
    QVERIFY(waitFor([&] { return !alive(child); }));
    QTest::qWait((Quit + 2) * 1000);
    QVERIFY2(m_logind->powerOffCalls().isEmpty(), "power-off while the double-forked grandchild ran");

    QVERIFY(writeFile(run.path(QStringLiteral("grand-go")), ""));
    QElapsedTimer released;
    released.start();
    const qint64 after = powerOffAfter(released);
    QVERIFY2(after >= Quit * 1000 - 300, qPrintable(QString::number(after)));
    QVERIFY(run.endsCleanly());
    QCOMPARE(m_logind->powerOffCalls(), QList<bool>{false});
    QVERIFY(!alive(grandchild)); // reaped, not left as a zombie of the watcher
}

void TestJobChecksRun::programGoesOnWhenTheWatcherEnds()
{
    Run run(QStringLiteral(TOVANEL_WATCHER), m_logind->environment());
    const auto release = qScopeGuard([&] { endJob(run); });
    JobPids job;
    QVERIFY(launchJob(run, "[Watch]\r\nProgram=1\r\nPort=0\r\n", &job));
    const qint64 child = job.child, grandchild = job.grandchild;

    run.process().terminate(); // as at logout
    QVERIFY(run.endsCleanly());
    QTest::qWait(300);
    QVERIFY2(alive(child) && alive(grandchild), "what the watcher launched ended with it");
    QVERIFY(m_logind->powerOffCalls().isEmpty());
}

// A job found by name: a copy of sleep by its executable, a script named
// longer than comm holds (by its #! line, by sh), and a name that comes after
// the first 255 bytes of the list.
void TestJobChecksRun::namedProcess_data()
{
    QTest::addColumn<QString>("job");           // the file the test makes in the run's folder
    QTest::addColumn<QString>("program");       // what it starts; empty: the job itself
    QTest::addColumn<QByteArray>("process");    // the value of Process=

    const QString script = QStringLiteral("tovverylongscriptname_backup.sh");
    QTest::newRow("an executable") << "tovjobproc" << QString() << QByteArray("nothing-such, tovjobproc");
    QTest::newRow("a long-named script by its #! line") << script << QString() << script.toLatin1();
    QTest::newRow("a long-named script run by sh") << script << "/bin/sh" << script.toLatin1();
    QByteArray many;
    for (int i = 1; i <= 26; ++i)
        many += "backup-step" + QByteArray::number(i) + ',';
    QTest::newRow("a name past 255 bytes of others") << "tovjobproc" << QString() << many + "tovjobproc";
}

void TestJobChecksRun::namedProcess()
{
    QFETCH(QString, job);
    QFETCH(QString, program);
    QFETCH(QByteArray, process);

    Run run(QStringLiteral(TOVANEL_WATCHER), m_logind->environment());
    const QString path = run.path(job);
    const bool copy = !job.endsWith(QLatin1String(".sh"));
    if (copy) {
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), path));
    } else {
        // A script that waits in its own process, as a backup script does.
        QVERIFY(writeFile(path, "#!/bin/sh\nwhile :; do sleep 0.05; done\n"));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QProcess jobProcess;
    jobProcess.setWorkingDirectory(run.path(QString()));
    if (program.isEmpty())
        jobProcess.start(path, copy ? QStringList{QStringLiteral("600")} : QStringList());
    else
        jobProcess.start(program, {job});
    QVERIFY(jobProcess.waitForStarted());
    const auto end = qScopeGuard([&] {
        jobProcess.kill();
        jobProcess.waitForFinished();
    });

    QVERIFY(run.start(settings(QStringLiteral("/bin/true"), "[Watch]\r\nPort=0\r\nProcess=" + process + "\r\n")));
    monitorFor(run, Quit + 3);
    QVERIFY2(m_logind->powerOffCalls().isEmpty(), "power-off while the named process ran");

    jobProcess.kill();
    QVERIFY(jobProcess.waitForFinished());
    QElapsedTimer ended;
    ended.start();
    const qint64 after = powerOffAfter(ended);
    QVERIFY2(after >= Quit * 1000 - 300, qPrintable(QString::number(after)));
    QVERIFY(run.endsCleanly());
}

void TestJobChecksRun::trafficWithAStall()
{
    constexpr int Hold = 3;
    Run run(QStringLiteral(TOVANEL_WATCHER), m_logind->environment());
    // About 4 MB/s through the loopback, far above what else moves there, as
    // long as "flow" exists; nothing while "stall" exists.
    const QString sender = QStringLiteral(R"(
import os, socket, time
server = socket.socket(); server.bind(("127.0.0.1", 0)); server.listen(1)
client = socket.create_connection(server.getsockname()); peer, _ = server.accept()
data = b"x" * 65536
while os.path.exists("flow"):
    if not os.path.exists("stall"):
        client.sendall(data); peer.recv(1 << 20)
    time.sleep(0.03)
)");
    QVERIFY(writeFile(run.path(QStringLiteral("flow")), ""));
    QProcess traffic;
    traffic.setWorkingDirectory(run.path(QString()));
    traffic.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), sender});
    QVERIFY(traffic.waitForStarted());
    const auto end = qScopeGuard([&] {
        QFile::remove(run.path(QStringLiteral("flow")));
        if (!traffic.waitForFinished(5000))
            traffic.kill();
        traffic.waitForFinished();
    });

    QVERIFY(run.start(settings(QStringLiteral("/bin/true"), "[Watch]\r\nPort=0\r\nNetwork=lo\r\nNetworkBytes=500000\r\nNetworkHold="
                                                                 + QByteArray::number(Hold) + "\r\n")));
    monitorFor(run, Quit + 2);
    QVERIFY2(m_logind->powerOffCalls().isEmpty(), "power-off while traffic flowed");

    // A stall shorter than the hold: still busy, then traffic again.
    QVERIFY(writeFile(run.path(QStringLiteral("stall")), ""));
    QTest::qWait(1500);
    QFile::remove(run.path(QStringLiteral("stall")));
    QTest::qWait((Quit + 2) * 1000);
    QVERIFY2(m_logind->powerOffCalls().isEmpty(), "power-off after a stall inside the hold");

    QFile::remove(run.path(QStringLiteral("flow")));
    QVERIFY(traffic.waitForFinished(5000));
    QElapsedTimer stopped;
    stopped.start();
    const qint64 after = powerOffAfter(stopped);
    QVERIFY2(after >= (Hold + Quit) * 1000 - 1300, qPrintable(QString::number(after)));
    QVERIFY(run.endsCleanly());
}

QTEST_GUILESS_MAIN(TestJobChecksRun)
#include "tst_job_checks_run.moc"

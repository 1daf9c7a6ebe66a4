// The checks of the job over real processes and a counters file: a launched
// script whose child outlives it and double-forks a grandchild, processes by
// name, and traffic with its hold.

#include "cp932.h"
#include "job_checks.h"
#include "program_check.h"
#include "process_check.h"
#include "network_check.h"
#include "linux_services.h"
#include "wait_for.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using tovanel::JobChecks;
using tovanel::JobCheckSettings;
using tovanel::NetworkCheck;
using tovanel::ProcessCheck;
using tovanel::ProgramCheck;

namespace {

template <typename Predicate>
bool waitFor(Predicate predicate, int timeoutMs = 20000)
{
    return testsupport::waitFor(predicate, timeoutMs, 20);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

/// A /proc/net/dev with one interface "tst0" whose counters the test sets.
QByteArray netDev(quint64 rx, quint64 tx)
{
    return "Inter-|   Receive                                                |  Transmit\n"
           " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
           "    lo: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n"
           "  tst0: "
        + QByteArray::number(rx) + " 10 0 0 0 0 0 0 " + QByteArray::number(tx) + " 10 0 0 0 0 0 0\n";
}

} // namespace

class TestJobChecks : public QObject {
    Q_OBJECT

private slots:
    void programWithChildAndGrandchild();
    void programThatCouldNotStart();
    void processByName_data();
    void processByName();
    void scriptByName_data();
    void scriptByName();
    void processThatBecomesTheNamedOneLate();
    void processNotReadableWhenItsPidIsGivenOut();
    void networkRateAndHold();
    void networkMissingInterface();
    void networkFarDownALongTable();
    void logsChangesOnly();
    void jobIsAListOfChecks_data();
    void jobIsAListOfChecks();
    void portAnswersWithTheTicksProbe();
};

void TestJobChecks::programWithChildAndGrandchild()
{
    QTemporaryDir dir;
    // The script ends at once; its child waits for "child-go" and, before
    // that, double-forks a grandchild that waits for "grand-go".
    const QString script = dir.filePath("job.sh");
    QVERIFY(writeFile(script, QStringLiteral(
        "cd '%1'\n"
        "sh -c '( sh -c \"echo $$ > grand.pid; while [ ! -e grand-go ]; do sleep 0.05; done\" & ); "
        "echo $$ > child.pid; while [ ! -e child-go ]; do sleep 0.05; done' &\n"
        "exit 0\n").arg(dir.path()).toLocal8Bit()));

    // A child this process had before the launch is not the job's.
    QProcess foreign;
    foreign.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(foreign.waitForStarted());

    ProgramCheck check;
    QVERIFY(check.subreaper());
    // Whatever happens, the job's processes end with the test.
    const auto release = qScopeGuard([&] {
        writeFile(dir.filePath("child-go"), "");
        writeFile(dir.filePath("grand-go"), "");
        for (const char *name : {"child.pid", "grand.pid"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            const pid_t pid = file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
            if (pid > 0 && !waitFor([&] { check.probe(false); return ::kill(pid, 0) != 0; }, 5000))
                ::kill(pid, SIGKILL);
        }
    });
    QVERIFY(!check.probe(false).busy); // nothing launched yet
    check.aboutToLaunch();
    tovanel::LinuxSystemServices services;
    const tovanel::LaunchResult launch = services.LaunchProgram(QFile::encodeName("/bin/sh " + script));
    QVERIFY(launch.started);
    check.launched(launch);

    QVERIFY(waitFor([&] { return QFile::exists(dir.filePath("grand.pid")) && QFile::exists(dir.filePath("child.pid")); }));
    // The script ends; its zombie, reparented here, is reaped by the probe.
    QVERIFY(waitFor([&] { return check.probe(false).busy && ::kill(pid_t(launch.pid), 0) != 0; }));
    QVERIFY2(check.probe(false).busy, qPrintable(check.probe(false).why));

    QVERIFY(writeFile(dir.filePath("child-go"), ""));
    QTest::qWait(300);
    QVERIFY2(check.probe(false).busy, "the grandchild still runs");

    QVERIFY(writeFile(dir.filePath("grand-go"), ""));
    QVERIFY(waitFor([&] { return !check.probe(false).busy; }));
    QVERIFY(check.probe(true).why.contains(QLatin1String("have ended")));

    // The foreign child is still there, and nobody reaped it behind QProcess's back.
    QCOMPARE(foreign.state(), QProcess::Running);
    foreign.kill();
    QVERIFY(foreign.waitForFinished());
}

void TestJobChecks::programThatCouldNotStart()
{
    ProgramCheck check;
    check.aboutToLaunch();
    tovanel::LinuxSystemServices services;
    const tovanel::LaunchResult launch = services.LaunchProgram("/nonexistent/tovanel-no-such-program");
    QVERIFY(!launch.started);
    check.launched(launch);
    const tovanel::CheckState state = check.probe(true);
    QVERIFY(!state.busy);
    QVERIFY(state.why.contains(QLatin1String("could not be started")));
}

void TestJobChecks::processByName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("watched");
    QTest::addColumn<bool>("ownUid");
    QTest::addColumn<bool>("busy");

    QTest::newRow("comm") << "tovsleep" << QByteArray("tovsleep") << true << true;
    QTest::newRow("a name longer than comm holds, by the executable")
        << "tovanel-long-sleeper-name" << QByteArray("tovanel-long-sleeper-name") << true << true;
    QTest::newRow("a prefix is not the name") << "tovsleep" << QByteArray("tovsl") << true << false;
    QTest::newRow("another user's process") << "tovsleep" << QByteArray("tovsleep") << false << false;
}

void TestJobChecks::processByName()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, watched);
    QFETCH(bool, ownUid);
    QFETCH(bool, busy);

    QTemporaryDir dir;
    const QString program = dir.filePath(fileName);
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    // Another user's watcher: none of this test's processes are its own.
    const uid_t uid = ownUid ? ::geteuid() : ::geteuid() + 4242;
    ProcessCheck check({watched, "tovanel-nothing"}, uid, false);
    QVERIFY(!check.probe(false).busy);

    QProcess sleeper;
    sleeper.start(program, {QStringLiteral("60")});
    QVERIFY(sleeper.waitForStarted());
    QVERIFY(waitFor([&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(sleeper.processId())) == program; }));
    // A process found by its executable's name is known from its second look.
    check.probe(false);
    const tovanel::CheckState state = check.probe(false);
    QCOMPARE(state.busy, busy);
    if (busy)
        QVERIFY2(state.why.contains(QString::number(sleeper.processId())), qPrintable(state.why));

    sleeper.kill();
    QVERIFY(sleeper.waitForFinished());
    QVERIFY(!check.probe(false).busy);
}

// A script by its own name however it was started: by its #! line, where
// comm holds its name's first 15 bytes and the executable is the
// interpreter, or with the interpreter named before it.
void TestJobChecks::scriptByName_data()
{
    QTest::addColumn<QString>("script");        // the script's file name
    QTest::addColumn<QString>("program");       // empty: the script itself, through its #! line
    QTest::addColumn<QStringList>("arguments"); // "%s" stands for the script's path
    QTest::addColumn<QString>("workingDir");    // below the script's folder
    QTest::addColumn<QString>("watched");
    QTest::addColumn<int>("by"); // ProcessCheck::By, or -1: no match

    // Not the name tst_job_checks_run starts its job under: the two may run
    // at the same time.
    const QString name = QStringLiteral("tovjobwatch-longscript_backup.sh");
    const int commStart = int(ProcessCheck::By::CommStart), script = int(ProcessCheck::By::Script);
    QTest::newRow("#! line: the first 15 bytes in comm") << name << QString() << QStringList() << "." << name << commStart;
    QTest::newRow("#! line: comm cut inside a character")
        << QStringLiteral("aバックアップ夜間.sh") << QString() << QStringList() << "." << QStringLiteral("aバックアップ夜間.sh")
        << commStart;
    QTest::newRow("sh and a name relative to its folder") << name << "/bin/sh" << QStringList{name} << "." << name << script;
    QTest::newRow("bash, an option, an absolute path")
        << name << "/bin/bash" << QStringList{"-e", "%s"} << "." << name << script;
    QTest::newRow("python3 with a version in its executable's name")
        << QStringLiteral("tovnightly.py") << "/usr/bin/python3" << QStringList{"-u", "%s"} << "." << "tovnightly.py"
        << script;
    QTest::newRow("a longer name than the script's")
        << name << "/bin/sh" << QStringList{name} << "." << (name + QStringLiteral(".old")) << -1;
    QTest::newRow("an argument that names no file where the process runs")
        << name << "/bin/sh" << QStringList{"-c", "while :; do sleep 0.05; done", name} << "elsewhere" << name << -1;
    QTest::newRow("the file argument of a program that is no interpreter")
        << name << "/usr/bin/tail" << QStringList{"-f", "%s"} << "." << name << -1;
}

void TestJobChecks::scriptByName()
{
    QFETCH(QString, script);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, workingDir);
    QFETCH(QString, watched);
    QFETCH(int, by);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
    const QString path = dir.filePath(script);
    const bool python = script.endsWith(QLatin1String(".py"));
    QVERIFY(writeFile(path, python ? QByteArray("import time\nwhile True: time.sleep(0.05)\n")
                                   : QByteArray("#!/bin/sh\nwhile :; do sleep 0.05; done\n")));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const std::optional<QByteArray> name = tovanel::cp932::encode(watched);
    QVERIFY(name);
    ProcessCheck check({"tovanel-nothing", *name}, ::geteuid(), false);
    QVERIFY(!check.probe(false).busy);

    QProcess job;
    job.setWorkingDirectory(dir.filePath(workingDir));
    for (QString &argument : arguments)
        argument.replace(QLatin1String("%s"), path);
    job.start(program.isEmpty() ? path : program, arguments);
    QVERIFY(job.waitForStarted());
    const auto end = qScopeGuard([&] {
        job.kill();
        job.waitForFinished();
    });
    const qint64 pid = job.processId();
    // The fork is seen before the exec has happened: wait for the exec.
    QVERIFY(waitFor([&] {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(QFile::encodeName(script));
    }));
    const auto matchOf = [&]() -> std::optional<ProcessCheck::Match> {
        for (const ProcessCheck::Match &match : check.matches()) {
            if (match.pid == pid)
                return match;
        }
        return std::nullopt;
    };

    // Known from the second look on, and on the look before a power-off.
    check.probe(false);
    for (const bool beforeExit : {false, true}) {
        const tovanel::CheckState state = check.probe(beforeExit);
        QVERIFY2(state.busy == (by >= 0), qPrintable(state.why));
        const std::optional<ProcessCheck::Match> match = matchOf();
        QCOMPARE(match.has_value(), by >= 0);
        if (match) {
            QCOMPARE(int(match->by), by);
            QCOMPARE(match->name, QFile::encodeName(watched));
            if (match->by == ProcessCheck::By::Script)
                QVERIFY2(match->script.endsWith(QFile::encodeName(script)), match->script.constData());
        }
    }
}

void TestJobChecks::processThatBecomesTheNamedOneLate()
{
    QTemporaryDir dir;
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), dir.filePath("tovlate")));
    ProcessCheck check({"tovlate"}, ::geteuid(), true);
    QVERIFY(!check.probe(false).busy);

    // A shell that becomes the named program only after several ticks.
    QProcess shell;
    QVERIFY(writeFile(dir.filePath("go"), ""));
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
                                           QStringLiteral("while [ -e '%1' ]; do sleep 0.05; done; exec '%2' 60")
                                               .arg(dir.filePath("go"), dir.filePath("tovlate"))});
    QVERIFY(shell.waitForStarted());
    for (int tick = 0; tick < 4; ++tick)
        QVERIFY(!check.probe(false).busy);
    QFile::remove(dir.filePath("go"));
    QVERIFY(waitFor([&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(shell.processId())).endsWith("tovlate"); }));
    // The deciding look reads every process again.
    QVERIFY(check.probe(true).busy);
    shell.kill();
    QVERIFY(shell.waitForFinished());
}

void TestJobChecks::processNotReadableWhenItsPidIsGivenOut()
{
    // A /proc of the test's own: the kernel has given out pid 101, whose
    // process cannot be read yet (it is still being forked), and then can.
    QTemporaryDir proc;
    const auto lastPid = [&](int pid) {
        return writeFile(proc.filePath("loadavg"), "0.00 0.00 0.00 1/100 " + QByteArray::number(pid) + "\n");
    };
    QVERIFY(lastPid(100));
    ProcessCheck check({"tovjob"}, ::geteuid(), true, proc.path());
    QVERIFY(!check.probe(false).busy); // the first look lists everything
    QVERIFY(lastPid(101));
    QVERIFY(!check.probe(false).busy);
    QVERIFY(QDir(proc.path()).mkdir(QStringLiteral("101")));
    QVERIFY(writeFile(proc.filePath("101/stat"), "101 (tovjob) S 1 101 101 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 4242 0\n"));
    const tovanel::CheckState state = check.probe(false);
    QVERIFY2(state.busy, qPrintable(state.why));
    QVERIFY(QDir(proc.filePath("101")).removeRecursively());
    QVERIFY(!check.probe(false).busy);
}

void TestJobChecks::networkRateAndHold()
{
    QTemporaryDir dir;
    const QString dev = dir.filePath("dev");
    qint64 nowMs = 0;
    QVERIFY(writeFile(dev, netDev(0, 0)));
    NetworkCheck check("tst0", 1000, 3, [&] { return nowMs; }, dev);

    struct Step {
        quint64 total; // bytes counted by now
        bool busy;
        const char *why;   // what a change of it logs
        const char *shown; // what the window shows of it
    };
    // One second a step: quiet, traffic, a stall within the hold, traffic,
    // then quiet for the whole hold.
    const Step steps[] = {
        {500, false, "network tst0 500 B/s for 1 s", "tst0 500 B/s"},
        {3000, true, "network tst0 2500 B/s", "tst0 2500 B/s"},
        {3200, true, "network tst0 200 B/s, quiet for 1 s of 3 s held", "tst0 200 B/s"},
        {3300, true, "network tst0 100 B/s, quiet for 2 s of 3 s held", "tst0 100 B/s"},
        {6000, true, "network tst0 2700 B/s", "tst0 2700 B/s"},
        {6100, true, "network tst0 100 B/s, quiet for 1 s of 3 s held", "tst0 100 B/s"},
        {6200, true, "network tst0 100 B/s, quiet for 2 s of 3 s held", "tst0 100 B/s"},
        {6300, false, "network tst0 100 B/s for 3 s", "tst0 100 B/s"},
        {6400, false, "network tst0 100 B/s for 4 s", "tst0 100 B/s"},
    };
    for (const Step &step : steps) {
        nowMs += 1000;
        QVERIFY(writeFile(dev, netDev(step.total / 2, step.total - step.total / 2)));
        const tovanel::CheckState state = check.probe(false);
        QVERIFY2(state.busy == step.busy, qPrintable(QStringLiteral("at %1 ms: %2").arg(nowMs).arg(state.why)));
        QCOMPARE(state.why, QString::fromLatin1(step.why));
        QCOMPARE(state.shown, QString::fromLatin1(step.shown));
    }
    // Counters that go back (the interface made anew) are a fresh start, not traffic.
    nowMs += 1000;
    QVERIFY(writeFile(dev, netDev(10, 10)));
    const tovanel::CheckState fresh = check.probe(false);
    QVERIFY(!fresh.busy);
    QCOMPARE(fresh.why, QStringLiteral("network tst0 no rate yet for 5 s"));
    QCOMPARE(fresh.shown, QStringLiteral("tst0 no rate yet"));
}

void TestJobChecks::networkMissingInterface()
{
    QTemporaryDir dir;
    const QString dev = dir.filePath("dev");
    QVERIFY(writeFile(dev, netDev(0, 0)));
    NetworkCheck check("eth-none", 0, 30, [] { return qint64(0); }, dev);
    const tovanel::CheckState state = check.probe(false);
    QVERIFY(!state.busy);
    QCOMPARE(state.why, QStringLiteral("network eth-none not found"));
    QCOMPARE(state.shown, QStringLiteral("eth-none"));
}

// A host of many interfaces (containers, bridges) lists the one asked for
// far down the table: it is found there.
void TestJobChecks::networkFarDownALongTable()
{
    QTemporaryDir dir;
    const QString dev = dir.filePath("dev");
    QByteArray others;
    for (int i = 0; i < 400; ++i)
        others += "  veth" + QByteArray::number(i) + ": 123456789 1000 0 0 0 0 0 0 987654321 1000 0 0 0 0 0 0\n";
    qint64 nowMs = 0;
    QVERIFY(writeFile(dev, others + netDev(0, 0)));
    QVERIFY(QFileInfo(dev).size() > 20000); // more than one read of 16 KiB holds
    NetworkCheck check("tst0", 1000, 0, [&] { return nowMs; }, dev);
    QCOMPARE(check.counters(), std::optional<quint64>(0));
    nowMs += 1000;
    QVERIFY(writeFile(dev, others + netDev(4000, 1000)));
    const tovanel::CheckState state = check.probe(false);
    QVERIFY2(state.busy, qPrintable(state.why));
    QCOMPARE(state.shown, QStringLiteral("tst0 5000 B/s"));
}

void TestJobChecks::logsChangesOnly()
{
    QTemporaryDir dir;
    const QString dev = dir.filePath("dev");
    qint64 nowMs = 0;
    quint64 total = 0;
    QVERIFY(writeFile(dev, netDev(0, 0)));
    JobCheckSettings settings;
    settings.Port = false;
    settings.Network = "tst0";
    settings.NetworkBytes = 100;
    settings.NetworkHold = 0;
    QStringList log;
    JobChecks::Options options;
    options.netDev = dev;
    options.clock = [&] { return nowMs; };
    JobChecks watch(settings, QStringLiteral("COM1"), [&](const QString &line) { log << line; }, options);
    QVERIFY(!watch.watchesPort());

    for (const quint64 perSecond : {0, 0, 500, 500, 500, 0, 0}) {
        nowMs += 1000;
        total += perSecond;
        QVERIFY(writeFile(dev, netDev(total, 0)));
        const QList<tovanel::CheckState> states = watch.ask(nullptr, false);
        QCOMPARE(states.size(), 1);
        QCOMPARE(states[0].busy, perSecond > 100);
        // What the window shows of it: the interface and its rate.
        QCOMPARE(states[0].shown, QStringLiteral("tst0 %1 B/s").arg(perSecond));
    }
    QCOMPARE(log.size(), 3);
    QVERIFY2(log[0].startsWith(QLatin1String("free: network tst0")), qPrintable(log[0]));
    QVERIFY2(log[1].startsWith(QLatin1String("busy: network tst0 500 B/s")), qPrintable(log[1]));
    QVERIFY2(log[2].startsWith(QLatin1String("free: network tst0 0 B/s")), qPrintable(log[2]));
}

// Which checks the settings make, each named and described by itself; the
// port alone (also with every check off) when nothing else is on.
void TestJobChecks::jobIsAListOfChecks_data()
{
    QTest::addColumn<JobCheckSettings>("settings");
    QTest::addColumn<uid_t>("uid");
    QTest::addColumn<QStringList>("checks"); // "kind name"
    QTest::addColumn<bool>("portOnly");
    QTest::addColumn<QString>("description");

    const uid_t user = 1000;
    QTest::newRow("no section") << JobCheckSettings{} << user << QStringList{"port COM1"} << true << "port COM1";
    JobCheckSettings off;
    off.Port = false;
    QTest::newRow("every check off") << off << user << QStringList{"port COM1"} << true << "port COM1";
    JobCheckSettings all;
    all.Program = true;
    all.Process = " rsync , borg,rsync";
    all.Network = " tst0 ";
    QTest::newRow("every check") << all << user
                                 << QStringList{"port COM1", "program ", "process rsync", "network tst0"} << false
                                 << "port COM1, program, process rsync,borg, network tst0";
    JobCheckSettings asRoot = all;
    asRoot.Port = false;
    asRoot.Program = false;
    asRoot.Network.clear();
    asRoot.Process = tovanel::cp932::encode(QStringLiteral("夜間,borg")).value();
    QTest::newRow("any user's processes, as root")
        << asRoot << uid_t(0) << QStringList{QStringLiteral("process 夜間")} << false
        << QStringLiteral("process 夜間,borg (any user's: run as root)");
}

void TestJobChecks::jobIsAListOfChecks()
{
    QFETCH(JobCheckSettings, settings);
    QFETCH(uid_t, uid);
    JobChecks::Options options;
    options.uid = uid;
    const JobChecks job(settings, QStringLiteral("COM1"), {}, options);
    QStringList checks;
    for (const tovanel::NamedCheck &check : job.checks())
        checks << check.kind + u' ' + check.name;
    QTEST(checks, "checks");
    QTEST(job.portOnly(), "portOnly");
    QCOMPARE(job.watchesPort(), checks.first().startsWith(QLatin1String("port ")));
    QTEST(job.description(), "description");
}

// The port check answers as the tick's probe of the line found it. Alone it
// logs nothing (the sequence tells the line's changes); beside another check
// it logs its changes as every check does.
void TestJobChecks::portAnswersWithTheTicksProbe()
{
    QTemporaryDir dir;
    const QString dev = dir.filePath("dev");
    QVERIFY(writeFile(dev, netDev(0, 0)));
    JobChecks::Options options;
    options.netDev = dev;
    options.clock = [] { return qint64(0); };
    JobCheckSettings withNetwork;
    withNetwork.Network = "tst0";

    tovanel::PortProbe held;
    held.state = tovanel::PortProbe::State::InUse;
    held.reason = QStringLiteral("held by pid 77");
    tovanel::PortProbe free;
    free.state = tovanel::PortProbe::State::Free;

    for (const bool alone : {true, false}) {
        QStringList log;
        JobChecks job(alone ? JobCheckSettings{} : withNetwork, QStringLiteral("COM1"),
                      [&](const QString &line) { log << line; }, options);
        const QList<tovanel::CheckState> busy = job.ask(&held, false);
        QCOMPARE(busy.size(), alone ? 1 : 2);
        QVERIFY(busy[0].busy);
        QCOMPARE(busy[0].why, QStringLiteral("port COM1 in use (held by pid 77)"));
        QCOMPARE(busy[0].shown, QStringLiteral("COM1"));
        QVERIFY(!job.busy(&free, true));
        const QStringList portLines =
            alone ? QStringList()
                  : QStringList({QStringLiteral("busy: port COM1 in use (held by pid 77)"), QStringLiteral("free: port COM1 free")});
        QCOMPARE(log.filter(QStringLiteral("port")), portLines);
    }
}

QTEST_GUILESS_MAIN(TestJobChecks)
#include "tst_job_checks.moc"

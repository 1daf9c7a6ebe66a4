// The process check's look at the processes made between two ticks: the
// pids given out opened one by one or listed, across the largest pid, and
// the newest tried again; and the reading of /proc in parts, on the
// kernel's /proc and on a tree of the test's own; and the kernel's tables
// of many pages read to their end.

#include "process_check.h"
#include "proc_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using tovanel::ProcessCheck;
using tovanel::proc::ProcFiles;

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

/// A /proc of the test's own, with the pid the kernel gave out last and the
/// processes the test puts there.
class FakeProc {
public:
    explicit FakeProc(int pidMax)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("sys/kernel"));
        writeFile(m_dir.filePath("sys/kernel/pid_max"), QByteArray::number(pidMax) + '\n');
    }
    QString path() const { return m_dir.path(); }
    bool lastPid(int pid) const
    {
        return writeFile(m_dir.filePath("loadavg"), "0.00 0.00 0.00 1/100 " + QByteArray::number(pid) + "\n");
    }
    bool add(int pid, const QByteArray &comm, char state = 'S') const
    {
        const QString dir = QString::number(pid);
        return QDir(m_dir.path()).mkdir(dir) && writeFile(m_dir.filePath(dir + "/comm"), comm + '\n')
            && writeFile(m_dir.filePath(dir + "/stat"), QByteArray::number(pid) + " (" + comm + ") " + state
                                                            + " 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 "
                                                            + QByteArray::number(4000 + pid) + " 0\n");
    }
    bool remove(int pid) const { return QDir(m_dir.filePath(QString::number(pid))).removeRecursively(); }

private:
    QTemporaryDir m_dir;
};

/// Runs `program` with `arguments` to its end.
bool runToEnd(const QString &program, const QStringList &arguments = {})
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit;
}

} // namespace

class TestProcessCheck : public QObject {
    Q_OBJECT

private slots:
    void newProcessesBetweenTicks_data();
    void newProcessesBetweenTicks();
    void onlyTheNewestIsTriedAgain_data();
    void onlyTheNewestIsTriedAgain();
    void zombieAtFirstSight();
    void listedOnTheKernelsProc();
    void partsOfTheKernelsList();
    void tablesOfManyPages();
};

void TestProcessCheck::newProcessesBetweenTicks_data()
{
    QTest::addColumn<int>("pidMax");
    QTest::addColumn<int>("lastBefore");
    QTest::addColumn<int>("lastAfter");
    QTest::addColumn<int>("pid"); // the new process's
    QTest::addColumn<bool>("found");

    // One or two new pids are opened each; more are listed.
    QTest::newRow("opened: the one new pid") << 4096 << 100 << 101 << 101 << true;
    QTest::newRow("opened: the first of two") << 4096 << 100 << 102 << 101 << true;
    QTest::newRow("listed: the first after the last tick's") << 4096 << 100 << 150 << 101 << true;
    QTest::newRow("listed: in between") << 4096 << 100 << 150 << 120 << true;
    QTest::newRow("listed: the newest") << 4096 << 100 << 150 << 150 << true;
    QTest::newRow("opened across the largest pid") << 200 << 199 << 1 << 1 << true;
    QTest::newRow("listed across the largest pid, before it") << 200 << 190 << 10 << 195 << true;
    QTest::newRow("listed across the largest pid, after it") << 200 << 190 << 10 << 5 << true;
}

void TestProcessCheck::newProcessesBetweenTicks()
{
    QFETCH(int, pidMax);
    QFETCH(int, lastBefore);
    QFETCH(int, lastAfter);
    QFETCH(int, pid);
    QFETCH(bool, found);

    const FakeProc proc(pidMax);
    QVERIFY(proc.lastPid(lastBefore));
    ProcessCheck check({"tovjob"}, ::geteuid(), true, proc.path());
    QVERIFY(!check.probe(false).busy); // the first look lists everything
    QVERIFY(proc.add(pid, "tovjob"));
    QVERIFY(proc.lastPid(lastAfter));
    const tovanel::CheckState state = check.probe(false);
    QVERIFY2(state.busy == found, qPrintable(state.why));
    if (found)
        QVERIFY2(state.why.contains(QStringLiteral("pid %1").arg(pid)), qPrintable(state.why));
    // It ends: the next tick is free again.
    QVERIFY(proc.remove(pid));
    QVERIFY(!check.probe(false).busy);
}

void TestProcessCheck::onlyTheNewestIsTriedAgain_data()
{
    QTest::addColumn<int>("lastAfter");
    QTest::addColumn<int>("pid"); // that could not be read when its pid was given out
    QTest::addColumn<bool>("found");

    QTest::newRow("opened, the newest") << 102 << 102 << true;
    QTest::newRow("opened, an older one") << 102 << 101 << false;
    QTest::newRow("listed, the newest") << 150 << 150 << true;
}

void TestProcessCheck::onlyTheNewestIsTriedAgain()
{
    // A pid is given out a moment before its process can be read: only the
    // newest can be in that state, any other that cannot be read has ended.
    QFETCH(int, lastAfter);
    QFETCH(int, pid);
    QFETCH(bool, found);

    const FakeProc proc(4096);
    QVERIFY(proc.lastPid(100));
    ProcessCheck check({"tovjob"}, ::geteuid(), true, proc.path());
    QVERIFY(!check.probe(false).busy);
    QVERIFY(proc.lastPid(lastAfter));
    QVERIFY(!check.probe(false).busy);
    // Its process can be read now; no pid was given out since.
    QVERIFY(proc.add(pid, "tovjob"));
    const tovanel::CheckState state = check.probe(false);
    QVERIFY2(state.busy == found, qPrintable(state.why));
    // The deciding look reads everything anew and finds it either way.
    QVERIFY(check.probe(true).busy);
}

void TestProcessCheck::zombieAtFirstSight()
{
    // Its name matches, but it has ended and waits to be reaped.
    const FakeProc proc(4096);
    QVERIFY(proc.lastPid(100));
    ProcessCheck check({"tovjob"}, ::geteuid(), true, proc.path());
    QVERIFY(!check.probe(false).busy);
    QVERIFY(proc.add(101, "tovjob", 'Z'));
    QVERIFY(proc.add(102, "tovjob", 'S'));
    QVERIFY(proc.lastPid(101));
    QVERIFY(!check.probe(false).busy);
    QVERIFY(proc.lastPid(102));
    const tovanel::CheckState state = check.probe(false);
    QVERIFY2(state.busy && state.why.contains(QLatin1String("pid 102")), qPrintable(state.why));
}

void TestProcessCheck::listedOnTheKernelsProc()
{
    // Processes made and ended between two ticks, the named one among them:
    // enough pids for a list.
    QTemporaryDir dir;
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), dir.filePath("tovchurn")));
    ProcessCheck check({"tovchurn"}, ::geteuid(), false);
    QVERIFY(!check.probe(false).busy);
    for (int i = 0; i < 5; ++i)
        QVERIFY(runToEnd(QStringLiteral("/bin/true")));
    QProcess named;
    named.start(dir.filePath("tovchurn"), {QStringLiteral("60")});
    QVERIFY(named.waitForStarted());
    for (int i = 0; i < 5; ++i)
        QVERIFY(runToEnd(QStringLiteral("/bin/true")));
    tovanel::CheckState state = check.probe(false);
    QVERIFY2(state.busy, qPrintable(state.why));
    QVERIFY2(state.why.contains(QString::number(named.processId())), qPrintable(state.why));
    named.kill();
    QVERIFY(named.waitForFinished());
    QVERIFY(!check.probe(false).busy);
}

void TestProcessCheck::partsOfTheKernelsList()
{
    const ProcFiles proc;
    const QList<pid_t> all = proc.numbered();
    QVERIFY(all.contains(::getpid()));
    // The kernel's /proc places each process by its pid, so a part of the
    // list is read on its own.
    QVERIFY(proc.listsByRange());
    const pid_t self = ::getpid();
    QCOMPARE(proc.pidsIn(self - 1, self).value(0), self);
    QVERIFY(!proc.pidsIn(self, self + 1000000).contains(self));
    QVERIFY(!proc.pidsIn(0, self - 1).contains(self));
    const QList<pid_t> upToSelf = proc.pidsIn(0, self);
    QVERIFY(std::is_sorted(upToSelf.cbegin(), upToSelf.cend()));

    // A tree of the test's own is listed whole, and the part taken from it.
    const FakeProc fake(4096);
    QVERIFY(fake.add(120, "a") && fake.add(7, "b") && fake.add(300, "c"));
    const ProcFiles files(fake.path());
    QList<pid_t> listed = files.numbered();
    std::sort(listed.begin(), listed.end());
    QCOMPARE(listed, (QList<pid_t>{7, 120, 300}));
    QCOMPARE(files.pidsIn(7, 300), (QList<pid_t>{120, 300}));
    QVERIFY(!files.listsByRange());
}

// The kernel hands a table of many lines out a page at a time: a read that
// leaves room is not its end. This process's own memory map, made to run
// over several pages, is read to its last line.
void TestProcessCheck::tablesOfManyPages()
{
    // Neighbours of other rights do not merge into one line of the map.
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<void *> maps;
    for (int i = 0; i < 200; ++i) {
        void *at = ::mmap(nullptr, size_t(page), i % 2 ? PROT_READ : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(at != MAP_FAILED);
        maps.push_back(at);
    }
    const auto unmap = qScopeGuard([&] {
        for (void *at : maps)
            ::munmap(at, size_t(page));
    });
    QFile file(QStringLiteral("/proc/self/maps"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    const QList<QByteArray> lines = whole.trimmed().split('\n');
    const tovanel::UniqueFd fd(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
    char one[65536];
    // The fixture: one read of room enough brings a part. (The map may gain
    // a line between two reads; its last line, the top of the address
    // space, stays.)
    const ssize_t first = ::pread(fd.get(), one, sizeof one, 0);
    QVERIFY(first > 0);
    if (first >= whole.size())
        QSKIP("this kernel hands the map out in one read");
    const qsizetype inFirstRead = QByteArrayView(one, first).count('\n');

    const ProcFiles proc;
    const QByteArray all = proc.readAll("self/maps");
    QVERIFY(all.endsWith(lines.constLast() + '\n'));
    QVERIFY(all.count('\n') > inFirstRead);

    // Lines are found to the last one, each whole, and the reading stops
    // at the line taken.
    qsizetype seen = 0;
    QByteArray last;
    QVERIFY(tovanel::proc::findLine(fd.get(), [&](QByteArrayView line) {
        ++seen;
        last = line.toByteArray();
        return line == lines.constLast();
    }));
    QCOMPARE(last, lines.constLast());
    QVERIFY(seen > inFirstRead);
    seen = 0;
    QVERIFY(tovanel::proc::findLine(fd.get(), [&](QByteArrayView) { return ++seen == 3; }));
    QCOMPARE(seen, qsizetype(3));
    QVERIFY(!tovanel::proc::findLine(fd.get(), [](QByteArrayView line) { return line.isEmpty(); }));
}

QTEST_GUILESS_MAIN(TestProcessCheck)
#include "tst_process_check.moc"

// The port probe against a real pseudo-terminal and real holder processes.

#include "linux_services.h"
#include "port_probe.h"
#include "pty_port.h"
#include "serial_node.h"
#include "wait_for.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <memory>
#include <optional>
#include <vector>
#include <unistd.h>

using tovanel::PortProbe;

Q_DECLARE_METATYPE(PortProbe::State)

namespace {

/// A port_holder child; ended (SIGTERM, then by pid) when it goes out of scope.
class Holder {
public:
    bool start(const QStringList &args, const QString &device, const QString &readyFile)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(TOVANEL_PORT_HOLDER),
                        QStringList(args) << QStringLiteral("--ready-file") << readyFile << device);
        if (!m_process.waitForStarted(30000))
            return false;
        QDeadlineTimer deadline(30000);
        while (!QFileInfo::exists(readyFile)) {
            if (m_process.state() != QProcess::Running || deadline.hasExpired())
                return false;
            m_process.waitForFinished(10); // returns early if it dies
        }
        return true;
    }
    bool release()
    {
        m_process.terminate();
        return m_process.waitForFinished(30000) && m_process.exitCode() == 0;
    }
    qint64 pid() const { return m_process.processId(); }
    ~Holder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

qint64 deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TestPortProbe : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void resolvesNames_data();
    void resolvesNames();
    void freePortIsFree();
    void heldThenReleased_data();
    void heldThenReleased();
    void uucpLockContents_data();
    void uucpLockContents();
    void exclusiveOpenIsInUse();
    void unusableDevices_data();
    void unusableDevices();
    void trustingNothingLooksAgainOnEveryProbe();
    void cacheScansOnlyAfterOpensAndCloses();
    void cacheFollowsARetargetedLink();
    void cacheKeepsTheFlockHolderWhileQuiet();
    void portTableIsReadOnce();
    void holderThroughASecondNode();
    void lockUnderAnotherNameOfTheDevice();
    void lockUnderANameMadeSinceIsSeenBeforePowerOff();
    void lockUnderANameMadeSinceHoldsFromTheNextProbe_data();
    void lockUnderANameMadeSinceHoldsFromTheNextProbe();
    void releaseThroughASecondNodeIsSeenAtOnce();
    void scanWaitNeverGivesFreeOnDoubt();
    void decidingLookBeginsAtItsProbe();
    void decidingProbeWithoutWaiting();
    void releaseOfTheOnlyHolderShowsAtOnce_data();
    void releaseOfTheOnlyHolderShowsAtOnce();
    void probingProgramLeavesTheLineFree();
    void reasonNamesTheHolder_data();
    void reasonNamesTheHolder();

private:
    std::unique_ptr<testsupport::PtyPort> m_port;
    QString m_settings;
};

void TestPortProbe::init()
{
    m_port = std::make_unique<testsupport::PtyPort>();
    QVERIFY2(m_port->isValid(), qPrintable(m_port->errorString()));
    m_settings = m_port->dirPath() + QStringLiteral("/Tovanel.Ini");
    QVERIFY(writeFile(m_settings, "[Options]\r\nComPort=COM7\r\n[Ports]\r\ncom7=" + m_port->path().toLocal8Bit()
                                      + "\r\nCOM8=ttyS3\r\nCOM9=\r\n"));
}

void TestPortProbe::cleanup()
{
    m_port.reset();
}

void TestPortProbe::resolvesNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM1 without [Ports] entry") << QByteArray("COM1") << QStringLiteral("/dev/ttyS0");
    QTest::newRow("lower case, two digits") << QByteArray("com12") << QStringLiteral("/dev/ttyS11");
    QTest::newRow("[Ports] alias, key in other case") << QByteArray("COM7") << QStringLiteral("@port");
    QTest::newRow("[Ports] relative value") << QByteArray("COM8") << QString();
    QTest::newRow("[Ports] empty value") << QByteArray("COM9") << QString();
    QTest::newRow("absolute path as it is") << QByteArray("/dev/serial/by-id/x") << QStringLiteral("/dev/serial/by-id/x");
    QTest::newRow("COM0") << QByteArray("COM0") << QString();
    QTest::newRow("leading zero") << QByteArray("COM01") << QString();
    QTest::newRow("no number") << QByteArray("COM") << QString();
    QTest::newRow("trailing colon") << QByteArray("COM1:") << QString();
    QTest::newRow("relative device name") << QByteArray("ttyS0") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestPortProbe::resolvesNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, device);
    if (device == QLatin1String("@port"))
        device = m_port->path();
    QCOMPARE(tovanel::PortTable::read(m_settings).resolve(name), device);
}

void TestPortProbe::freePortIsFree()
{
    tovanel::LinuxSystemServices services(tovanel::PortTable::read(m_settings));
    for (const QByteArray &name : {m_port->path().toLocal8Bit(), QByteArray("COM7")}) {
        const PortProbe probe = services.ProbeCommPort(name);
        QVERIFY2(probe.isFree(), qPrintable(probe.reason));
        QCOMPARE(probe.device, m_port->path());
    }
    // The probe keeps nothing open.
    QVERIFY(tovanel::probeDevice(m_port->devicePath()).isFree());
}

void TestPortProbe::heldThenReleased_data()
{
    QTest::addColumn<QStringList>("holderArgs");
    QTest::addColumn<QString>("reasonPart");
    QTest::newRow("flock") << QStringList{QStringLiteral("--flock")} << QStringLiteral("flock");
    QTest::newRow("UUCP lock, device not open") << QStringList{QStringLiteral("--uucp")} << QStringLiteral("LCK..");
    QTest::newRow("merely open") << QStringList{QStringLiteral("--open")} << QStringLiteral("open in pid");
}

void TestPortProbe::heldThenReleased()
{
    QFETCH(QStringList, holderArgs);
    QFETCH(QString, reasonPart);
    tovanel::LinuxSystemServices services(tovanel::PortTable::read(m_settings));
    // Free before the holder comes; a moment's open by another process of
    // the machine (one that runs beside the tests) is waited out, and named.
    PortProbe before;
    QVERIFY2(testsupport::waitFor([&] { return (before = services.ProbeCommPort("COM7")).isFree(); }, 10000),
             qPrintable(before.reason));

    Holder holder;
    QVERIFY(holder.start(holderArgs, m_port->path(), m_port->dirPath() + QStringLiteral("/ready")));
    for (const QByteArray &name : {QByteArray("COM7"), m_port->path().toLocal8Bit()}) {
        const PortProbe probe = services.ProbeCommPort(name);
        QCOMPARE(probe.state, PortProbe::State::InUse);
        QVERIFY2(probe.reason.contains(reasonPart), qPrintable(probe.reason));
        QCOMPARE(probe.holderPid, holder.pid());
    }
    // The same without the kept scan.
    QCOMPARE(tovanel::probeDevice(m_port->path()).state, PortProbe::State::InUse);

    QVERIFY(holder.release());
    const PortProbe after = services.ProbeCommPort("COM7");
    QVERIFY2(after.isFree(), qPrintable(after.reason));
}

void TestPortProbe::uucpLockContents_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("free");
    const QByteArray live = QByteArray::number(::getppid()); // the test's parent is alive
    QTest::newRow("padded live pid") << live.rightJustified(10, ' ') + '\n' << false;
    QTest::newRow("unpadded live pid") << live << false;
    QTest::newRow("stale: dead pid") << QByteArray::number(deadPid()).rightJustified(10, ' ') + '\n' << true;
    QTest::newRow("our own pid") << QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n' << true;
    QTest::newRow("garbage") << QByteArray("not a pid\n") << true;
    QTest::newRow("empty") << QByteArray() << true;
}

void TestPortProbe::uucpLockContents()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, free);
    QVERIFY(writeFile(m_port->lockFilePath(), content));
    const PortProbe probe = tovanel::probeDevice(m_port->path());
    QCOMPARE(probe.isFree(), free);
    // A stale lock is ignored, never removed.
    QVERIFY(QFileInfo::exists(m_port->lockFilePath()));
    QFile::remove(m_port->lockFilePath());
}

void TestPortProbe::exclusiveOpenIsInUse()
{
    // Root opens a TIOCEXCL port regardless, so as root the probe runs as
    // "nobody" on a port handed to it; its only sign is then EBUSY (root's
    // holder is hidden from its /proc scan).
    QStringList asUser;
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            QSKIP("root bypasses TIOCEXCL and there is no user nobody to drop to");
        QCOMPARE(::chown(QFile::encodeName(m_port->devicePath()).constData(), nobody->pw_uid, gid_t(-1)), 0);
        asUser = {QStringLiteral("--as-user"), QStringLiteral("nobody")};
    }
    auto probeOutside = [&] {
        QProcess probe;
        probe.start(QStringLiteral(TOVANEL_PROBE_HELPER), QStringList(asUser) << m_port->devicePath());
        probe.waitForFinished(30000);
        return probe.exitCode() == 0 ? QString::fromLocal8Bit(probe.readAllStandardOutput())
                                     : QStringLiteral("failed: ") + QString::fromLocal8Bit(probe.readAllStandardError());
    };
    QVERIFY2(probeOutside().startsWith(QLatin1String("free ")), qPrintable(probeOutside()));

    Holder holder;
    QVERIFY(holder.start({QStringLiteral("--excl")}, m_port->path(), m_port->dirPath() + QStringLiteral("/ready")));
    const QString held = probeOutside();
    QVERIFY2(held.startsWith(QStringLiteral("in-use %1 ").arg(EBUSY)), qPrintable(held));

    QVERIFY(holder.release());
    QVERIFY2(probeOutside().startsWith(QLatin1String("free ")), qPrintable(probeOutside()));
}

void TestPortProbe::unusableDevices_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("error");
    QTest::newRow("missing") << QStringLiteral("@dir/missing") << int(ENOENT);
    QTest::newRow("regular file") << QStringLiteral("@dir/Tovanel.Ini") << int(ENOTTY);
    QTest::newRow("directory") << QStringLiteral("@dir") << int(ENOTTY);
    QTest::newRow("character device, not a terminal") << QStringLiteral("/dev/null") << int(ENOTTY);
    QTest::newRow("no name") << QString() << 0;
}

void TestPortProbe::unusableDevices()
{
    QFETCH(QString, device);
    QFETCH(int, error);
    device.replace(QLatin1String("@dir"), m_port->dirPath());
    const PortProbe probe = tovanel::probeDevice(device);
    QCOMPARE(probe.state, PortProbe::State::Unusable);
    QCOMPARE(probe.error, error);
    QVERIFY(!probe.reason.isEmpty());
}

// The one-off probe runs the same steps as the watcher's over a cache that
// keeps nothing: every probe walks /dev for the names, reads the lock folders
// and /proc/locks, and scans, and nothing stays open after it.
void TestPortProbe::trustingNothingLooksAgainOnEveryProbe()
{
    tovanel::detail::ProbeCache cache(tovanel::detail::ProbeCache::TrustNothing);
    // (Free or not: a moment's open by another process of the machine is scanned for all the same.)
    for (int i = 1; i <= 3; ++i) {
        tovanel::detail::probeDevice(m_port->path(), cache);
        const tovanel::detail::ProbeCounts counts = cache.counts();
        QCOMPARE(counts.scans, i);
        QCOMPARE(counts.nameWalks, i);
        QCOMPARE(counts.lockFolderReads, i);
    }
    Holder holder;
    QVERIFY(holder.start({QStringLiteral("--flock")}, m_port->path(), m_port->dirPath() + QStringLiteral("/ready")));
    for (int i = 1; i <= 2; ++i) {
        QCOMPARE(tovanel::detail::probeDevice(m_port->path(), cache).holderPid, holder.pid());
        QCOMPARE(cache.counts().lockTableReads, i);
    }
    QVERIFY(holder.release());

    const int before = openDescriptors();
    tovanel::probeDevice(m_port->path());
    QCOMPARE(openDescriptors(), before);
}

void TestPortProbe::cacheScansOnlyAfterOpensAndCloses()
{
    // A holder that has the port open before the first probe is found by the first scan.
    Holder early;
    QVERIFY(early.start({QStringLiteral("--open")}, m_port->path(), m_port->dirPath() + QStringLiteral("/ready1")));
    tovanel::detail::ProbeCache cache(std::chrono::hours(1));
    QCOMPARE(tovanel::detail::probeDevice(m_port->path(), cache).holderPid, early.pid());
    QCOMPARE(tovanel::detail::probeDevice(m_port->path(), cache).holderPid, early.pid());
    QCOMPARE(cache.counts().scans, 1);
    QVERIFY(early.release());

    QVERIFY(tovanel::detail::probeDevice(m_port->path(), cache).isFree());
    QCOMPARE(cache.counts().scans, 2);
    for (int i = 0; i < 5; ++i)
        QVERIFY(tovanel::detail::probeDevice(m_port->path(), cache).isFree());
    QCOMPARE(cache.counts().scans, 2);

    // An open through the device's own name (not the link) is seen too.
    Holder late;
    QVERIFY(late.start({QStringLiteral("--open")}, m_port->devicePath(), m_port->dirPath() + QStringLiteral("/ready2")));
    QCOMPARE(tovanel::detail::probeDevice(m_port->path(), cache).state, PortProbe::State::InUse);
    QVERIFY(late.release());
    QVERIFY(tovanel::detail::probeDevice(m_port->path(), cache).isFree());
    QCOMPARE(cache.counts().scans, 4);
}

// The lock table is read again only once something else opened or closed
// the node: a new flock holder is named, never the one that left.
void TestPortProbe::cacheKeepsTheFlockHolderWhileQuiet()
{
    tovanel::detail::ProbeCache cache(std::chrono::hours(1));
    auto first = std::make_unique<Holder>();
    QVERIFY(first->start({QStringLiteral("--flock")}, m_port->path(), m_port->dirPath() + QStringLiteral("/ready1")));
    const qint64 firstPid = first->pid();
    for (int i = 0; i < 3; ++i) {
        const PortProbe probe = tovanel::detail::probeDevice(m_port->path(), cache);
        QCOMPARE(probe.state, PortProbe::State::InUse);
        QCOMPARE(probe.holderPid, firstPid);
    }
    QCOMPARE(cache.counts().lockTableReads, 1);

    Holder second;
    QVERIFY(first->release());
    first.reset();
    QVERIFY(second.start({QStringLiteral("--flock")}, m_port->path(), m_port->dirPath() + QStringLiteral("/ready2")));
    QCOMPARE(tovanel::detail::probeDevice(m_port->path(), cache).holderPid, second.pid());
    QCOMPARE(tovanel::detail::probeDevice(m_port->path(), cache).holderPid, second.pid());
    QCOMPARE(cache.counts().lockTableReads, 2);
}

void TestPortProbe::cacheFollowsARetargetedLink()
{
    testsupport::PtyPort other;
    QVERIFY2(other.isValid(), qPrintable(other.errorString()));
    Holder holder;
    QVERIFY(holder.start({QStringLiteral("--open")}, other.path(), other.dirPath() + QStringLiteral("/ready")));

    tovanel::detail::ProbeCache cache(std::chrono::hours(1));
    const QString link = m_port->dirPath() + QStringLiteral("/modem");
    QVERIFY(QFile::link(m_port->devicePath(), link));
    QVERIFY(tovanel::detail::probeDevice(link, cache).isFree());
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(other.devicePath(), link));
    QCOMPARE(tovanel::detail::probeDevice(link, cache).state, PortProbe::State::InUse);
    // The new node is watched in its turn: no scan while nothing changes there.
    const int scans = cache.counts().scans;
    QCOMPARE(tovanel::detail::probeDevice(link, cache).holderPid, holder.pid());
    QCOMPARE(cache.counts().scans, scans);
    QVERIFY(holder.release());
    QVERIFY(tovanel::detail::probeDevice(link, cache).isFree());
}

// The [Ports] section counts as it was at the start: an edit during the run
// moves nothing, and no probe opens the settings file again.
void TestPortProbe::portTableIsReadOnce()
{
    tovanel::LinuxSystemServices services(tovanel::PortTable::read(m_settings));
    QCOMPARE(services.ProbeCommPort("COM7").device, m_port->path());

    testsupport::PtyPort other;
    QVERIFY2(other.isValid(), qPrintable(other.errorString()));
    QVERIFY(writeFile(m_settings, "[Ports]\r\nCOM7=" + other.path().toLocal8Bit() + "\r\n"));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(m_settings).constData(), IN_OPEN | IN_ACCESS) >= 0);
    for (int i = 0; i < 3; ++i) {
        const PortProbe probe = services.ProbeCommPort("COM7");
        QCOMPARE(probe.device, m_port->path());
        QVERIFY2(probe.isFree(), qPrintable(probe.reason));
    }
    QCOMPARE(services.ProbeCommPortBeforeExit("com7").device, m_port->path());
    char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    QVERIFY2(got < 0 && errno == EAGAIN, "a probe opened the settings file");
    // A new start reads the edit.
    QCOMPARE(tovanel::PortTable::read(m_settings).resolve("COM7"), other.path());
}

// A program that opens the same device through another node raises no event
// on the watched one. A kept "free" must give way within the trusted time,
// and never stands for the probe that ends the session; a kept "in use" goes
// stale no longer than that either.
void TestPortProbe::holderThroughASecondNode()
{
    testsupport::SerialNode serial;
    if (!serial.isValid())
        QSKIP(qPrintable(serial.errorString()));
    using namespace std::chrono;
    steady_clock::time_point now = steady_clock::now();
    const auto trust = seconds(30);
    tovanel::detail::ProbeCache cache(trust, [&now] { return now; });
    using tovanel::detail::FreeAnswer;
    const QString device = serial.firstNode();
    QVERIFY(tovanel::detail::probeDevice(device, cache).isFree());

    {
        Holder holder;
        QVERIFY(holder.start({QStringLiteral("--open")}, serial.secondNode(), serial.dirPath() + QStringLiteral("/ready1")));
        tovanel::detail::probeDevice(device, cache); // a tick between: the scan before it is too old now
        const PortProbe before = tovanel::detail::probeDevice(device, cache, FreeAnswer::ScanNow);
        QCOMPARE(before.state, PortProbe::State::InUse);
        QCOMPARE(before.holderPid, holder.pid());
        // That scan is kept: the ticks while it is held stay cheap.
        const int scans = cache.counts().scans;
        now += seconds(10);
        QCOMPARE(tovanel::detail::probeDevice(device, cache, FreeAnswer::ScanNow).state, PortProbe::State::InUse);
        QCOMPARE(cache.counts().scans, scans);
        QVERIFY(holder.release());
    }
    // Released through the other node: free again once the kept answer is too old.
    now += trust;
    QVERIFY(tovanel::detail::probeDevice(device, cache).isFree());

    Holder holder;
    QVERIFY(holder.start({QStringLiteral("--open")}, serial.secondNode(), serial.dirPath() + QStringLiteral("/ready2")));
    now += trust - milliseconds(1);
    tovanel::detail::probeDevice(device, cache); // may still be the kept answer
    now += milliseconds(1);
    QCOMPARE(tovanel::detail::probeDevice(device, cache).state, PortProbe::State::InUse);
    QVERIFY(holder.release());

    // The services: a free answer before the exit rests on a scan begun no
    // earlier than the probe before it, never on one kept from further back.
    tovanel::LinuxSystemServices services;
    const QByteArray name = QFile::encodeName(device);
    QVERIFY(services.ProbeCommPort(name).isFree());
    Holder late;
    QVERIFY(late.start({QStringLiteral("--open")}, serial.secondNode(), serial.dirPath() + QStringLiteral("/ready3")));
    QVERIFY(services.ProbeCommPort(name).isFree()); // the kept answer: no event on the watched node
    const PortProbe beforeExit = services.ProbeCommPortBeforeExit(name);
    QCOMPARE(beforeExit.state, PortProbe::State::InUse);
    QCOMPARE(beforeExit.holderPid, late.pid());
    QCOMPARE(services.ProbeCommPort(name).state, PortProbe::State::InUse);
    QVERIFY(late.release());
}

// A dial-out program locks the line by the device's usual name; the watch
// names the device through a node of its own. The lock counts all the same,
// on every probe, with and without the kept answers.
void TestPortProbe::lockUnderAnotherNameOfTheDevice()
{
    testsupport::SerialNode serial;
    if (!serial.isValid())
        QSKIP(qPrintable(serial.errorString()));
    if (QFileInfo::exists(serial.lockFilePath()))
        QSKIP(qPrintable(serial.lockFilePath() + QStringLiteral(" exists: the line is another program's")));
    tovanel::LinuxSystemServices services;
    const QByteArray name = QFile::encodeName(serial.firstNode());
    QVERIFY(services.ProbeCommPort(name).isFree());

    Holder holder;
    QVERIFY(holder.start({QStringLiteral("--uucp")}, serial.devicePath(), serial.dirPath() + QStringLiteral("/ready")));
    const qint64 pid = holder.pid();
    const auto removeOurLock = qScopeGuard([&] { serial.removeLockOf(pid); });
    QVERIFY(QFileInfo::exists(serial.lockFilePath()));
    const PortProbe once = tovanel::probeDevice(serial.firstNode());
    QCOMPARE(once.state, PortProbe::State::InUse);
    QVERIFY2(once.reason.contains(QLatin1String("LCK..") + QFileInfo(serial.devicePath()).fileName()), qPrintable(once.reason));
    for (int i = 0; i < 3; ++i) {
        const PortProbe probe = i == 2 ? services.ProbeCommPortBeforeExit(name) : services.ProbeCommPort(name);
        QCOMPARE(probe.state, PortProbe::State::InUse);
        QCOMPARE(probe.holderPid, pid);
        QVERIFY2(probe.reason.contains(serial.lockFilePath()), qPrintable(probe.reason));
    }
    // The device itself was never opened by the holder: no scan could have found it.
    QVERIFY(holder.release());
    const PortProbe after = services.ProbeCommPort(name);
    QVERIFY2(after.isFree(), qPrintable(after.reason));
}

// A name of the device made under /dev after the watch began (a udev link,
// a node of a dial-out program's own) with a live lock under it: the probe
// before a power-off looks for the device's names again and finds it. The
// child process that probes has /dev and the lock folder of its own (a
// mount namespace), so nothing of the machine's is touched.
void TestPortProbe::lockUnderANameMadeSinceIsSeenBeforePowerOff()
{
    testsupport::SerialNode serial;
    if (!serial.isValid())
        QSKIP(qPrintable(serial.errorString()));
    struct stat device {};
    QVERIFY(::stat(QFile::encodeName(serial.devicePath()).constData(), &device) == 0);
    const QByteArray name = QFile::encodeName(serial.firstNode());
    const QByteArray lock = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
    enum Exit { Seen = 0, NotSeen = 1, InUseAtFirst = 2, NoNamespace = 77 };
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", "/run/lock", "tmpfs", 0, "mode=1777") != 0)
            ::_exit(NoNamespace);
        tovanel::LinuxSystemServices services;
        if (!services.ProbeCommPort(name).isFree())
            ::_exit(InUseAtFirst);
        // Now /dev holds one name of the device, new, and a lock under it.
        if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0
            || ::mknod("/dev/tovnew", S_IFCHR | 0600, device.st_rdev) != 0)
            ::_exit(NoNamespace);
        const int fd = ::open("/run/lock/LCK..tovnew", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, lock.constData(), size_t(lock.size())) != lock.size())
            ::_exit(NoNamespace);
        ::close(fd);
        services.ProbeCommPort(name); // its kept names may leave the new one out
        const PortProbe last = services.ProbeCommPortBeforeExit(name);
        ::_exit(last.state == PortProbe::State::InUse && last.reason.contains(QLatin1String("LCK..tovnew")) ? Seen
                                                                                                          : NotSeen);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == NoNamespace)
        QSKIP("no mount namespace of the test's own here (needs root)");
    QVERIFY2(WEXITSTATUS(status) != InUseAtFirst, "the line was in use before the test");
    QVERIFY2(WEXITSTATUS(status) == Seen, "the probe before the power-off answered without the lock under the new name");
}

// How a name of the device comes to be under /dev after the watch began.
enum class NewName {
    LinkThenLock,         // a link beside the device's node (udev's, a dial-out program's), then its lock
    LockThenLink,         // the lock comes first, the name it stands under a probe later
    LockThenNodeInANewFolder, // the same, the node in a folder made since the watch began
    InAFolderMountedOver, // made in a folder mounted over since: no watch there, only the lock is seen
};
Q_DECLARE_METATYPE(NewName)

void TestPortProbe::lockUnderANameMadeSinceHoldsFromTheNextProbe_data()
{
    QTest::addColumn<NewName>("how");
    QTest::addColumn<QByteArray>("lockName");
    QTest::newRow("link, then its lock") << NewName::LinkThenLock << QByteArray("tovlink");
    QTest::newRow("lock, then the link") << NewName::LockThenLink << QByteArray("tovlink");
    QTest::newRow("lock, then a node in a new folder") << NewName::LockThenNodeInANewFolder
                                                       << QByteArray("tovdir_deep_line");
    QTest::newRow("folder mounted over") << NewName::InAFolderMountedOver << QByteArray("tovsub_line");
}

// A name of the device made under /dev after the watch began, with a live
// lock under it, holds the port from the first ordinary probe after the
// lock stands, not only on the probe before a power-off; once the lock is
// gone the port is free again. Probes while nothing is made walk /dev no
// more. The child that probes has /dev and /run/lock of its own (tmpfs in a
// mount namespace), so nothing of the machine's is touched.
void TestPortProbe::lockUnderANameMadeSinceHoldsFromTheNextProbe()
{
    QFETCH(NewName, how);
    QFETCH(QByteArray, lockName);
    testsupport::SerialNode serial;
    if (!serial.isValid())
        QSKIP(qPrintable(serial.errorString()));
    struct stat device {};
    QVERIFY(::stat(QFile::encodeName(serial.devicePath()).constData(), &device) == 0);
    const QString port = serial.firstNode();
    const QByteArray lock = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
    const QByteArray lockPath = "/run/lock/LCK.." + lockName;
    enum Exit { Held = 0, InUseAtFirst, WalkedWhileQuiet, FreeWhileLocked, InUseAfterRelease, Setup, NoNamespace = 77 };
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", "/run/lock", "tmpfs", 0, "mode=1777") != 0
            || ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0)
            ::_exit(NoNamespace);
        // The device's usual node, and an empty folder, before the watch begins.
        if (::mknod("/dev/tovS0", S_IFCHR | 0600, device.st_rdev) != 0 || ::mkdir("/dev/tovsub", 0755) != 0)
            ::_exit(Setup);
        auto makeLock = [&] {
            const int fd = ::open(lockPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const bool written = fd >= 0 && ::write(fd, lock.constData(), size_t(lock.size())) == lock.size();
            if (fd >= 0)
                ::close(fd);
            return written;
        };
        auto makeName = [&] {
            switch (how) {
            case NewName::LinkThenLock:
            case NewName::LockThenLink:
                return ::symlink("tovS0", "/dev/tovlink") == 0;
            case NewName::LockThenNodeInANewFolder:
                return ::mknod("/dev/tovdir/deep/line", S_IFCHR | 0600, device.st_rdev) == 0;
            case NewName::InAFolderMountedOver:
                return ::mount("tmpfs", "/dev/tovsub", "tmpfs", 0, "mode=755") == 0
                    && ::mknod("/dev/tovsub/line", S_IFCHR | 0600, device.st_rdev) == 0;
            }
            return false;
        };
        tovanel::detail::ProbeCache cache(std::chrono::hours(1));
        if (!tovanel::detail::probeDevice(port, cache).isFree())
            ::_exit(InUseAtFirst);
        const int walks = cache.counts().nameWalks;
        for (int i = 0; i < 3; ++i)
            tovanel::detail::probeDevice(port, cache);
        if (cache.counts().nameWalks != walks)
            ::_exit(WalkedWhileQuiet);
        if (how == NewName::LockThenNodeInANewFolder
            && (::mkdir("/dev/tovdir", 0755) != 0 || ::mkdir("/dev/tovdir/deep", 0755) != 0
                || !tovanel::detail::probeDevice(port, cache).isFree()))
            ::_exit(Setup);
        const bool lockFirst = how == NewName::LockThenLink || how == NewName::LockThenNodeInANewFolder;
        if (lockFirst) {
            if (!makeLock())
                ::_exit(Setup);
            // Under a name no node of the device has yet: not the port's.
            if (!tovanel::detail::probeDevice(port, cache).isFree())
                ::_exit(InUseAtFirst);
        }
        if (!makeName() || (!lockFirst && !makeLock()))
            ::_exit(Setup);
        const PortProbe locked = tovanel::detail::probeDevice(port, cache);
        if (locked.state != PortProbe::State::InUse || !locked.reason.contains(QLatin1String(lockPath)))
            ::_exit(FreeWhileLocked);
        if (::unlink(lockPath.constData()) != 0)
            ::_exit(Setup);
        ::_exit(tovanel::detail::probeDevice(port, cache).isFree() ? Held : InUseAfterRelease);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    switch (WEXITSTATUS(status)) {
    case NoNamespace:
        QSKIP("no mount namespace of the test's own here (needs root)");
    case Held:
        break;
    case InUseAtFirst:
        QFAIL("the line was in use before the name was made");
    case WalkedWhileQuiet:
        QFAIL("probes walked /dev again while nothing was made there");
    case FreeWhileLocked:
        QFAIL("the probe after the lock was made answered without it");
    case InUseAfterRelease:
        QFAIL("the line stayed in use after the lock was gone");
    default:
        QFAIL("the names or the lock could not be made");
    }
}

// A holder found by the scan is looked at on every probe: its release
// through another node shows at the next probe, however long the kept
// answer is trusted, and a new holder is found by the look that follows.
void TestPortProbe::releaseThroughASecondNodeIsSeenAtOnce()
{
    testsupport::SerialNode serial;
    if (!serial.isValid())
        QSKIP(qPrintable(serial.errorString()));
    using tovanel::detail::FreeAnswer;
    tovanel::detail::ProbeCache cache(std::chrono::hours(1));
    const QString device = serial.firstNode();
    QVERIFY(tovanel::detail::probeDevice(device, cache).isFree());

    auto first = std::make_unique<Holder>();
    QVERIFY(first->start({QStringLiteral("--open")}, serial.secondNode(), serial.dirPath() + QStringLiteral("/ready1")));
    tovanel::detail::probeDevice(device, cache); // a tick between
    QCOMPARE(tovanel::detail::probeDevice(device, cache, FreeAnswer::ScanNow).holderPid, first->pid());
    const int scans = cache.counts().scans;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(tovanel::detail::probeDevice(device, cache).holderPid, first->pid());
    QCOMPARE(cache.counts().scans, scans);

    // A second holder takes over before the first lets go: the look after
    // the release finds it.
    Holder second;
    QVERIFY(second.start({QStringLiteral("--open")}, serial.secondNode(), serial.dirPath() + QStringLiteral("/ready2")));
    QVERIFY(first->release());
    first.reset();
    QCOMPARE(tovanel::detail::probeDevice(device, cache).holderPid, second.pid());
    QVERIFY(second.release());
    const PortProbe after = tovanel::detail::probeDevice(device, cache);
    QVERIFY2(after.isFree(), qPrintable(after.reason));
    QCOMPARE(cache.counts().scans, scans + 2);
}

// A probe that cannot wait for its scan answers "in use" until the scan is
// done, never "free"; the probe before the exit never takes a scan begun
// before it, not even the one its announcement might have started.
void TestPortProbe::scanWaitNeverGivesFreeOnDoubt()
{
    tovanel::detail::ProbeCache cache(std::chrono::hours(1));
    cache.setScanWait(std::chrono::milliseconds(0));
    const QString device = m_port->path();
    using tovanel::detail::FreeAnswer;
    // Without a scan yet, "free" comes once one is done.
    QVERIFY(QTest::qWaitFor([&] { return tovanel::detail::probeDevice(device, cache).isFree(); }, 30000));

    Holder holder;
    QVERIFY(holder.start({QStringLiteral("--open")}, m_port->devicePath(), m_port->dirPath() + QStringLiteral("/ready")));
    // The open made an event: the kept "free" is gone, and until the new scan is done the answer is "in use".
    QVERIFY(QTest::qWaitFor([&] { return tovanel::detail::probeDevice(device, cache).holderPid == holder.pid(); }, 30000));
    QVERIFY(holder.release());
    QVERIFY(QTest::qWaitFor([&] { return tovanel::detail::probeDevice(device, cache).isFree(); }, 30000));

    // That free answer may have come while the scan the release asked for
    // was still to run; a probe that waits for a scan of its own leaves
    // none behind, so that the counts below are the next probes' alone.
    cache.setScanWait(std::chrono::milliseconds(-1));
    QVERIFY(tovanel::detail::probeDevice(device, cache, FreeAnswer::ScanNow).isFree());
    cache.setScanWait(std::chrono::milliseconds(0));

    // Announced: nothing starts ahead; the probe asks for a scan of its own.
    const int scans = cache.counts().scans;
    cache.announce(device, true);
    QCOMPARE(cache.counts().scans, scans);
    cache.setScanWait(std::chrono::milliseconds(-1));
    QVERIFY(tovanel::detail::probeDevice(device, cache, FreeAnswer::ScanNow).isFree());
    QCOMPARE(cache.counts().scans, scans + 1);
    QVERIFY(tovanel::detail::probeDevice(device, cache, FreeAnswer::ScanNow).isFree());
    QCOMPARE(cache.counts().scans, scans + 2);
}

// The probe before the power-off rests on a look begun at that probe: a
// holder that opens the device through another node after the tick before
// (after its announcement, after the ordinary probe's scan was done) is
// found, whether the probe waits for its look or leaves it running.
void TestPortProbe::decidingLookBeginsAtItsProbe()
{
    testsupport::SerialNode serial;
    if (!serial.isValid())
        QSKIP(qPrintable(serial.errorString()));
    using tovanel::detail::FreeAnswer;
    tovanel::detail::ProbeCache cache(std::chrono::hours(1));
    const QString device = serial.firstNode();
    for (const bool waits : {true, false}) {
        QVERIFY(tovanel::detail::probeDevice(device, cache).isFree());
        cache.announce(device, true);
        // Whatever was started by now has ended.
        const int done = cache.counts().scansDone;
        QTest::qWait(200);
        QVERIFY(QTest::qWaitFor([&] { return cache.counts().scansDone == done; }, 5000));
        Holder late;
        QVERIFY(late.start({QStringLiteral("--open")}, serial.secondNode(),
                           serial.dirPath() + QStringLiteral("/ready") + QString::number(waits)));
        PortProbe last;
        if (waits) {
            last = tovanel::detail::probeDevice(device, cache, FreeAnswer::ScanNow);
        } else {
            std::optional<PortProbe> probe = tovanel::detail::startProbeBeforeExit(device, cache);
            QVERIFY(QTest::qWaitFor([&] { return probe || (probe = tovanel::detail::finishProbeBeforeExit(device, cache)); },
                                    30000));
            last = *probe;
        }
        QCOMPARE(last.state, PortProbe::State::InUse);
        QCOMPARE(last.holderPid, late.pid());
        QVERIFY(late.release());
    }
}

// The probe before the power-off that does not wait: its answer comes once
// its scan is in, with the port's own tests done again then, so that a
// holder that opened the watched node while the scan ran counts too, and a
// program that only opened and closed it again does not.
void TestPortProbe::decidingProbeWithoutWaiting()
{
    tovanel::detail::ProbeCache cache(std::chrono::hours(1));
    std::atomic<int> ready{0};
    cache.setScanDone([&ready] { ++ready; });
    const QString device = m_port->path();
    QVERIFY(tovanel::detail::probeDevice(device, cache).isFree());
    enum class During { Nothing, Hold, OpenAndClose };
    const auto decide = [&](During during) -> std::optional<PortProbe> {
        const int before = ready;
        std::optional<PortProbe> probe = tovanel::detail::startProbeBeforeExit(device, cache);
        if (probe)
            return probe; // nothing to wait for: no scan may be taken
        std::unique_ptr<Holder> holder;
        if (during == During::Hold) {
            holder = std::make_unique<Holder>();
            if (!holder->start({QStringLiteral("--open")}, m_port->devicePath(), m_port->dirPath() + QStringLiteral("/ready")))
                return std::nullopt;
        } else if (during == During::OpenAndClose) {
            ::close(::open(QFile::encodeName(m_port->devicePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        }
        if (!QTest::qWaitFor([&] { return ready > before; }, 30000))
            return std::nullopt;
        probe = tovanel::detail::finishProbeBeforeExit(device, cache);
        if (holder)
            holder->release();
        return probe;
    };
    // On a shared machine another process may open /dev/pts/<n> by its
    // number now and then (a watcher whose own pty had that number): caught
    // holding it as the look ends, that answers "in use", rightly, and the
    // look is asked again.
    for (const During during : {During::Nothing, During::OpenAndClose}) {
        std::optional<PortProbe> free;
        for (int tries = 0; tries < 5 && !(free && free->isFree()); ++tries)
            free = decide(during);
        QVERIFY(free);
        QVERIFY2(free->isFree(), qPrintable(free->reason));
    }
    const std::optional<PortProbe> held = decide(During::Hold);
    QVERIFY(held);
    QCOMPARE(held->state, PortProbe::State::InUse);
}

// A probe that cannot wait for its scan shows the release of the one holder
// it knew of at once: one a scan found, or one known by its flock alone.
// With another holder known it stays "in use" until the scan says more.
void TestPortProbe::releaseOfTheOnlyHolderShowsAtOnce_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("holders");
    QTest::addColumn<QString>("found");
    QTest::newRow("the only holder") << QStringLiteral("--open") << 1 << QStringLiteral("open in pid");
    QTest::newRow("one of two") << QStringLiteral("--open") << 2 << QStringLiteral("open in pid");
    QTest::newRow("a flock holder, never scanned for") << QStringLiteral("--flock") << 1 << QStringLiteral("(flock)");
}

void TestPortProbe::releaseOfTheOnlyHolderShowsAtOnce()
{
    QFETCH(QString, mode);
    QFETCH(int, holders);
    QFETCH(QString, found);
    tovanel::detail::ProbeCache cache(std::chrono::hours(1));
    cache.setScanWait(std::chrono::milliseconds(0));
    const QString device = m_port->path();
    std::vector<std::unique_ptr<Holder>> held;
    for (int i = 0; i < holders; ++i) {
        held.push_back(std::make_unique<Holder>());
        QVERIFY(held.back()->start({mode}, m_port->devicePath(),
                                   m_port->dirPath() + QStringLiteral("/ready") + QString::number(i)));
    }
    // Found, and what found them is kept.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const PortProbe probe = tovanel::detail::probeDevice(device, cache);
            return probe.holderPid != 0 && probe.reason.contains(found);
        },
        30000));
    const int scans = cache.counts().scans;
    QVERIFY(tovanel::detail::probeDevice(device, cache).holderPid != 0);
    QCOMPARE(cache.counts().scans, scans);
    // The kept holder is the first found; let that one go.
    const qint64 kept = tovanel::detail::probeDevice(device, cache).holderPid;
    auto first = std::find_if(held.begin(), held.end(), [&](const auto &h) { return h->pid() == kept; });
    QVERIFY(first != held.end());
    QVERIFY((*first)->release());
    const PortProbe next = tovanel::detail::probeDevice(device, cache);
    if (holders == 1) {
        QVERIFY2(next.isFree(), qPrintable(next.reason));
    } else {
        QCOMPARE(next.state, PortProbe::State::InUse);
    }
}


// Another program that only opens and closes the node now and then (one
// that probes the port as we do) leaves a line free that a scan found free,
// while the scan it calls for is not done; one that keeps it open does not.
void TestPortProbe::probingProgramLeavesTheLineFree()
{
    tovanel::detail::ProbeCache cache(std::chrono::hours(1));
    cache.setScanWait(std::chrono::milliseconds(0));
    const QString device = m_port->path();
    QVERIFY(QTest::qWaitFor([&] { return tovanel::detail::probeDevice(device, cache).isFree(); }, 30000));
    const QByteArray node = QFile::encodeName(m_port->devicePath());
    const auto openNode = [&] { return ::open(node.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); };
    for (int i = 0; i < 3; ++i) {
        ::close(openNode());
        const PortProbe probe = tovanel::detail::probeDevice(device, cache);
        QVERIFY2(probe.isFree(), qPrintable(probe.reason));
    }
    const int held = openNode();
    QVERIFY(held >= 0);
    QCOMPARE(tovanel::detail::probeDevice(device, cache).state, PortProbe::State::InUse);
    ::close(held);
}

// A held port's answer says how it is held and by whom, in the words the
// check tool and the log show.
void TestPortProbe::reasonNamesTheHolder_data()
{
    QTest::addColumn<QStringList>("holderArgs");
    QTest::addColumn<bool>("serialLine"); // a real serial device locked by its usual name, watched through a node of its own
    QTest::addColumn<QString>("reason");  // %DEV%: the probed device, %PID%: the holder, %LOCK%: its lock file
    QTest::newRow("flock") << QStringList{QStringLiteral("--flock")} << false
                           << QStringLiteral("%DEV%: locked by pid %PID% (flock)");
    QTest::newRow("UUCP lock") << QStringList{QStringLiteral("--uucp")} << false
                               << QStringLiteral("locked by pid %PID% (%LOCK%)");
    QTest::newRow("open") << QStringList{QStringLiteral("--open")} << false << QStringLiteral("%DEV%: open in pid %PID%");
    QTest::newRow("UUCP lock under the device's usual name")
        << QStringList{QStringLiteral("--uucp")} << true
        << QStringLiteral("locked by pid %PID% (%LOCK%, a name of the same device)");
}

void TestPortProbe::reasonNamesTheHolder()
{
    QFETCH(QStringList, holderArgs);
    QFETCH(bool, serialLine);
    QFETCH(QString, reason);
    std::optional<testsupport::SerialNode> serial;
    QString held = m_port->path(), probed = m_port->path(), lock = m_port->lockFilePath(),
            ready = m_port->dirPath() + QStringLiteral("/ready");
    if (serialLine) {
        serial.emplace();
        if (!serial->isValid())
            QSKIP(qPrintable(serial->errorString()));
        if (QFileInfo::exists(serial->lockFilePath()))
            QSKIP(qPrintable(serial->lockFilePath() + QStringLiteral(" exists: the line is another program's")));
        held = serial->devicePath();
        probed = serial->firstNode();
        lock = serial->lockFilePath();
        ready = serial->dirPath() + QStringLiteral("/ready");
    }
    Holder holder;
    QVERIFY(holder.start(holderArgs, held, ready));
    const qint64 pid = holder.pid();
    const auto removeOurLock = qScopeGuard([&] {
        if (serial)
            serial->removeLockOf(pid);
    });
    reason.replace(QLatin1String("%DEV%"), probed).replace(QLatin1String("%PID%"), QString::number(pid));
    reason.replace(QLatin1String("%LOCK%"), lock);
    const PortProbe probe = tovanel::probeDevice(probed);
    QCOMPARE(probe.state, PortProbe::State::InUse);
    QCOMPARE(probe.reason, reason);
}

QTEST_GUILESS_MAIN(TestPortProbe)
#include "tst_port_probe.moc"

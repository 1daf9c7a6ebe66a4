// Whole runs of the built tovanel under Xvfb: a real settings file in a
// private XDG_CONFIG_HOME, a pseudo-terminal as the port, port_holder as the
// communications program it launches, and a mock logind on a private system
// bus. Every time window is either the whole day (start = end) or hours away
// from now, so the time of day cannot change an outcome.

#include "mock_logind.h"
#include "mock_notifications.h"
#include "pty_port.h"
#include "serial_node.h"
#include "xvfb_server.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using testsupport::MockLogind;
using testsupport::MockNotifications;
using testsupport::PtyPort;
using testsupport::SerialNode;
using testsupport::XvfbServer;

namespace {

constexpr int Deadline = 60000; // generous: a slow machine only makes a run longer

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

bool alive(qint64 pid)
{
    // A detached child that has ended may linger as a zombie.
    const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return false;
    const qsizetype close = stat.lastIndexOf(QLatin1Char(')'));
    return close > 0 && stat.mid(close + 2, 1) != QLatin1String("Z");
}

qint64 bootClockMs()
{
    timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// When a process was forked, on the boot clock, from /proc/<pid>/stat.
qint64 startedAtMs(qint64 pid)
{
    const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    // Field 22 of the whole line, starttime, is the 20th after the name.
    return fields.size() > 19 ? fields.at(19).toLongLong() * 1000 / sysconf(_SC_CLK_TCK) : 0;
}

// Runs a short tool to its end and gives its standard output.
QString tool(const QProcessEnvironment &env, const QString &program, const QStringList &args)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    process.waitForFinished(20000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

struct Settings {
    int startHour = 0, startMinute = 0, endHour = 0, endMinute = 0; // equal: the whole day
    int idle = 6;
    int quit = 2;
    bool unseen = false;
    bool daysEnabled = true;
    QString iosFile = QStringLiteral("IOSFILE");
    int hold = 5;               // seconds the communications program holds the port
    QString holdMode = QStringLiteral("--flock");
    bool portByAlias = false; // ComPort=COM1, mapped to the port by [Ports]
    QString file;             // File as written by hand; null: the communications program
    QString comPort;          // another device to watch than the pty
};

/// One run of the watcher with its own settings, port, helper files and logind.
class Run {
public:
    Run(const XvfbServer &xvfb, MockLogind &logind) : m_logind(logind)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("config/tovanel"));
        QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = logind.environment(xvfb.environment());
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        m_env.insert(QStringLiteral("TOVANEL_ARGV_FILE"), path(QStringLiteral("argv")));
    }

    ~Run()
    {
        if (m_watcher.state() != QProcess::NotRunning) {
            m_watcher.terminate();
            if (!m_watcher.waitForFinished(10000)) {
                m_watcher.kill();
                m_watcher.waitForFinished(5000);
            }
        }
        // The launched program outlives the watcher by design; the test ends it.
        const qint64 holder = holderPid();
        if (holder > 0 && alive(holder)) {
            ::kill(pid_t(holder), SIGTERM);
            const QDeadlineTimer deadline(10000);
            while (alive(holder) && !deadline.hasExpired())
                QTest::qWait(20);
        }
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    /// Gives the watcher a session bus (it has none by default).
    void setSessionBus(const QString &address) { m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address); }
    const QProcessEnvironment &environment() const { return m_env; }
    const PtyPort &port() const { return m_port; }

    /// The communications program, as a script beside the settings (a value
    /// of the settings file holds at most 255 bytes): it notes its launch and
    /// the calls logind had seen by then, and becomes port_holder.
    QString commandLine(const Settings &s) const
    {
        const QString script =
            QStringLiteral("dbus-send --system --print-reply --dest=org.freedesktop.login1 "
                           "/org/freedesktop/login1 org.freedesktop.DBus.Mock.GetCalls > %1 2>&1\n"
                           "date +%s%N >> %2\nexec %3 %4 --hold %5 --linger 300 --pid-file %6 "
                           "--ready-file %7 --released-file %8 %9\n")
                .arg(path(QStringLiteral("calls-at-launch")), path(QStringLiteral("launched")),
                     QStringLiteral(TOVANEL_PORT_HOLDER), s.holdMode, QString::number(s.hold),
                     path(QStringLiteral("holder.pid")), path(QStringLiteral("held")),
                     path(QStringLiteral("released")), m_port.path());
        QFile file(path(QStringLiteral("launch.sh")));
        if (!file.open(QIODevice::WriteOnly) || file.write(script.toLocal8Bit()) < 0)
            return QString();
        return QStringLiteral("/bin/sh launch.sh");
    }

    void writeSettings(const Settings &s) const
    {
        const QString day = s.daysEnabled ? QStringLiteral("1") : QStringLiteral("0");
        QString ini = QStringLiteral("[Options]\r\nFile=%1\r\nStartHour=%2\r\nStartMinute=%3\r\n"
                                     "EndHour=%4\r\nEndMinute=%5\r\nIdleMinutes=%6\r\nQuitTime=%7\r\n"
                                     "ComPort=%8\r\nVisible=%9\r\n")
                          .arg(s.file.isNull() ? commandLine(s) : s.file)
                          .arg(s.startHour)
                          .arg(s.startMinute)
                          .arg(s.endHour)
                          .arg(s.endMinute)
                          .arg(s.idle)
                          .arg(s.quit)
                          .arg(!s.comPort.isEmpty() ? s.comPort
                               : s.portByAlias      ? QStringLiteral("COM1")
                                                    : m_port.path())
                          .arg(s.unseen ? 1 : 0);
        ini += QStringLiteral("[Week]\r\n");
        for (const char *name : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
            ini += QLatin1String(name) + QLatin1Char('=') + day + QStringLiteral("\r\n");
        ini += QStringLiteral("[HiddenFunction]\r\nIosFile=%1\r\n").arg(s.iosFile);
        if (s.portByAlias)
            ini += QStringLiteral("[Ports]\r\nCOM1=%1\r\n").arg(m_port.path());
        QFile file(path(QStringLiteral("config/tovanel/Tovanel.Ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini.toLatin1());
    }

    bool start(const Settings &s)
    {
        writeSettings(s);
        m_watcher.setProcessEnvironment(m_env);
        m_watcher.setWorkingDirectory(m_dir.path());
        m_watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_watcher.start(QStringLiteral(TOVANEL_WATCHER), {});
        m_clock.start();
        return m_watcher.waitForStarted(Deadline);
    }

    QProcess &watcher() { return m_watcher; }
    qint64 elapsed() const { return m_clock.elapsed(); }

    bool exists(const QString &name) const { return QFile::exists(path(name)); }
    int launches() const { return int(readAll(path(QStringLiteral("launched"))).split(u'\n', Qt::SkipEmptyParts).size()); }
    qint64 holderPid() const { return readAll(path(QStringLiteral("holder.pid"))).trimmed().toLongLong(); }

    /// The watcher's top-level window, or 0 when none is on screen.
    qulonglong visibleWindow() const
    {
        return tool(m_env, QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(m_watcher.processId()), QStringLiteral("--name"), QStringLiteral("^Tovanel$")})
            .split(u'\n')
            .value(0)
            .toULongLong();
    }

    bool screenshot(const QString &name) const
    {
        const qulonglong window = visibleWindow();
        const QString dir = qEnvironmentVariable("TOVANEL_BINARY_DIR", QDir::currentPath()) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        return window && QProcess::execute(QStringLiteral("import"),
                                           {QStringLiteral("-display"), m_env.value(QStringLiteral("DISPLAY")),
                                            QStringLiteral("-window"), QString::number(window),
                                            dir + QLatin1Char('/') + name}) == 0;
    }

    /// The pixels of the line-state label (Label30) on screen; null when the
    /// window is not there.
    QImage lineState() const
    {
        const QString file = path(QStringLiteral("line-state.png"));
        QFile::remove(file);
        const qulonglong window = visibleWindow();
        if (!window
            || QProcess::execute(QStringLiteral("import"),
                                 {QStringLiteral("-display"), m_env.value(QStringLiteral("DISPLAY")),
                                  QStringLiteral("-window"), QString::number(window), file})
                   != 0)
            return {};
        return QImage(file).copy(264, 136, 43, 20);
    }

    /// Waits for the watcher to end by itself; true when it ended cleanly.
    bool endsCleanly(int timeoutMs = Deadline)
    {
        // waitForFinished() is false for a process that has already ended.
        if (m_watcher.state() != QProcess::NotRunning && !m_watcher.waitForFinished(timeoutMs)) {
            qWarning("the watcher is still running");
            return false;
        }
        if (m_watcher.exitStatus() != QProcess::NormalExit || m_watcher.exitCode() != 0) {
            qWarning("the watcher ended with status %d, code %d", int(m_watcher.exitStatus()), m_watcher.exitCode());
            return false;
        }
        return true;
    }

private:
    QTemporaryDir m_dir;
    PtyPort m_port;
    MockLogind &m_logind;
    QProcessEnvironment m_env;
    QProcess m_watcher;
    QElapsedTimer m_clock;
};

template <typename Predicate>
bool waitFor(Predicate predicate, int timeoutMs = Deadline)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace

class TestWatcherRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void typicalRun();
    void refusedPowerOffKeepsMonitoring();
    void dayNotEnabled();
    void outsideTheTimeWindow();
    void hiddenRestart();
    void unseenModeShowsTheWindowAtTheLaunch();
    void cancelButtonEndsTheWatcher();
    void shiftHeldAtStart();
    void quotedCommandLine();
    void rootRefusesAFolderOthersMayWrite();
    void lineHeldThroughASecondNode();
    void notificationBeforePowerOff_data();
    void notificationBeforePowerOff();
    void cancelActionEndsTheRun();
    void refusedPowerOffIsNotified();
    void powerOffOnTimeWithoutAnAnsweringServer_data();
    void powerOffOnTimeWithoutAnAnsweringServer();

private:
    XvfbServer m_xvfb;
    QProcess m_windowManager;
    std::unique_ptr<MockLogind> m_logind;
};

void TestWatcherRun::initTestCase()
{
    QVERIFY2(m_xvfb.start(1024, 768), qPrintable(m_xvfb.errorString()));
    // A desktop keeps a minimised window off the screen; a bare X server does not.
    m_windowManager.setProcessEnvironment(m_xvfb.environment());
    m_windowManager.start(QStringLiteral(TOVANEL_ICONIC_WM), {});
    QVERIFY(waitFor([this] {
        m_windowManager.waitForReadyRead(50);
        return m_windowManager.canReadLine() || m_windowManager.state() == QProcess::NotRunning;
    }));
    QCOMPARE(m_windowManager.readLine().trimmed(), QByteArray("ready"));
}

void TestWatcherRun::init()
{
    // A fresh mock for each run: refusals do not carry over.
    m_logind = std::make_unique<MockLogind>();
    QVERIFY2(m_logind->start(), qPrintable(m_logind->errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(*m_logind);
}

void TestWatcherRun::cleanup()
{
    m_logind.reset();
}

void TestWatcherRun::cleanupTestCase()
{
    m_windowManager.terminate();
    m_windowManager.waitForFinished(5000);
    m_xvfb.stop();
}

void TestWatcherRun::typicalRun()
{
    Run run(m_xvfb, *m_logind);
    Settings settings;
    settings.portByAlias = true;
    settings.quit = 4;
    QVERIFY(run.start(settings));

    // Tick 0 restores the window from its minimised start: the splash.
    QVERIFY(waitFor([&] { return run.visibleWindow() != 0; }));
    QVERIFY(run.screenshot(QStringLiteral("tovanel-splash.png")));

    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("held")); }));
    // Monitoring begins two ticks after the launch, while the port is still held.
    QTest::qWait(2600);
    QVERIFY(run.screenshot(QStringLiteral("tovanel-status.png")));

    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("released")); }));
    // QuitTime + 1 free ticks are still to come: nothing may have been asked yet.
    QVERIFY2(m_logind->powerOffCalls().isEmpty(), "power-off while the port was held");
    const QDateTime released = QFileInfo(run.path(QStringLiteral("released"))).lastModified();

    QVERIFY(waitFor([&] { return !m_logind->powerOffCalls().isEmpty(); }));
    // The request comes on free tick QuitTime + 1, and ticks only ever stretch.
    const qint64 afterRelease = released.msecsTo(QDateTime::currentDateTime());
    QVERIFY2(afterRelease >= settings.quit * 1000 - 500, qPrintable(QString::number(afterRelease)));

    QVERIFY(run.endsCleanly());
    QCOMPARE(m_logind->powerOffCalls(), QList<bool>{false});
    QVERIFY(m_logind->rebootCalls().isEmpty());
    QCOMPARE(run.launches(), 1);
    QVERIFY2(alive(run.holderPid()), "the launched program ended with the watcher");
}

void TestWatcherRun::refusedPowerOffKeepsMonitoring()
{
    QVERIFY(m_logind->refuse(QStringLiteral("PowerOff"), QStringLiteral("org.freedesktop.login1.BlockedByInhibitorLock")));
    Run run(m_xvfb, *m_logind);
    Settings settings;
    settings.unseen = true;
    settings.quit = 1;
    settings.hold = 2;
    settings.holdMode = QStringLiteral("--uucp --open");
    QVERIFY(run.start(settings));

    QVERIFY(waitFor([&] { return m_logind->powerOffCalls().size() == 1; }));
    // Refused: the watcher stays, on screen, and asks no more however long the line is free.
    QTest::qWait(4000);
    QCOMPARE(run.watcher().state(), QProcess::Running);
    QCOMPARE(m_logind->powerOffCalls(), QList<bool>{false});
    QVERIFY(run.visibleWindow() != 0);

    // SIGTERM ends it cleanly; the launched program goes on.
    ::kill(pid_t(run.watcher().processId()), SIGTERM);
    QVERIFY(run.endsCleanly());
    QVERIFY(alive(run.holderPid()));
    QCOMPARE(m_logind->powerOffCalls().size(), 1);
}

void TestWatcherRun::dayNotEnabled()
{
    QVERIFY(m_logind->refuse(QStringLiteral("PowerOff"), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")));
    Run run(m_xvfb, *m_logind);
    Settings settings;
    settings.daysEnabled = false;
    settings.idle = 600; // no probing in this run
    QVERIFY(run.start(settings));

    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("held")); }));
    // At its launch the program found the refused request already made.
    QVERIFY2(readAll(run.path(QStringLiteral("calls-at-launch"))).contains(QLatin1String("PowerOff")),
             qPrintable(readAll(run.path(QStringLiteral("calls-at-launch")))));
    QCOMPARE(m_logind->powerOffCalls(), QList<bool>{false});
    QCOMPARE(run.launches(), 1);

    ::kill(pid_t(run.watcher().processId()), SIGHUP);
    QVERIFY(run.endsCleanly());
    QVERIFY(alive(run.holderPid()));
}

void TestWatcherRun::outsideTheTimeWindow()
{
    Run run(m_xvfb, *m_logind);
    Settings settings;
    // From three to four hours from now, wrapping past midnight as needed.
    const QTime now = QTime::currentTime();
    const int start = (now.hour() * 60 + now.minute() + 180) % 1440;
    const int end = (start + 60) % 1440;
    settings.startHour = start / 60;
    settings.startMinute = start % 60;
    settings.endHour = end / 60;
    settings.endMinute = end % 60;
    settings.daysEnabled = false; // outside the window the weekday is never tested
    QVERIFY(run.start(settings));

    QVERIFY(run.endsCleanly());
    QCOMPARE(run.launches(), 0);
    QVERIFY(m_logind->calls().isEmpty());
}

void TestWatcherRun::hiddenRestart()
{
    Run run(m_xvfb, *m_logind);
    QFile flag(run.path(QStringLiteral("restart.flag")));
    QVERIFY(flag.open(QIODevice::WriteOnly));
    flag.close();
    Settings settings;
    settings.iosFile = QStringLiteral("restart.flag"); // 12 characters, relative to the working directory
    QVERIFY(run.start(settings));

    QVERIFY(run.endsCleanly());
    QCOMPARE(m_logind->rebootCalls(), QList<bool>{false});
    QVERIFY(m_logind->powerOffCalls().isEmpty());
    QCOMPARE(run.launches(), 0);
}

void TestWatcherRun::unseenModeShowsTheWindowAtTheLaunch()
{
    Run run(m_xvfb, *m_logind);
    Settings settings;
    settings.unseen = true;
    settings.idle = 600;
    QVERIFY(run.start(settings));

    // Sample the screen until the launch; a sample that ended before the
    // launched program was forked (on tick 4, right after the show) must not
    // have seen the window.
    struct Sample {
        qint64 endedAtMs;
        bool seen;
    };
    QList<Sample> samples;
    QVERIFY(waitFor([&] {
        const bool seen = run.visibleWindow() != 0;
        samples.append({bootClockMs(), seen});
        return run.launches() > 0;
    }));
    QVERIFY(waitFor([&] { return run.holderPid() > 0; }));
    const qint64 launchedAtMs = startedAtMs(run.holderPid());
    QVERIFY(launchedAtMs > 0);
    int before = 0;
    for (const Sample &sample : samples) {
        if (sample.endedAtMs < launchedAtMs - 300) {
            ++before;
            QVERIFY2(!sample.seen, qPrintable(QStringLiteral("window seen %1 ms before the launch")
                                                  .arg(launchedAtMs - sample.endedAtMs)));
        }
    }
    QVERIFY(before > 0);
    QVERIFY(waitFor([&] { return run.visibleWindow() != 0; }));

    ::kill(pid_t(run.watcher().processId()), SIGTERM);
    QVERIFY(run.endsCleanly());
}

void TestWatcherRun::cancelButtonEndsTheWatcher()
{
    Run run(m_xvfb, *m_logind);
    Settings settings;
    settings.idle = 600;
    QVERIFY(run.start(settings));
    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("held")); })); // tick 4: the splash is gone

    const qulonglong window = run.visibleWindow();
    QVERIFY(window);
    // The middle of Button1 (256, 216, 161 × 41).
    tool(run.environment(), QStringLiteral("xdotool"),
         {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window), QStringLiteral("336"),
          QStringLiteral("236"), QStringLiteral("click"), QStringLiteral("1")});

    QVERIFY(run.endsCleanly());
    QVERIFY(alive(run.holderPid()));
    QVERIFY(m_logind->calls().isEmpty());
}

void TestWatcherRun::shiftHeldAtStart()
{
    Run run(m_xvfb, *m_logind);
    const QProcessEnvironment env = m_xvfb.environment();
    tool(env, QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Shift_L")});
    struct Release {
        QProcessEnvironment env;
        ~Release() { tool(env, QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Shift_L")}); }
    } release{env};

    Settings settings;
    QVERIFY(run.start(settings));
    QVERIFY(run.endsCleanly(20000));
    QVERIFY(run.elapsed() < 20000);
    QCOMPARE(run.launches(), 0);
    QVERIFY(m_logind->calls().isEmpty());
}

void TestWatcherRun::quotedCommandLine()
{
    // Written by hand as in a shell: a program whose path holds a space, and
    // an argument that does.
    Run run(m_xvfb, *m_logind);
    QVERIFY(QDir(run.path(QString())).mkdir(QStringLiteral("my dialer")));
    QVERIFY(QFile::link(QStringLiteral(TOVANEL_ARGV_RECORDER), run.path(QStringLiteral("my dialer/dial"))));
    Settings settings;
    settings.idle = 600;
    settings.file = u'"' + run.path(QStringLiteral("my dialer/dial")) + QStringLiteral("\" -x \"a b\"");
    QVERIFY(run.start(settings));

    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("argv")); }));
    QFile argv(run.path(QStringLiteral("argv")));
    QVERIFY(argv.open(QIODevice::ReadOnly));
    QCOMPARE(argv.readAll(), QByteArray("-x\0a b\0", 7));

    ::kill(pid_t(run.watcher().processId()), SIGTERM);
    QVERIFY(run.endsCleanly());
    QVERIFY(m_logind->calls().isEmpty());
}

void TestWatcherRun::rootRefusesAFolderOthersMayWrite()
{
    if (::geteuid() != 0)
        QSKIP("only root refuses settings others can change");
    // Anyone could have planted the command line root would launch.
    Run run(m_xvfb, *m_logind);
    Settings settings;
    settings.idle = 600;
    run.writeSettings(settings);
    QCOMPARE(::chmod(QFile::encodeName(run.path(QStringLiteral("config/tovanel"))).constData(), 0777), 0);
    QVERIFY(run.start(settings));

    QString box;
    QVERIFY(waitFor([&] {
        box = tool(run.environment(), QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^アプリケーション エラー$")})
                  .section(u'\n', 0, 0);
        return !box.isEmpty() || run.watcher().state() == QProcess::NotRunning;
    }));
    QVERIFY2(!box.isEmpty(), "no error box");
    // While the box waits, and after it, nothing is launched or asked.
    QTest::qWait(5000);
    QCOMPARE(run.launches(), 0);
    QVERIFY(m_logind->calls().isEmpty());
    tool(run.environment(), QStringLiteral("xdotool"),
         {QStringLiteral("mousemove"), QStringLiteral("--window"), box, QStringLiteral("10"), QStringLiteral("10")});
    tool(run.environment(), QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    QVERIFY(run.watcher().waitForFinished(Deadline));
    QCOMPARE(run.watcher().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.watcher().exitCode(), 1);
    QCOMPARE(run.launches(), 0);
    QVERIFY(m_logind->calls().isEmpty());
}

// Red text in the line-state label: "[接続中]" or "[未接続]", not its blank.
bool hasText(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 100 && c.blue() < 100)
                return true;
        }
    }
    return false;
}

// A program that holds the line through another node of the device makes no
// event on the watched node: the free ticks before it may count, but the tick
// that would power off looks again, finds it, and shows "[接続中]".
void TestWatcherRun::lineHeldThroughASecondNode()
{
    SerialNode serial;
    if (!serial.isValid())
        QSKIP(qPrintable(serial.errorString()));
    Run run(m_xvfb, *m_logind);
    Settings settings;
    settings.comPort = serial.firstNode();
    settings.idle = 4;
    settings.quit = 5;
    settings.hold = 0; // the launched program lets its pty go at once
    settings.holdMode = QStringLiteral("--open");

    // "[接続中]" first, through the watched node itself.
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(TOVANEL_PORT_HOLDER),
                {QStringLiteral("--ready-file"), run.path(QStringLiteral("first-held")), serial.firstNode()});
    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("first-held")); }));
    QVERIFY(run.start(settings));
    QVERIFY(waitFor([&] { return run.visibleWindow() != 0; }));
    // The splash covers the label on ticks 0 and 1; a blank follows.
    QVERIFY(waitFor([&] {
        const QImage image = run.lineState();
        return !image.isNull() && !hasText(image);
    }));
    QImage connected;
    QVERIFY(waitFor([&] {
        connected = run.lineState();
        return hasText(connected);
    }));

    // Released: the next tick scans and finds the line free.
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(waitFor([&] {
        const QImage image = run.lineState();
        return hasText(image) && image != connected;
    }));

    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(TOVANEL_PORT_HOLDER),
                 {QStringLiteral("--ready-file"), run.path(QStringLiteral("second-held")), serial.secondNode()});
    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("second-held")); }));
    QVERIFY(waitFor([&] { return run.lineState() == connected; }, (settings.quit + 5) * 1000));
    QVERIFY2(m_logind->powerOffCalls().isEmpty(), "power-off while the line was held through another node");

    // Held on: no power-off, still "[接続中]".
    QTest::qWait(3000);
    QCOMPARE(run.lineState(), connected);
    QVERIFY(m_logind->powerOffCalls().isEmpty());
    QCOMPARE(run.watcher().state(), QProcess::Running);

    ::kill(pid_t(run.watcher().processId()), SIGTERM);
    QVERIFY(run.endsCleanly());
    QVERIFY(m_logind->powerOffCalls().isEmpty());
    second.terminate();
    QVERIFY(second.waitForFinished(10000));
}

namespace {

const QString WarningWith2SecondsLeft = QStringLiteral("回線が空きました。あと 2 秒で電源を切ります。");

} // namespace

void TestWatcherRun::notificationBeforePowerOff_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QStringList>("actions");
    QTest::newRow("server with actions") << QStringList{QStringLiteral("actions"), QStringLiteral("body")}
                                         << QStringList{QStringLiteral("cancel"), QStringLiteral("キャンセル")};
    QTest::newRow("server without actions") << QStringList{QStringLiteral("body")} << QStringList{};
}

void TestWatcherRun::notificationBeforePowerOff()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QStringList, actions);
    MockNotifications server;
    QVERIFY2(server.start(capabilities), qPrintable(server.errorString()));
    Run run(m_xvfb, *m_logind);
    run.setSessionBus(server.busAddress());
    Settings settings;
    settings.hold = 1;
    QVERIFY(run.start(settings));

    // The first free tick warns; the power-off comes QuitTime ticks later.
    QVERIFY(waitFor([&] { return !server.calls(QStringLiteral("Notify")).isEmpty(); }));
    QVERIFY2(m_logind->powerOffCalls().isEmpty(), "the power-off came before the warning");
    const QVariantList notify = server.calls(QStringLiteral("Notify")).constFirst().args;
    QCOMPARE(notify.value(0).toString(), QStringLiteral("Tovanel"));
    QCOMPARE(notify.value(4).toString(), WarningWith2SecondsLeft);
    QCOMPARE(notify.value(5).toStringList(), actions);

    QVERIFY(waitFor([&] { return !m_logind->powerOffCalls().isEmpty(); }));
    QVERIFY(run.endsCleanly());
    QCOMPARE(m_logind->powerOffCalls(), QList<bool>{false});
    // One notification, taken off the screen as the run ended.
    QCOMPARE(server.calls(QStringLiteral("Notify")).size(), 1);
    QVERIFY(waitFor([&] { return server.calls(QStringLiteral("CloseNotification")).size() == 1; }, 10000));
    QCOMPARE(server.calls(QStringLiteral("CloseNotification")).constFirst().args.value(0).toUInt(), 1u);
}

void TestWatcherRun::cancelActionEndsTheRun()
{
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions")}), qPrintable(server.errorString()));
    Run run(m_xvfb, *m_logind);
    run.setSessionBus(server.busAddress());
    Settings settings;
    settings.hold = 1;
    settings.quit = 30; // far beyond the test's own steps
    QVERIFY(run.start(settings));

    QVERIFY(waitFor([&] { return !server.calls(QStringLiteral("Notify")).isEmpty(); }));
    QVERIFY(server.invokeAction(1, QStringLiteral("cancel"))); // the server's first id

    // As the window's cancel button: the run ends, nothing is asked of logind,
    // the launched program goes on.
    QVERIFY(run.endsCleanly(20000));
    QVERIFY(m_logind->calls().isEmpty());
    QVERIFY(alive(run.holderPid()));
    QVERIFY(waitFor([&] { return server.calls(QStringLiteral("CloseNotification")).size() == 1; }, 10000));
}

void TestWatcherRun::refusedPowerOffIsNotified()
{
    QVERIFY(m_logind->refuse(QStringLiteral("PowerOff"), QStringLiteral("org.freedesktop.login1.BlockedByInhibitorLock")));
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions"), QStringLiteral("body")}), qPrintable(server.errorString()));
    Run run(m_xvfb, *m_logind);
    run.setSessionBus(server.busAddress());
    Settings settings;
    settings.hold = 1;
    QVERIFY(run.start(settings));

    QVERIFY(waitFor([&] { return server.calls(QStringLiteral("Notify")).size() == 2; }));
    const QVariantList refusal = server.calls(QStringLiteral("Notify")).at(1).args;
    QCOMPARE(refusal.value(1).toUInt(), 1u); // in the warning's place
    const QString body = refusal.value(4).toString();
    QVERIFY2(body.startsWith(QStringLiteral("電源を切れませんでした: ")) && body.contains(QLatin1String("BlockedByInhibitorLock")),
             qPrintable(body));
    QVERIFY(refusal.value(5).toStringList().isEmpty());
    QCOMPARE(m_logind->powerOffCalls(), QList<bool>{false});

    ::kill(pid_t(run.watcher().processId()), SIGTERM);
    QVERIFY(run.endsCleanly());
    // The refusal outlives the run; nothing more was shown.
    QCOMPARE(server.calls(QStringLiteral("Notify")).size(), 2);
    QVERIFY(server.calls(QStringLiteral("CloseNotification")).isEmpty());
}

void TestWatcherRun::powerOffOnTimeWithoutAnAnsweringServer_data()
{
    QTest::addColumn<QString>("server");
    // Without any session bus the watcher runs as typicalRun shows.
    QTest::newRow("session bus without a server") << QStringLiteral("bus");
    QTest::newRow("server that never answers") << QStringLiteral("silent");
}

void TestWatcherRun::powerOffOnTimeWithoutAnAnsweringServer()
{
    QFETCH(QString, server);
    MockNotifications session;
    Run run(m_xvfb, *m_logind);
    const QString notified = run.path(QStringLiteral("notified"));
    if (server == QLatin1String("bus")) {
        QVERIFY2(session.startBusOnly(), qPrintable(session.errorString()));
        run.setSessionBus(session.busAddress());
    } else if (server == QLatin1String("silent")) {
        QVERIFY2(session.start({QStringLiteral("actions"), QStringLiteral("body")}), qPrintable(session.errorString()));
        QVERIFY(session.hangNotify(30, notified));
        run.setSessionBus(session.busAddress());
    }
    Settings settings;
    settings.hold = 2;
    QVERIFY(run.start(settings));

    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("released")); }));
    const QDateTime released = QFileInfo(run.path(QStringLiteral("released"))).lastModified();
    QVERIFY(waitFor([&] { return !m_logind->powerOffCalls().isEmpty(); }));
    // The first free tick comes within a tick of the release, the request
    // QuitTime ticks after it: one tick more than that is the notifier's fault.
    const qint64 afterRelease = released.msecsTo(QDateTime::currentDateTime());
    QVERIFY2(afterRelease <= (settings.quit + 2) * 1000, qPrintable(QString::number(afterRelease)));
    if (server == QLatin1String("silent"))
        QVERIFY2(QFile::exists(notified), "the warning never reached the server");
    QVERIFY(run.endsCleanly());
    QCOMPARE(m_logind->powerOffCalls(), QList<bool>{false});
}

QTEST_GUILESS_MAIN(TestWatcherRun)
#include "tst_watcher_run.moc"

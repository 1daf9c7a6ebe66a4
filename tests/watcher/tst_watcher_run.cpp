// Whole runs of the built tovanel on a private desktop: a real settings file
// in a private XDG_CONFIG_HOME, a pseudo-terminal as the port, port_holder as
// the communications program it launches, and a mock logind on a private
// system bus. Every time window is either the whole day (start = end) or
// hours away from now, so the time of day cannot change an outcome.
//
// The desktop is TOVANEL_TEST_DESKTOP (testsupport::DesktopSession; Xvfb
// with iconic_wm when unset): CTest runs this file once per desktop. Where
// the desktop has an X display, the window manager's own view (WM_STATE,
// _NET_ACTIVE_WINDOW, _NET_FRAME_EXTENTS) is read through X11Observer; on a
// Wayland compositor without one, the watcher's own protocol log is, and
// under sway also sway's window tree (swaymsg). Under sway the watcher runs
// as the desktop's own user (DesktopSession::command()).

#include "desktop_session.h"
#include "link_flipper.h"
#include "mock_a11y_bus.h"
#include "mock_logind.h"
#include "mock_notifications.h"
#include "pty_port.h"
#include "silent_bus.h"
#include "wait_for.h"
#include "x11_observer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::bootClockMs;
using testsupport::DesktopSession;
using testsupport::MockLogind;
using testsupport::MockNotifications;
using testsupport::PtyPort;
using testsupport::X11Observer;

namespace {

constexpr int Deadline = 60000; // generous: a slow machine only makes a run longer

// Qt 6.4's watchdog may miss the end of a test function when the next one
// begins at once, and then ends the whole binary five minutes after its
// start; these runs take longer than that together. Set before QTest reads it.
const bool WatchdogTimeout = qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
// A refused power-off is asked again after 60 free ticks of its own accord.
constexpr qint64 RetryAfterRefusalMs = 60000;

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

// When a process was forked, on the boot clock, from /proc/<pid>/stat.
qint64 forkedAtMs(qint64 pid)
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
    bool notesLogindCalls = true; // the launch notes the calls logind had seen (a system bus that answers)
};

/// One run of the watcher with its own settings, port, helper files and logind.
class Run {
public:
    Run(const DesktopSession &desktop, MockLogind &logind) : m_desktop(desktop), m_logind(logind)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("config/tovanel"));
        // The desktop's runtime directory and session bus, as autostart gives them.
        m_env = desktop.environment(logind.environment());
        QVERIFY2(desktop.admit(logind.busAddress()), "the desktop's user cannot reach the mock logind");
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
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
            ((s.notesLogindCalls ? QStringLiteral("dbus-send --system --print-reply --dest=org.freedesktop.login1 "
                                                  "/org/freedesktop/login1 org.freedesktop.DBus.Mock.GetCalls > %1 2>&1\n")
                                 : QStringLiteral(": %1\n"))
             + QStringLiteral("date +%s%N >> %2\nexec %3 %4 --hold %5 --linger 300 --pid-file %6 "
                              "--ready-file %7 --released-file %8 %9\n"))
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
        // Where the desktop runs as a user of its own, the watcher runs as it,
        // and the port and this run's files are that user's.
        if (!m_desktop.grant(m_dir.path()) || !m_desktop.grant(m_port.dirPath())
            || !m_desktop.grant(QFileInfo(m_port.path()).canonicalFilePath()))
            return false;
        m_watcher.setProcessEnvironment(m_env);
        m_watcher.setWorkingDirectory(m_dir.path());
        if (m_captureStderr || m_env.contains(QStringLiteral("WAYLAND_DEBUG"))) {
            m_watcher.setStandardErrorFile(path(QStringLiteral("stderr")));
        } else {
            m_watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        }
        m_startedAtMs = bootClockMs();
        const QStringList command = m_desktop.command(QStringLiteral(TOVANEL_WATCHER), m_arguments);
        m_watcher.start(command.first(), command.mid(1));
        m_clock.start();
        return m_watcher.waitForStarted(Deadline);
    }

    void setEnvironment(const QString &name, const QString &value) { m_env.insert(name, value); }
    void setArguments(const QStringList &arguments) { m_arguments = arguments; }
    /// The watcher's stderr goes to the file "stderr" from the next start on.
    void captureStderr() { m_captureStderr = true; }
    QString stderrText() const { return readAll(path(QStringLiteral("stderr"))); }
    QProcess &watcher() { return m_watcher; }
    qint64 pid() const { return m_watcher.processId(); }
    qint64 startedAtMs() const { return m_startedAtMs; }
    /// When the launched program was forked, on the boot clock: tick 4.
    qint64 launchedAtMs() const { return forkedAtMs(holderPid()); }

    /// The Qt platform plugin the watcher loaded: "xcb", "wayland" or empty.
    QString platformPlugin() const
    {
        const QString maps = readAll(QStringLiteral("/proc/%1/maps").arg(m_watcher.processId()));
        if (maps.contains(QLatin1String("libqwayland")))
            return QStringLiteral("wayland");
        if (maps.contains(QLatin1String("libqxcb.so")))
            return QStringLiteral("xcb");
        return {};
    }
    qint64 elapsed() const { return m_clock.elapsed(); }

    bool exists(const QString &name) const { return QFile::exists(path(name)); }
    int launches() const { return int(readAll(path(QStringLiteral("launched"))).split(u'\n', Qt::SkipEmptyParts).size()); }
    qint64 holderPid() const { return readAll(path(QStringLiteral("holder.pid"))).trimmed().toLongLong(); }

    /// The watcher's top-level window, or 0 when none is on screen.
    /// The default title is the designed one, or it with a note after it.
    qulonglong visibleWindow(const QString &title = QStringLiteral("^Tovanel( - .*)?$")) const
    {
        if (!m_env.contains(QStringLiteral("DISPLAY")))
            return 0;
        return tool(m_env, QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(m_watcher.processId()), QStringLiteral("--name"), title})
            .split(u'\n')
            .value(0)
            .toULongLong();
    }

    /// The title of the watcher's window on screen; empty when none is there.
    QString windowTitle() const
    {
        const qulonglong window = visibleWindow();
        return window ? tool(m_env, QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::number(window)})
                      : QString();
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

    /// The whole screen, as a person at the desk sees it.
    bool screenshotRoot(const QString &name) const
    {
        const QString dir = qEnvironmentVariable("TOVANEL_BINARY_DIR", QDir::currentPath()) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        QProcess import;
        import.setProcessEnvironment(m_env);
        import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dir + QLatin1Char('/') + name});
        return import.waitForFinished(Deadline) && import.exitStatus() == QProcess::NormalExit && import.exitCode() == 0;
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
    const DesktopSession &m_desktop;
    QTemporaryDir m_dir;
    PtyPort m_port;
    MockLogind &m_logind;
    QProcessEnvironment m_env;
    QProcess m_watcher;
    QElapsedTimer m_clock;
    qint64 m_startedAtMs = 0;
    QStringList m_arguments;
    bool m_captureStderr = false;
};

template <typename Predicate>
bool waitFor(Predicate predicate, int timeoutMs = Deadline)
{
    return testsupport::waitFor(predicate, timeoutMs);
}

// The course of one window as the window manager kept it, for failure messages.
QString describe(const QList<X11Observer::Event> &events, qint64 fromMs)
{
    QStringList parts;
    for (const X11Observer::Event &event : events) {
        static const char *const kinds[] = {"mapped", "unmapped", "WM_STATE", "active"};
        parts << QStringLiteral("%1 ms %2 %3").arg(event.atMs - fromMs).arg(QLatin1String(kinds[int(event.kind)])).arg(event.value);
    }
    return parts.join(QStringLiteral("; "));
}

// A time of the watcher's Wayland protocol log ("[ 830160.749]"): the wall
// clock in microseconds, cut to 32 bits, printed as milliseconds; given back
// on the boot clock.
std::optional<qint64> waylandLogTimeMs(const QString &line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\s*(\\d+)\\.(\\d{3})\\]"));
    const QRegularExpressionMatch match = stamp.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const quint32 loggedUs = quint32(match.captured(1).toULongLong() * 1000 + match.captured(2).toUInt());
    const quint32 wallNowUs = quint32(QDateTime::currentMSecsSinceEpoch() * 1000);
    const qint32 agoUs = qint32(wallNowUs - loggedUs);
    return bootClockMs() - agoUs / 1000;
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
    void statusWindowAsTheWindowManagerSeesIt();
    void unseenModeShowsTheWindowAtTheLaunch();
    void cancelButtonEndsTheWatcher();
    void waylandWindowCourse();
    void compositorPlacesTheWindow_data();
    void compositorPlacesTheWindow();
    void skipFileSkipsOneStart();
    void shiftHeldAtStart();
    void shiftHeldInAWaylandSession();
    void hiddenRestart();
    void quotedCommandLine();
    void siteWideDefaults();
    void rootRefusesAFolderOthersMayWrite();
    void rootSkipsOnNoOneElsesWord();
    void notificationBeforePowerOff();
    void cancelActionEndsTheRun();
    void refusedPowerOffIsNotified();
    void powerOffOnTimeWithoutAnAnsweringServer_data();
    void powerOffOnTimeWithoutAnAnsweringServer();
    void rehearsalNeverAsksLogind_data();
    void rehearsalNeverAsksLogind();
    void warningFollowsTheLine();
    void silentSystemBusIsARefusal();
    void silentAccessibilityBusHoldsNothingUp_data();
    void silentAccessibilityBusHoldsNothingUp();
    void powerOffOnceTheInhibitorIsReleased_data();
    void powerOffOnceTheInhibitorIsReleased();

private:
    bool hasX() const { return !m_desktop->display().isEmpty(); }
    /// The platform the watcher should choose here: XWayland where the
    /// session has an X display, native Wayland only where it has none.
    QString expectedPlatform() const { return hasX() ? QStringLiteral("xcb") : QStringLiteral("wayland"); }
    /// The watcher's status window on the X display, once it has a WM_STATE.
    quint32 statusWindow(const Run &run);

    std::unique_ptr<DesktopSession> m_desktop;
    std::unique_ptr<X11Observer> m_observer;
    std::unique_ptr<MockLogind> m_logind;
};

// Cases whose course does not depend on the desktop run on the default one only.
#define ONLY_ON_THE_DEFAULT_DESKTOP()                                                                       \
    do {                                                                                                   \
        if (m_desktop->name() != QLatin1String("iconic"))                                                  \
            QSKIP("the same on every desktop: checked under iconic_wm");                                   \
    } while (false)

#define NEEDS_X11()                                                                                        \
    do {                                                                                                   \
        if (!hasX())                                                                                       \
            QSKIP("needs an X display");                                                                   \
    } while (false)

void TestWatcherRun::initTestCase()
{
    const QString name = qEnvironmentVariable("TOVANEL_TEST_DESKTOP", QStringLiteral("iconic"));
    m_desktop = std::make_unique<DesktopSession>(name, QStringLiteral(TOVANEL_ICONIC_WM));
    if (!m_desktop->start()) {
        if (m_desktop->errorString().endsWith(QLatin1String("is not installed")))
            QSKIP(qPrintable(m_desktop->errorString()));
        QFAIL(qPrintable(m_desktop->errorString()));
    }
    if (hasX()) {
        m_observer = std::make_unique<X11Observer>();
        QVERIFY2(m_observer->open(m_desktop->display(), m_desktop->xauthority()), "cannot watch the X display");
    }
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
    m_observer.reset();
    if (m_desktop)
        m_desktop->stop();
}

quint32 TestWatcherRun::statusWindow(const Run &run)
{
    quint32 found = 0;
    waitFor([&] {
        for (quint32 window : m_observer->windowsOf(run.pid(), QStringLiteral("Tovanel")))
            if (m_observer->wmState(window))
                found = window;
        return found != 0;
    });
    return found;
}

void TestWatcherRun::typicalRun()
{
    Run run(*m_desktop, *m_logind);
    Settings settings;
    settings.portByAlias = true;
    settings.quit = 4;
    QVERIFY(run.start(settings));

    if (hasX()) {
        // Tick 0 restores the window from its minimised start: the splash.
        QVERIFY(waitFor([&] { return run.visibleWindow() != 0; }));
        if (m_desktop->name() == QLatin1String("iconic"))
            QVERIFY(run.screenshot(QStringLiteral("tovanel-splash.png")));
    }

    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("held")); }));
    QCOMPARE(run.platformPlugin(), expectedPlatform());
    // Monitoring begins two ticks after the launch, while the port is still held.
    QTest::qWait(2600);
    if (hasX()) {
        if (m_desktop->name() == QLatin1String("iconic"))
            QVERIFY(run.screenshot(QStringLiteral("tovanel-status.png")));
        else if (!m_desktop->isWayland()) // XWayland's root is no picture of the screen
            QVERIFY(run.screenshotRoot(QStringLiteral("tovanel-%1.png").arg(m_desktop->name())));
    }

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
    Run run(*m_desktop, *m_logind);
    Settings settings;
    settings.unseen = true;
    settings.quit = 1;
    settings.hold = 2;
    settings.holdMode = QStringLiteral("--uucp --open");
    QVERIFY(run.start(settings));

    QVERIFY(waitFor([&] { return m_logind->powerOffCalls().size() == 1; }));
    // Refused: the watcher stays, on screen, and asks again no sooner than a minute later.
    QTest::qWait(4000);
    QCOMPARE(run.watcher().state(), QProcess::Running);
    QCOMPARE(m_logind->powerOffCalls(), QList<bool>{false});
    if (hasX())
        QVERIFY(run.visibleWindow() != 0);

    // SIGTERM, as the session's end sends it, ends it cleanly; the launched program goes on.
    ::kill(pid_t(run.watcher().processId()), SIGTERM);
    QVERIFY(run.endsCleanly());
    QVERIFY(alive(run.holderPid()));
    QCOMPARE(m_logind->powerOffCalls().size(), 1);
    QVERIFY(m_logind->rebootCalls().isEmpty());
}

void TestWatcherRun::statusWindowAsTheWindowManagerSeesIt()
{
    NEEDS_X11();
    // A window that has the focus before the watcher starts, as a user's would.
    quint32 holder = 0;
    if (m_desktop->hasEwmh()) {
        holder = m_observer->createFocusHolder();
        QVERIFY2(holder, "the window manager gave the focus to no window");
    }
    struct Destroy {
        X11Observer *observer;
        quint32 window;
        ~Destroy() { if (window) observer->destroyWindow(window); }
    } destroy{m_observer.get(), holder};

    Run run(*m_desktop, *m_logind);
    Settings settings;
    settings.idle = 600;
    const qsizetype first = m_observer->events().size();
    QVERIFY(run.start(settings));
    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("held")); })); // tick 4
    const quint32 window = statusWindow(run);
    QVERIFY2(window, "the status window never had a WM_STATE");
    const qint64 launchedAt = run.launchedAtMs();
    QVERIFY(launchedAt > 0);

    QList<X11Observer::Event> course;
    QList<X11Observer::Event> active;
    for (qsizetype i = first; i < m_observer->events().size(); ++i) {
        const X11Observer::Event &event = m_observer->events().at(i);
        if (event.window == window)
            course << event;
        else if (event.kind == X11Observer::Kind::Active)
            active << event;
    }
    const QString seen = describe(course, run.startedAtMs()) + QStringLiteral(" / ") + describe(active, run.startedAtMs());
    qInfo("%s: status window course (ms after the start): %s", qPrintable(m_desktop->name()), qPrintable(seen));

    // Iconic first, and off the screen until tick 0 restores it: the normal
    // state that lasts is tick 0's. mutter maps a window that asks to start
    // iconic in the normal state; there the window stays as mutter put it,
    // on screen and without the focus, and tick 0 changes nothing that shows.
    bool ignoresIconicStart = m_desktop->name().startsWith(QLatin1String("mutter"));
    // kwin takes an iconic window in by mapping it in the normal state and
    // minimising it some milliseconds later. Now and then, under load, it
    // leaves it normal or shows it again at once, as mutter does: both are
    // its choice, and the window then stays as kwin put it.
    const bool kwin = m_desktop->name() == QLatin1String("kwin-x11");
    const qint64 takeInMs = kwin ? 100 : 0;
    qint64 normalAt = -1;
    qint64 flashMs = 0;
    bool iconic = false;
    for (const X11Observer::Event &event : std::as_const(course)) {
        if (event.kind != X11Observer::Kind::WmState || event.atMs > launchedAt)
            continue;
        if (event.value == 1 && normalAt < 0) {
            normalAt = event.atMs;
        } else if (event.value != 1 && normalAt >= 0) {
            flashMs += event.atMs - normalAt;
            normalAt = -1;
        }
        iconic = iconic || event.value == 3;
    }
    qInfo("%s: normal from %lld ms after the start", qPrintable(m_desktop->name()),
          normalAt < 0 ? -1 : normalAt - run.startedAtMs());
    QVERIFY2(normalAt > 0, qPrintable(QStringLiteral("not normal from tick 0: ") + seen));
    if (kwin && normalAt < run.startedAtMs() + 900) {
        qInfo("kwin-x11: the window was shown before tick 0 (kwin let the minimised start go)");
        QVERIFY2(flashMs <= takeInMs, qPrintable(QStringLiteral("shown and hidden again before tick 0: ") + seen));
        ignoresIconicStart = true;
    } else if (ignoresIconicStart) {
        // Normal from the first map on, never iconic, never taken away again.
        QVERIFY2(!iconic && flashMs == 0, qPrintable(QStringLiteral("not normal throughout: ") + seen));
    } else {
        QVERIFY2(iconic && flashMs <= takeInMs, qPrintable(QStringLiteral("not iconic before tick 0: ") + seen));
        // kwin maps the client into its frame as it takes it in and unmaps
        // it as it minimises it. A map that lasts is a showing.
        for (qsizetype i = 0; i < course.size(); ++i) {
            const X11Observer::Event &event = course.at(i);
            if (event.kind != X11Observer::Kind::Mapped || event.atMs >= normalAt - 100)
                continue;
            const auto undone = std::find_if(course.cbegin() + i + 1, course.cend(), [&](const X11Observer::Event &later) {
                return later.kind == X11Observer::Kind::Unmapped;
            });
            QVERIFY2(undone != course.cend() && undone->atMs - event.atMs <= takeInMs,
                     qPrintable(QStringLiteral("mapped before tick 0: ") + seen));
        }
        // Tick 0 comes at least a second after the start and four ticks before the launch on tick 4.
        QVERIFY2(normalAt >= run.startedAtMs() + 900, qPrintable(QStringLiteral("normal before tick 0: ") + seen));
    }
    QVERIFY2(normalAt < launchedAt - 3000, qPrintable(QStringLiteral("normal only %1 ms before the launch: ")
                                                          .arg(launchedAt - normalAt) + seen));
    // Where the window manager shows the window from the start, tick 0 is
    // still at least 900 ms after it.
    const qint64 tick0 = ignoresIconicStart ? run.startedAtMs() + 900 : normalAt;

    // The window that had the focus kept it until tick 0.
    if (holder) {
        for (const X11Observer::Event &event : std::as_const(active))
            if (event.atMs < tick0)
                QVERIFY2(event.value == holder, qPrintable(QStringLiteral("focus taken before tick 0: ") + seen));
        const quint32 activeNow = m_observer->activeWindow();
        qInfo("%s: after tick 0 the active window is %s", qPrintable(m_desktop->name()),
              activeNow == window ? "the status window" : activeNow == holder ? "still the other window" : "another one");
    }

    // Centred by its outer size, frame included, once the frame is known.
    const QRect outer = m_observer->outerGeometry(window);
    const QSize screen = m_observer->screenSize();
    qInfo("%s: outer %d,%d %dx%d, client %d,%d", qPrintable(m_desktop->name()), outer.x(), outer.y(), outer.width(),
          outer.height(), m_observer->clientGeometry(window).x(), m_observer->clientGeometry(window).y());
    if (m_desktop->hasEwmh())
        QVERIFY2(m_observer->frameExtents(window), "the window manager gave no _NET_FRAME_EXTENTS");
    QCOMPARE(outer.topLeft(), QPoint((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2));

    // The session's end: SIGTERM, as systemd's user session sends it.
    ::kill(pid_t(run.pid()), SIGTERM);
    QVERIFY(run.endsCleanly());
    QVERIFY(alive(run.holderPid()));
    QVERIFY(m_logind->calls().isEmpty());
}

void TestWatcherRun::unseenModeShowsTheWindowAtTheLaunch()
{
    NEEDS_X11();
    Run run(*m_desktop, *m_logind);
    Settings settings;
    settings.unseen = true;
    settings.idle = 600;
    const qsizetype first = m_observer->events().size();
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
    const qint64 launchedAtMs = run.launchedAtMs();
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
    // The window manager's record: no window of the watcher mapped, and none
    // in the normal state, before tick 4.
    QList<X11Observer::Event> course;
    const auto record = [&] {
        const QList<quint32> windows = m_observer->windowsOf(run.pid());
        course.clear();
        for (qsizetype i = first; i < m_observer->events().size(); ++i)
            if (windows.contains(m_observer->events().at(i).window))
                course << m_observer->events().at(i);
        return describe(course, run.startedAtMs());
    };
    QVERIFY2(waitFor([&] { return run.visibleWindow() != 0; }), qPrintable(QStringLiteral("never shown: ") + record()));
    const QString seen = record();
    qInfo("%s: unseen course (ms after the start): %s", qPrintable(m_desktop->name()), qPrintable(seen));
    for (const X11Observer::Event &event : std::as_const(course)) {
        const bool shown = event.kind == X11Observer::Kind::Mapped
            || (event.kind == X11Observer::Kind::WmState && event.value == 1);
        if (shown)
            QVERIFY2(event.atMs >= launchedAtMs - 500,
                     qPrintable(QStringLiteral("shown %1 ms before the launch: ").arg(launchedAtMs - event.atMs) + seen));
    }

    // SIGHUP, as a terminal's hangup sends it, ends it as cleanly as SIGTERM;
    // the launched program goes on.
    ::kill(pid_t(run.watcher().processId()), SIGHUP);
    QVERIFY(run.endsCleanly());
    QVERIFY(alive(run.holderPid()));
}

void TestWatcherRun::cancelButtonEndsTheWatcher()
{
    NEEDS_X11();
    Run run(*m_desktop, *m_logind);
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

void TestWatcherRun::waylandWindowCourse()
{
    if (!m_desktop->isWayland() || hasX())
        QSKIP("a Wayland session without an X display only");
    Run run(*m_desktop, *m_logind);
    run.setEnvironment(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    Settings settings;
    settings.idle = 600;
    QVERIFY(run.start(settings));
    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("held")); })); // tick 4
    QCOMPARE(run.platformPlugin(), QStringLiteral("wayland"));
    const qint64 launchedAt = run.launchedAtMs();
    QVERIFY(launchedAt > 0);

    // The session's end on Wayland: SIGTERM.
    ::kill(pid_t(run.pid()), SIGTERM);
    QVERIFY(run.endsCleanly());
    QVERIFY(alive(run.holderPid()));
    QVERIFY(m_logind->calls().isEmpty());

    // What the watcher asked of the compositor and what it was told, from
    // its protocol log.
    qint64 firstBufferAt = -1;
    bool minimiseAsked = false;
    QStringList states;
    // The title bar's drawer as the compositor decides it through
    // xdg-decoration: 1 the program (Qt's own frame), 2 the compositor;
    // 0 where the compositor does not offer the protocol.
    int decorationMode = 0;
    static const QRegularExpression decoration(QStringLiteral("zxdg_toplevel_decoration_v1@\\d+\\.configure\\((\\d)\\)"));
    const QStringList lines = readAll(run.path(QStringLiteral("stderr"))).split(u'\n');
    static const QRegularExpression configure(QStringLiteral("xdg_toplevel@\\d+\\.configure\\(\\d+, \\d+, (array\\[\\d+\\])\\)"));
    for (const QString &line : lines) {
        const std::optional<qint64> at = waylandLogTimeMs(line);
        if (!at)
            continue;
        if (line.contains(QLatin1String("xdg_toplevel@")) && line.contains(QLatin1String(".set_minimized(")))
            minimiseAsked = true;
        if (firstBufferAt < 0 && line.contains(QLatin1String("-> wl_surface@")) && line.contains(QLatin1String(".attach(wl_buffer")))
            firstBufferAt = *at;
        const QRegularExpressionMatch match = configure.match(line);
        if (match.hasMatch())
            states << QStringLiteral("%1 ms %2").arg(*at - run.startedAtMs()).arg(match.captured(1));
        const QRegularExpressionMatch decided = decoration.match(line);
        if (decided.hasMatch())
            decorationMode = decided.captured(1).toInt();
    }
    qInfo("%s: first buffer %lld ms after the start, %lld ms before the launch; set_minimized %s; "
          "toplevel states (array[4]: activated): %s; decoration mode %d",
          qPrintable(m_desktop->name()), firstBufferAt - run.startedAtMs(), launchedAt - firstBufferAt,
          minimiseAsked ? "asked" : "not asked", qPrintable(states.join(QStringLiteral(", "))), decorationMode);
    // Wayland cannot restore a minimised window: it stays off the screen
    // until tick 0 instead, and shows then.
    QVERIFY2(!minimiseAsked, "asked to be minimised: it could never be restored");
    QVERIFY2(firstBufferAt > 0, "the window never showed");
    QVERIFY2(firstBufferAt >= run.startedAtMs() + 900, "shown before tick 0");
    QVERIFY2(firstBufferAt < launchedAt - 2500, "not shown at tick 0");
    // sway and kwin draw the frame themselves when asked; weston and mutter
    // do not offer it, and Qt draws its own.
    if (m_desktop->name() == QLatin1String("sway") || m_desktop->name() == QLatin1String("kwin-wayland"))
        QCOMPARE(decorationMode, 2);
}

void TestWatcherRun::compositorPlacesTheWindow_data()
{
    QTest::addColumn<bool>("unseen");
    QTest::newRow("shown from tick 0") << false;
    QTest::newRow("unseen until the launch") << true;
}

// What sway or kwin on Wayland makes of the status window, from its own
// view (sway's tree, a KWin script): when it first holds a window of the
// watcher, where it puts it and who draws the title bar.
void TestWatcherRun::compositorPlacesTheWindow()
{
    const bool sway = !m_desktop->swaySocket().isEmpty();
    if (!sway && m_desktop->name() != QLatin1String("kwin-wayland"))
        QSKIP("sway and kwin on Wayland only");
    QFETCH(bool, unseen);
    Run run(*m_desktop, *m_logind);
    Settings settings;
    settings.idle = 600;
    settings.unseen = unseen;
    QVERIFY(run.start(settings));

    // kwin: caption, frame x, y, width, height, and whether it has no frame.
    const QString listing = QStringLiteral(
        "workspace.clientList().forEach(function (c) { if (c.pid == %1) { var g = c.geometry;"
        " print([c.caption, g.x, g.y, g.width, g.height, c.noBorder, c.active].join('|')); } }); print('done');")
                                .arg(run.pid());
    qint64 firstSeenAt = -1;
    QVERIFY(waitFor([&] {
        if (firstSeenAt < 0
            && (sway ? !m_desktop->swayWindowsOf(run.pid()).isEmpty() : !m_desktop->runKwinScript(listing).isEmpty()))
            firstSeenAt = bootClockMs();
        return run.exists(QStringLiteral("held")) && firstSeenAt > 0;
    }));
    const qint64 launchedAt = run.launchedAtMs();
    QVERIFY(launchedAt > 0);
    if (unseen) {
        // The compositor was asked many times a second: the window was not
        // there before the show that comes right before the launch.
        QVERIFY2(firstSeenAt >= launchedAt - 500, "shown before the launch");
    } else {
        QVERIFY2(firstSeenAt >= run.startedAtMs() + 900, "shown before tick 0");
        QVERIFY2(firstSeenAt < launchedAt - 2500, "not shown at tick 0");
    }
    if (!sway) {
        const QStringList windows = m_desktop->runKwinScript(listing);
        QCOMPARE(windows.size(), 1);
        const QStringList fields = windows.constFirst().split(u'|');
        QCOMPARE(fields.size(), 7);
        const QRect outer(fields.at(1).toInt(), fields.at(2).toInt(), fields.at(3).toInt(), fields.at(4).toInt());
        qInfo("kwin-wayland: %s window first seen %lld ms after the start, %lld ms before the launch; %s, "
              "outer %d,%d %dx%d, active %s",
              unseen ? "unseen" : "shown", firstSeenAt - run.startedAtMs(), launchedAt - firstSeenAt,
              fields.at(5) == QLatin1String("false") ? "kwin's frame" : "no frame", outer.x(), outer.y(), outer.width(),
              outer.height(), qPrintable(fields.at(6)));
        // kwin draws the frame and centres the window by its outer size.
        QCOMPARE(fields.at(0), QStringLiteral("Tovanel"));
        QCOMPARE(fields.at(5), QStringLiteral("false"));
        QVERIFY(qAbs(outer.x() - (m_desktop->width() - outer.width()) / 2) <= 1
                && qAbs(outer.y() - (m_desktop->height() - outer.height()) / 2) <= 1);
        ::kill(pid_t(run.pid()), SIGTERM);
        QVERIFY(run.endsCleanly());
        QVERIFY(m_logind->calls().isEmpty());
        return;
    }
    const QList<QJsonObject> windows = m_desktop->swayWindowsOf(run.pid());
    QCOMPARE(windows.size(), 1);
    const QJsonObject window = windows.constFirst();
    const auto rectOf = [&](const char *name) {
        const QJsonObject r = window.value(QLatin1String(name)).toObject();
        return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                     r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
    };
    // The window with its border, and the title bar above it.
    const QRect body = rectOf("rect");
    const QRect title = rectOf("deco_rect");
    const QString border = window.value(QLatin1String("border")).toString();
    const QString type = window.value(QLatin1String("type")).toString();
    qInfo("sway: %s window first seen %lld ms after the start, %lld ms before the launch; %s, border %s, "
          "title bar %d,%d %dx%d, body %d,%d %dx%d, focused %s",
          unseen ? "unseen" : "shown", firstSeenAt - run.startedAtMs(), launchedAt - firstSeenAt, qPrintable(type),
          qPrintable(border), title.x(), title.y(), title.width(), title.height(), body.x(), body.y(), body.width(),
          body.height(), window.value(QLatin1String("focused")).toBool() ? "yes" : "no");

    // A window of fixed size floats, with sway's own title bar and border
    // (Qt asks for them through xdg-decoration). sway centres the body, so
    // the whole frame sits half a title bar above the centre: a Wayland
    // client cannot place itself.
    QCOMPARE(type, QStringLiteral("floating_con"));
    QCOMPARE(border, QStringLiteral("normal"));
    QVERIFY(title.height() > 0 && title.bottom() + 1 == body.top());
    const QPoint centred((m_desktop->width() - body.width()) / 2, (m_desktop->height() - body.height()) / 2);
    QVERIFY2((body.topLeft() - centred).manhattanLength() <= 2,
             qPrintable(QStringLiteral("body at %1,%2, centred %3,%4").arg(body.x()).arg(body.y()).arg(centred.x()).arg(centred.y())));

    ::kill(pid_t(run.pid()), SIGTERM);
    QVERIFY(run.endsCleanly());
    QVERIFY(m_logind->calls().isEmpty());
}

void TestWatcherRun::skipFileSkipsOneStart()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    Run run(*m_desktop, *m_logind);
    QFile skip(run.path(QStringLiteral("config/tovanel/skip")));
    QVERIFY(skip.open(QIODevice::WriteOnly));
    skip.close();

    Settings settings;
    settings.idle = 600;
    QVERIFY(run.start(settings));
    QVERIFY(run.endsCleanly(20000));
    QVERIFY(run.elapsed() < 20000);
    QCOMPARE(run.launches(), 0);
    QVERIFY(m_logind->calls().isEmpty());
    QVERIFY2(!skip.exists(), "the skip file was left for the next start");

    // It was for one start: the next runs.
    QVERIFY(run.start(settings));
    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("held")); }));
    ::kill(pid_t(run.pid()), SIGTERM);
    QVERIFY(run.endsCleanly());
}

void TestWatcherRun::shiftHeldAtStart()
{
    NEEDS_X11();
    Run run(*m_desktop, *m_logind);
    const QProcessEnvironment env = run.environment();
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

void TestWatcherRun::shiftHeldInAWaylandSession()
{
    // Shift held on the compositor's own keyboard, as a person at the desk
    // holds it: mutter's remote-desktop keyboard. A Wayland client learns the
    // keyboard only with the focus, XWayland too: the watcher cannot see it
    // and runs (the skip file is the escape there). This checks that claim.
    if (!m_desktop->isWayland() || !m_desktop->name().startsWith(QLatin1String("mutter")))
        QSKIP("mutter's Wayland sessions only");
    QDBusConnection bus = QDBusConnection::connectToBus(m_desktop->sessionBusAddress(), QStringLiteral("remote-desktop"));
    struct Disconnect {
        ~Disconnect() { QDBusConnection::disconnectFromBus(QStringLiteral("remote-desktop")); }
    } disconnect;
    QDBusInterface remoteDesktop(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                 QStringLiteral("org.gnome.Mutter.RemoteDesktop"), bus);
    const QDBusReply<QDBusObjectPath> created = remoteDesktop.call(QStringLiteral("CreateSession"));
    QVERIFY2(created.isValid(), qPrintable(created.error().message()));
    QDBusInterface session(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), created.value().path(),
                           QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), bus);
    QVERIFY(session.call(QStringLiteral("Start")).type() == QDBusMessage::ReplyMessage);
    static constexpr uint ShiftL = 0xffe1; // XK_Shift_L
    QVERIFY(session.call(QStringLiteral("NotifyKeyboardKeysym"), ShiftL, true).type() == QDBusMessage::ReplyMessage);
    struct Release {
        QDBusInterface &session;
        ~Release()
        {
            session.call(QStringLiteral("NotifyKeyboardKeysym"), ShiftL, false);
            session.call(QStringLiteral("Stop"));
        }
    } release{session};

    Run run(*m_desktop, *m_logind);
    if (!hasX())
        run.setEnvironment(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    Settings settings;
    settings.idle = 600;
    QVERIFY(run.start(settings));
    QVERIFY2(waitFor([&] { return run.exists(QStringLiteral("held")) || run.watcher().state() == QProcess::NotRunning; }),
             "the watcher neither launched nor ended");
    const bool skipped = !run.exists(QStringLiteral("held"));
    qInfo("%s: Shift held on the compositor's keyboard: the watcher %s", qPrintable(m_desktop->name()),
          skipped ? "saw it and ended" : "did not see it and ran");
    QVERIFY2(!skipped, "the watcher saw Shift: the README's table is out of date");
    ::kill(pid_t(run.pid()), SIGTERM);
    QVERIFY(run.endsCleanly());
    if (!hasX()) {
        // The keyboard was really held: once the window has the focus (mutter
        // gives it at tick 0) its keyboard arrives with Shift down.
        static const QRegularExpression shiftOnEnter(QStringLiteral("wl_keyboard@\\d+\\.modifiers\\(\\d+, 1, "));
        QVERIFY2(shiftOnEnter.match(readAll(run.path(QStringLiteral("stderr")))).hasMatch(),
                 "the compositor never reported Shift down");
    }
}

void TestWatcherRun::hiddenRestart()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    Run run(*m_desktop, *m_logind);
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

void TestWatcherRun::quotedCommandLine()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    // Written by hand as in a shell: a program whose path holds a space, and
    // an argument that does.
    Run run(*m_desktop, *m_logind);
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

// No settings file of the user's own: the watcher runs the site-wide file,
// the first tovanel/Tovanel.Ini of XDG_CONFIG_DIRS, and writes nothing.
void TestWatcherRun::siteWideDefaults()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    Run run(*m_desktop, *m_logind);
    QVERIFY(QDir(run.path(QString())).mkdir(QStringLiteral("home")));
    run.setEnvironment(QStringLiteral("XDG_CONFIG_HOME"), run.path(QStringLiteral("home")));
    run.setEnvironment(QStringLiteral("XDG_CONFIG_DIRS"),
                       run.path(QStringLiteral("no-site")) + u':' + run.path(QStringLiteral("config")));
    Settings settings;
    settings.idle = 600;
    settings.file = QStringLiteral(TOVANEL_ARGV_RECORDER) + QStringLiteral(" site-wide");
    QVERIFY(run.start(settings));

    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("argv")); }));
    QFile argv(run.path(QStringLiteral("argv")));
    QVERIFY(argv.open(QIODevice::ReadOnly));
    QCOMPARE(argv.readAll(), QByteArray("site-wide\0", 10));

    ::kill(pid_t(run.watcher().processId()), SIGTERM);
    QVERIFY(run.endsCleanly());
    QVERIFY(m_logind->calls().isEmpty());
    QCOMPARE(QDir(run.path(QStringLiteral("home"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestWatcherRun::rootRefusesAFolderOthersMayWrite()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    if (::geteuid() != 0)
        QSKIP("only root refuses settings others can change");
    // Anyone could have planted the command line root would launch.
    Run run(*m_desktop, *m_logind);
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

// Root's folder of settings is missing in a sticky folder (as under /tmp),
// and another user makes and removes a link in its place, to a folder of
// theirs with a skip file in it, as fast as they can. Each start of the
// watcher reads the site-wide settings (a day not enabled: power-off at
// once), or refuses the settings when it finds the link: it never skips on
// the other user's word, nor removes their file.
void TestWatcherRun::rootSkipsOnNoOneElsesWord()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    NEEDS_X11();
    if (::geteuid() != 0)
        QSKIP("the checks of a run as root");
    constexpr uid_t Nobody = 65534;
    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0); // the other user passes through
    const QString sticky = dir.filePath(QStringLiteral("sticky"));
    QVERIFY(QDir().mkpath(sticky));
    QCOMPARE(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
    const QString theirs = dir.filePath(QStringLiteral("theirs"));
    const QString theirSkip = theirs + QStringLiteral("/tovanel/skip");
    const auto putTheirSkip = [&] {
        QDir().mkpath(QFileInfo(theirSkip).path());
        QFile(theirSkip).open(QIODevice::WriteOnly);
        for (const QString &path : {theirs, theirs + QStringLiteral("/tovanel"), theirSkip})
            QVERIFY(::lchown(QFile::encodeName(path).constData(), Nobody, Nobody) == 0);
    };
    putTheirSkip();

    Run run(*m_desktop, *m_logind);
    run.setEnvironment(QStringLiteral("XDG_CONFIG_HOME"), sticky + QStringLiteral("/cfg"));
    run.setEnvironment(QStringLiteral("XDG_CONFIG_DIRS"), run.path(QStringLiteral("site")));
    Settings settings;
    settings.daysEnabled = false;
    run.writeSettings(settings);
    QVERIFY(QDir().mkpath(run.path(QStringLiteral("site/tovanel"))));
    QVERIFY(QFile::copy(run.path(QStringLiteral("config/tovanel/Tovanel.Ini")),
                        run.path(QStringLiteral("site/tovanel/Tovanel.Ini"))));

    const QByteArray link = QFile::encodeName(sticky + QStringLiteral("/cfg"));
    const QByteArray target = QFile::encodeName(theirs);
    const testsupport::LinkFlipper other(link, target, Nobody, Nobody);
    QVERIFY(other.started());

    int poweredOff = 0;
    int refused = 0;
    int skipped = 0;
    int removed = 0;
    for (int start = 0; start < 12; ++start) {
        const qsizetype before = m_logind->powerOffCalls().size();
        QVERIFY(run.start(settings));
        QString box;
        QVERIFY(waitFor([&] {
            if (run.watcher().state() == QProcess::NotRunning)
                return true;
            box = tool(run.environment(), QStringLiteral("xdotool"),
                       {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("^アプリケーション エラー$")})
                      .section(u'\n', 0, 0);
            return !box.isEmpty();
        }));
        if (!box.isEmpty()) {
            ++refused;
            tool(run.environment(), QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QStringLiteral("--window"), box, QStringLiteral("10"), QStringLiteral("10")});
            tool(run.environment(), QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
            QVERIFY(run.watcher().waitForFinished(Deadline));
        } else if (m_logind->powerOffCalls().size() > before) {
            ++poweredOff;
        } else {
            ++skipped;
        }
        if (!QFileInfo::exists(theirSkip)) {
            ++removed;
            putTheirSkip();
        }
    }
    qInfo("%d starts powered off, %d refused the settings", poweredOff, refused);
    QCOMPARE(skipped, 0);
    QCOMPARE(removed, 0);
    QCOMPARE(run.launches(), 0);
}

namespace {

const QString WarningWith2SecondsLeft = QStringLiteral("回線が空きました。あと 2 秒で電源を切ります。");

} // namespace

void TestWatcherRun::notificationBeforePowerOff()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    // What a server without actions is shown is the notifier's own test's.
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions"), QStringLiteral("body")}), qPrintable(server.errorString()));
    Run run(*m_desktop, *m_logind);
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
    QCOMPARE(notify.value(5).toStringList(), (QStringList{QStringLiteral("cancel"), QStringLiteral("キャンセル")}));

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
    ONLY_ON_THE_DEFAULT_DESKTOP();
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions")}), qPrintable(server.errorString()));
    Run run(*m_desktop, *m_logind);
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
    ONLY_ON_THE_DEFAULT_DESKTOP();
    QVERIFY(m_logind->refuse(QStringLiteral("PowerOff"), QStringLiteral("org.freedesktop.login1.BlockedByInhibitorLock")));
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions"), QStringLiteral("body")}), qPrintable(server.errorString()));
    Run run(*m_desktop, *m_logind);
    run.setSessionBus(server.busAddress());
    Settings settings;
    settings.hold = 1;
    QVERIFY(run.start(settings));

    QVERIFY(waitFor([&] { return server.calls(QStringLiteral("Notify")).size() == 2; }));
    const QVariantList refusal = server.calls(QStringLiteral("Notify")).at(1).args;
    QCOMPARE(refusal.value(1).toUInt(), 1u); // in the warning's place
    // In words; the D-Bus error goes to the log only.
    const QString body = refusal.value(4).toString();
    QCOMPARE(body, QStringLiteral("電源を切れませんでした: ほかのプログラムが止めています"));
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
    QTest::newRow("session bus that never answers") << QStringLiteral("deaf");
}

void TestWatcherRun::powerOffOnTimeWithoutAnAnsweringServer()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    QFETCH(QString, server);
    MockNotifications session;
    testsupport::SilentBus deaf;
    Run run(*m_desktop, *m_logind);
    const QString notified = run.path(QStringLiteral("notified"));
    if (server == QLatin1String("deaf")) {
        QVERIFY2(deaf.start(), qPrintable(deaf.errorString()));
        run.setSessionBus(deaf.address());
    } else if (server == QLatin1String("bus")) {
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
    // QuitTime ticks after it, once the deciding look is in. A notifier that
    // held the run up would hold it for the server's 30 s or for good, so a
    // few seconds of room for a loaded machine still tell it apart.
    const qint64 afterRelease = released.msecsTo(QDateTime::currentDateTime());
    QVERIFY2(afterRelease <= (settings.quit + 5) * 1000, qPrintable(QString::number(afterRelease)));
    if (server == QLatin1String("silent"))
        QVERIFY2(QFile::exists(notified), "the warning never reached the server");
    if (server == QLatin1String("deaf"))
        QVERIFY2(deaf.connections() >= 1, "the watcher never tried the session bus");
    QVERIFY(run.endsCleanly());
    QCOMPARE(m_logind->powerOffCalls(), QList<bool>{false});
}

// The warning while the line is taken and freed again: shown on the first
// free tick, withdrawn while the line is in use, and shown again in its place
// with the free seconds still missing.
void TestWatcherRun::warningFollowsTheLine()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions"), QStringLiteral("body")}), qPrintable(server.errorString()));
    Run run(*m_desktop, *m_logind);
    run.setSessionBus(server.busAddress());
    // The program holds the line for a second, lets go, and takes it again
    // for three seconds, as a second call does.
    const QString holder = QStringLiteral(TOVANEL_PORT_HOLDER);
    const QString script =
        QStringLiteral("%1 --flock --hold 1 --released-file %2 %3\nsleep 3\n"
                       "exec %1 --flock --hold 3 --linger 300 --pid-file %4 --ready-file %5 --released-file %6 %3\n")
            .arg(holder, run.path(QStringLiteral("released-first")), run.port().path(),
                 run.path(QStringLiteral("holder.pid")), run.path(QStringLiteral("held")),
                 run.path(QStringLiteral("released")));
    QFile file(run.path(QStringLiteral("twice.sh")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(script.toLocal8Bit()) > 0);
    file.close();
    Settings settings;
    settings.file = QStringLiteral("/bin/sh twice.sh");
    settings.quit = 8;
    QVERIFY(run.start(settings));

    QVERIFY(waitFor([&] { return !server.calls(QStringLiteral("Notify")).isEmpty(); }));
    QCOMPARE(server.calls(QStringLiteral("Notify")).constFirst().args.value(4).toString(),
             QStringLiteral("回線が空きました。あと 8 秒で電源を切ります。"));
    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("held")); }));
    QVERIFY(waitFor([&] { return server.calls(QStringLiteral("CloseNotification")).size() == 1; }));
    QCOMPARE(server.calls(QStringLiteral("Notify")).size(), 1);
    QCOMPARE(server.calls(QStringLiteral("CloseNotification")).constFirst().args.value(0).toUInt(), 1u);

    QVERIFY(waitFor([&] { return server.calls(QStringLiteral("Notify")).size() == 2; }));
    const QVariantList again = server.calls(QStringLiteral("Notify")).at(1).args;
    QCOMPARE(again.value(1).toUInt(), 1u); // in the place of the first
    static const QRegularExpression seconds(QStringLiteral("^回線が空きました。あと (\\d+) 秒で電源を切ります。$"));
    const QRegularExpressionMatch match = seconds.match(again.value(4).toString());
    QVERIFY2(match.hasMatch(), qPrintable(again.value(4).toString()));
    // Free ticks before the second call count: fewer seconds are missing.
    const int left = match.captured(1).toInt();
    QVERIFY2(left >= 1 && left < settings.quit, qPrintable(QString::number(left)));
    QVERIFY2(m_logind->powerOffCalls().isEmpty(), "power-off while the warning was out");

    QVERIFY(waitFor([&] { return !m_logind->powerOffCalls().isEmpty(); }));
    QVERIFY(run.endsCleanly());
    // Told once per change of the line, never once a second.
    QCOMPARE(server.calls(QStringLiteral("Notify")).size(), 2);
}

// A system bus that takes the connection and never answers, at the deciding
// tick: the launch and the monitoring as usual, the request a refusal within
// its deadline, and the watcher goes on and ends cleanly when told.
void TestWatcherRun::silentSystemBusIsARefusal()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    testsupport::SilentBus silent;
    QVERIFY2(silent.start(), qPrintable(silent.errorString()));
    Run run(*m_desktop, *m_logind);
    run.setEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), silent.address());
    Settings settings;
    settings.hold = 1;
    settings.quit = 1;
    settings.notesLogindCalls = false;
    QVERIFY(run.start(settings));

    // The watcher listens for wake-ups from its first tick on, long before
    // the request: the request's connection is the one after that.
    QVERIFY(waitFor([&] { return silent.connections() >= 1; }));
    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("held")); }));
    const int listening = silent.connections();
    QVERIFY(waitFor([&] { return silent.connections() > listening; }));
    QElapsedTimer asked;
    asked.start();
    if (hasX()) {
        const QString waiting = QStringLiteral("Tovanel - 電源切断待ち: logind が応答しません");
        QVERIFY(waitFor([&] { return run.windowTitle() == waiting; }, 20000));
        // The request's deadline of five seconds, and a tick.
        QVERIFY2(asked.elapsed() < 7000, qPrintable(QString::number(asked.elapsed())));
    } else {
        QTest::qWait(7000);
    }
    QCOMPARE(run.watcher().state(), QProcess::Running);
    ::kill(pid_t(run.watcher().processId()), SIGTERM);
    QVERIFY(run.endsCleanly(10000));
    QVERIFY(m_logind->calls().isEmpty());
}

// Qt's accessibility bridge connects to the accessibility bus with no
// deadline, and asks the launcher on the session bus its questions with
// Qt's 25 s: a bus there that never answers held the watcher for good, a
// launcher that never answers for 50 s. The run goes on without them (a
// rehearsal, whose log lines also go to stderr): the launch at tick 4, the
// end through the event loop when told, and one line saying that
// accessibility is off.
void TestWatcherRun::silentAccessibilityBusHoldsNothingUp_data()
{
    QTest::addColumn<QString>("where");
    // The bus that answers is still used: accessibility stays on.
    QTest::newRow("the launcher gives a bus that answers") << QStringLiteral("answering bus");
    QTest::newRow("the launcher gives a bus that never answers") << QStringLiteral("launcher's bus");
    QTest::newRow("the launcher never answers") << QStringLiteral("launcher");
    QTest::newRow("the root window names a bus that never answers") << QStringLiteral("root window");
}

void TestWatcherRun::silentAccessibilityBusHoldsNothingUp()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    NEEDS_X11();
    QFETCH(QString, where);
    testsupport::SilentBus a11y;
    QVERIFY2(a11y.start(), qPrintable(a11y.errorString()));
    testsupport::MockA11yBus launcher;
    MockNotifications plainSession;
    MockNotifications answering; // a bus alone, as the accessibility bus
    Run run(*m_desktop, *m_logind);
    const QProcessEnvironment env = run.environment();
    auto removeAtom = qScopeGuard([&] {
        tool(env, QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-remove"), QStringLiteral("AT_SPI_BUS")});
    });
    if (where == QLatin1String("root window")) {
        QVERIFY2(plainSession.startBusOnly(), qPrintable(plainSession.errorString()));
        run.setSessionBus(plainSession.busAddress());
        tool(env, QStringLiteral("xprop"),
             {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("AT_SPI_BUS"), QStringLiteral("8s"),
              QStringLiteral("-set"), QStringLiteral("AT_SPI_BUS"), a11y.address()});
    } else if (where == QLatin1String("answering bus")) {
        QVERIFY2(answering.startBusOnly(), qPrintable(answering.errorString()));
        QVERIFY2(launcher.start(answering.busAddress()), qPrintable(launcher.errorString()));
        run.setSessionBus(launcher.busAddress());
    } else {
        const bool stalls = where == QLatin1String("launcher");
        QVERIFY2(launcher.start(a11y.address(), stalls ? 90 : 0), qPrintable(launcher.errorString()));
        if (stalls)
            QVERIFY2(launcher.stallNow(), qPrintable(launcher.errorString()));
        run.setSessionBus(launcher.busAddress());
    }
    run.setArguments({QStringLiteral("--rehearse")});
    run.captureStderr();
    Settings settings;
    settings.idle = 600;
    QVERIFY(run.start(settings));

    // Tick 4 comes some 5 s after the start; one of Qt's questions alone
    // would take 25 s.
    QVERIFY2(waitFor([&] { return run.exists(QStringLiteral("held")); }, 25000), "no launch");
    if (where == QLatin1String("answering bus")) {
        // This test's own connection, and the watcher's bridge.
        const QDBusConnection bus(answering.connectionName());
        QVERIFY2(waitFor([&] { return bus.interface()->registeredServiceNames().value().size() >= 3; }),
                 "the watcher never connected to the accessibility bus");
    }
    ::kill(pid_t(run.pid()), SIGTERM);
    QVERIFY(run.endsCleanly());
    const QString log = run.stderrText();
    QCOMPARE(log.count(QLatin1String("Accessibility off for this run: ")), where == QLatin1String("answering bus") ? 0 : 1);
    if (where == QLatin1String("launcher's bus") || where == QLatin1String("root window"))
        QVERIFY2(a11y.connections() >= 1, "the watcher never tried the accessibility bus");
}

// A block inhibitor stands at the deciding tick: refused, the window says
// who holds it; once it is released, the power-off is asked again and
// arrives, long before the minute after which it would be asked anyway:
// at once where logind announces the change, within a look or two where it
// does not.
void TestWatcherRun::powerOffOnceTheInhibitorIsReleased_data()
{
    QTest::addColumn<bool>("announced");
    QTest::newRow("logind announces BlockInhibited") << true;
    QTest::newRow("logind does not") << false;
}

void TestWatcherRun::powerOffOnceTheInhibitorIsReleased()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    QFETCH(bool, announced);
    if (announced)
        QVERIFY2(m_logind->announceBlockInhibited(), qPrintable(m_logind->errorString()));
    QVERIFY2(m_logind->addInhibitor(), qPrintable(m_logind->errorString()));
    Run run(*m_desktop, *m_logind);
    Settings settings;
    settings.hold = 1;
    settings.quit = 1;
    QVERIFY(run.start(settings));

    const auto inhibitorsListed = [&] {
        int lists = 0;
        for (const MockLogind::Call &call : m_logind->calls())
            lists += call.method == QLatin1String("ListInhibitors") ? 1 : 0;
        return lists;
    };
    QVERIFY(waitFor([&] { return run.exists(QStringLiteral("released")); }));
    QVERIFY(waitFor([&] { return inhibitorsListed() >= 1; }));
    // The refusal: a retry of its own could come 60 free ticks after it at
    // the earliest, and ticks only ever stretch.
    QElapsedTimer refused;
    refused.start();
    if (hasX())
        QVERIFY(waitFor([&] { return run.windowTitle() == QStringLiteral("Tovanel - 電源切断待ち: tovanel-test が止めています"); },
                        20000));
    QTest::qWait(2000);
    QVERIFY2(m_logind->powerOffCalls().isEmpty(), "power-off while the block stood");
    QCOMPARE(run.watcher().state(), QProcess::Running);

    QVERIFY2(m_logind->releaseInhibitors(), qPrintable(m_logind->errorString()));
    // Acted on the lifting, then: the power-off comes before any retry could.
    // The tick that hears of the lifting waits for its look at open files
    // however long it takes, so the lifting is never lost to a slow look.
    QVERIFY(waitFor([&] { return !m_logind->powerOffCalls().isEmpty(); },
                    int(RetryAfterRefusalMs - refused.elapsed())));
    QVERIFY(run.endsCleanly());
    QCOMPARE(m_logind->powerOffCalls(), QList<bool>{false});
}

void TestWatcherRun::rehearsalNeverAsksLogind_data()
{
    QTest::addColumn<QString>("course");
    QTest::addColumn<bool>("systemBus");
    QTest::addColumn<QString>("wouldDo");
    QTest::newRow("line free") << QStringLiteral("free") << true << QStringLiteral("would power off now");
    QTest::newRow("line free, no system bus at all") << QStringLiteral("free") << false
                                                     << QStringLiteral("would power off now");
    QTest::newRow("hidden restart") << QStringLiteral("restart") << true << QStringLiteral("would restart now");
    // A day not enabled rehearses as tst_status_window shows, tick by tick.
}

void TestWatcherRun::rehearsalNeverAsksLogind()
{
    ONLY_ON_THE_DEFAULT_DESKTOP();
    QFETCH(QString, course);
    QFETCH(bool, systemBus);
    QFETCH(QString, wouldDo);
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions"), QStringLiteral("body")}), qPrintable(server.errorString()));
    Run run(*m_desktop, *m_logind);
    run.setSessionBus(server.busAddress());
    if (!systemBus)
        run.setEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent/tovanel-rehearsal-no-system-bus"));
    run.setArguments({QStringLiteral("--rehearse")});
    run.captureStderr();
    Settings settings;
    settings.hold = 2;
    if (course == QLatin1String("restart")) {
        QFile flag(run.path(QStringLiteral("restart.flag")));
        QVERIFY(flag.open(QIODevice::WriteOnly));
        settings.iosFile = QStringLiteral("restart.flag");
    }
    QVERIFY(run.start(settings));

    QDateTime released;
    if (course == QLatin1String("free")) {
        // The title says from the start that this run is a rehearsal.
        QVERIFY(waitFor([&] { return run.visibleWindow(QStringLiteral("^Tovanel \\(rehearsal\\)$")) != 0; }));
        QVERIFY(waitFor([&] { return run.exists(QStringLiteral("held")); }));
        QVERIFY(waitFor([&] { return run.exists(QStringLiteral("released")); }));
        released = QFileInfo(run.path(QStringLiteral("released"))).lastModified();
    }
    // At the moment it would, the title says what it would do, while the window stays a moment.
    const QString endTitle = QStringLiteral("^Tovanel \\(rehearsal: %1\\)$").arg(wouldDo);
    QVERIFY(waitFor([&] { return run.visibleWindow(endTitle) != 0 || run.watcher().state() == QProcess::NotRunning; }));
    QVERIFY2(run.visibleWindow(endTitle) != 0, "the title never said what the rehearsal would do");

    // It ends by itself, as after an accepted request.
    QVERIFY(run.endsCleanly());
    QVERIFY2(m_logind->calls().isEmpty(), "a rehearsal reached logind");
    const QString log = run.stderrText();
    QVERIFY2(log.contains(QStringLiteral("tovanel: Rehearsal: %1").arg(wouldDo)), qPrintable(log));
    QVERIFY2(log.contains(QLatin1String("accepted (rehearsal)")), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("refused")), qPrintable(log));
    if (course == QLatin1String("free")) {
        // After the free ticks: QuitTime of them after the release at the soonest.
        const qint64 afterRelease = released.msecsTo(QDateTime::currentDateTime());
        QVERIFY2(afterRelease >= settings.quit * 1000 - 500, qPrintable(QString::number(afterRelease)));
        QVERIFY2(log.contains(QStringLiteral("Line found free %1 times: power-off accepted (rehearsal)")
                                  .arg(settings.quit + 1)),
                 qPrintable(log));
        QCOMPARE(run.launches(), 1);
        QVERIFY2(alive(run.holderPid()), "the launched program ended with the watcher");
    } else {
        QCOMPARE(run.launches(), 0);
    }

    // The last notice says what the run would have done, and stays.
    const QList<MockNotifications::Call> notices = server.calls(QStringLiteral("Notify"));
    QVERIFY(!notices.isEmpty());
    const QString last = notices.constLast().args.value(4).toString();
    QCOMPARE(last, wouldDo == QLatin1String("would restart now")
                       ? QStringLiteral("リハーサル: ここで再起動するところです (would restart now)")
                       : QStringLiteral("リハーサル: ここで電源を切るところです (would power off now)"));
    if (course == QLatin1String("free")) {
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.constFirst().args.value(4).toString(), WarningWith2SecondsLeft);
        // It took the warning's place.
        QCOMPARE(notices.constLast().args.value(1).toUInt(), 1u);
    }
    QTest::qWait(500);
    QVERIFY(server.calls(QStringLiteral("CloseNotification")).isEmpty());
}

QTEST_GUILESS_MAIN(TestWatcherRun)
#include "tst_watcher_run.moc"

/*
 * Brings up a throwaway desktop for tests in one private runtime directory, and tears it down
 * again. start() picks by name: an Xvfb, with or without a window manager run in m_server, or a
 * headless Wayland compositor in m_server. Each branch records the display, cookie or socket in
 * members, and environment() turns these into the variables that client programs need. The wait
 * helpers poll until the desktop answers, while stop() ends the processes and clears the members.
 */
#include "desktop_session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

namespace {

// A fixed name serves several sessions at once, because the socket lies in each session's own
// XDG_RUNTIME_DIR.
const QString WaylandSocket = QStringLiteral("wayland-tovanel");

// Ends a process started in its own group, and the helpers it started there
// (Xwayland, weston's shell clients).
void stopGroup(QProcess &process)
{
    // A process that is not running has id 0, and kill(0) would signal the caller's own group.
    if (process.state() == QProcess::NotRunning)
        return;
    // startServer() makes the child leader of its group, so the group id equals the pid: for pid
    // 4200, kill(-4200) reaches the server and its helpers. The id is read now because QProcess
    // reports 0 once the process has finished.
    const pid_t group = pid_t(process.processId());
    ::kill(-group, SIGTERM);
    if (!process.waitForFinished(10000)) {
        ::kill(-group, SIGKILL);
        process.waitForFinished(5000);
    }
}

// Returns the tool's standard output, or an empty string when it fails to start or runs over ten
// seconds; waitForX11WindowManager() takes that as "not yet" and tries again.
QString run(const QProcessEnvironment &env, const QString &program, const QStringList &args)
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(program, args);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(2000);
        return {};
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

} // namespace

DesktopSession::DesktopSession(QString name, QString iconicWm)
    : m_name(std::move(name)), m_iconicWm(std::move(iconicWm)),
      m_bus(PrivateBus::Kind::Session, QStringLiteral("tovanel-desktop-session-%1").arg(quintptr(this)))
{
    // start() reads iconic_wm's line from stdout and mutter's display from stderr; merged channels
    // would leave readAllStandardError() empty.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
}

DesktopSession::~DesktopSession()
{
    // Runs before the members are destroyed, so the servers are told to end before QTemporaryDir
    // removes the directory they work in.
    stop();
}

QStringList DesktopSession::names()
{
    return {QStringLiteral("bare"),    QStringLiteral("iconic"),         QStringLiteral("openbox"),        QStringLiteral("mutter-x11"),
            QStringLiteral("weston"),  QStringLiteral("mutter-wayland"), QStringLiteral("mutter-xwayland")};
}

bool DesktopSession::start(int width, int height, int timeoutMs)
{
    m_width = width;
    m_height = height;
    // One deadline is shared by the steps: if the bus takes 2000 of 60000 ms, Xvfb is given the
    // remaining 58000. startServer() has its own ten-second limit. A failed step leaves what
    // already started running until stop() or the destructor.
    const QDeadlineTimer deadline(timeoutMs);
    // This check must come first: the code after the weston branch assumes headless mutter, so an
    // unknown name would end up there.
    if (!names().contains(m_name)) {
        m_error = QStringLiteral("no desktop named ") + m_name;
        return false;
    }
    if (!m_runtime.isValid()) {
        m_error = QStringLiteral("no runtime directory: ") + m_runtime.errorString();
        return false;
    }
    // The XDG specification wants the runtime directory accessible to its owner alone, mode 0700.
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char *dir : {"config", "cache", "data"})
        QDir(m_runtime.path()).mkpath(QString::fromLatin1(dir));
    // The tests' own X servers keep the watcher's runs without a session bus,
    // as before; a real desktop has one, and mutter needs it.
    const bool sessionBus = m_name != QLatin1String("bare") && m_name != QLatin1String("iconic");
    // The bus has to be up before environment() is called below, since that copies its address
    // into the servers' variables.
    if (sessionBus && !m_bus.start(int(deadline.remainingTime()), &m_error))
        return false;

    // The servers keep their settings and caches in the runtime directory,
    // and mutter its GSettings in memory: the user's own are never touched.
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_runtime.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_runtime.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_runtime.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));

    // mutter takes its monitor size as one word, such as 1024x768; weston gets width and height as
    // separate options.
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    if (m_name == QLatin1String("bare") || m_name == QLatin1String("iconic") || m_name == QLatin1String("openbox")
        || m_name == QLatin1String("mutter-x11")) {
        if (!m_xvfb.start(width, height, int(deadline.remainingTime()))) {
            m_error = m_xvfb.errorString();
            return false;
        }
        m_display = m_xvfb.display();
        // env was built while m_display was still empty, so the window manager's copy needs the
        // display added here. Later calls of environment() take it from the member.
        env.insert(QStringLiteral("DISPLAY"), m_display);
        if (m_name == QLatin1String("bare"))
            return true;
        if (m_name == QLatin1String("iconic")) {
            if (!startServer(m_iconicWm, {}, env))
                return false;
            // iconic_wm says "ready" once it manages the screen.
            while (!m_server.canReadLine()) {
                // Any complete line on stdout ends the wait; its text is not compared. The state
                // test reports an early exit at once instead of at the deadline.
                if (m_server.state() != QProcess::Running || deadline.hasExpired()) {
                    m_error = QStringLiteral("iconic_wm did not come up");
                    return false;
                }
                m_server.waitForReadyRead(50);
            }
            return true;
        }
        if (m_name == QLatin1String("openbox")) {
            if (!startServer(QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable")} + openboxConfig(), env))
                return false;
        } else if (!startServer(QStringLiteral("mutter"),
                                {QStringLiteral("--x11"), QStringLiteral("--replace"), QStringLiteral("--sm-disable")},
                                env)) {
            return false;
        }
        // A started process does not yet manage windows, so the wait goes on until the root window
        // names a window manager.
        return waitForX11WindowManager(int(deadline.remainingTime()));
    }

    // Set after env was built, so the compositor is not handed its own socket as WAYLAND_DISPLAY.
    // From here on isWayland() is true.
    m_waylandDisplay = WaylandSocket;
    if (m_name == QLatin1String("weston")) {
        if (!startServer(QStringLiteral("weston"),
                         {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + WaylandSocket,
                          QStringLiteral("--width=%1").arg(width), QStringLiteral("--height=%1").arg(height),
                          QStringLiteral("--idle-time=0")},
                         env))
            return false;
        return waitForWaylandSocket(int(deadline.remainingTime()));
    }
    QStringList args = {QStringLiteral("--headless"), QStringLiteral("--wayland"),
                        QStringLiteral("--virtual-monitor"), size,
                        QStringLiteral("--wayland-display=") + WaylandSocket, QStringLiteral("--sm-disable")};
    if (m_name == QLatin1String("mutter-wayland"))
        args << QStringLiteral("--no-x11");
    if (!startServer(QStringLiteral("mutter"), args, env) || !waitForWaylandSocket(int(deadline.remainingTime())))
        return false;
    if (m_name == QLatin1String("mutter-wayland"))
        return true;

    // mutter tells its X display on stderr: "Using public X11 display :N, ...".
    static const QRegularExpression displayLine(QStringLiteral("public X11 display (:\\d+)"));
    // Output is gathered across reads because the line may arrive in pieces, such as "public X11
    // dis" and then "play :1"; it also goes into the error message.
    QString errors;
    while (m_display.isEmpty()) {
        if (m_server.state() != QProcess::Running || deadline.hasExpired()) {
            m_error = QStringLiteral("mutter gave no X display: ") + errors;
            return false;
        }
        m_server.waitForReadyRead(50);
        errors += QString::fromLocal8Bit(m_server.readAllStandardError());
        const QRegularExpressionMatch match = displayLine.match(errors);
        if (match.hasMatch())
            m_display = match.captured(1);
    }
    // Its X clients authenticate with the cookie it leaves in the runtime directory.
    while (m_xauthority.isEmpty()) {
        // The file name begins with a dot, so without QDir::Hidden the list would stay empty.
        const QStringList cookies = QDir(m_runtime.path()).entryList({QStringLiteral(".mutter-Xwaylandauth.*")},
                                                                    QDir::Files | QDir::Hidden);
        if (!cookies.isEmpty()) {
            m_xauthority = m_runtime.filePath(cookies.first());
        } else if (deadline.hasExpired()) {
            m_error = QStringLiteral("mutter left no X authority file");
            return false;
        } else {
            QThread::msleep(50);
        }
    }
    // Display and cookie must both be known by now, because the xprop runs get them through
    // environment().
    return waitForX11WindowManager(int(deadline.remainingTime()));
}

QStringList DesktopSession::openboxConfig() const
{
    // The system's configuration, but that a window is iconified and restored
    // at once: during the animation its frame is drawn on its way to or from
    // the bottom of the screen, and a test would read that place as the
    // window's own.
    QFile system(QStringLiteral("/etc/xdg/openbox/rc.xml"));
    // Without the system file no options are returned, and openbox starts with the configuration
    // it finds itself.
    if (!system.open(QIODevice::ReadOnly))
        return {};
    QByteArray rc = system.readAll();
    rc.replace("<animateIconify>yes</animateIconify>", "<animateIconify>no</animateIconify>");
    const QString path = m_runtime.filePath(QStringLiteral("config/openbox-rc.xml"));
    QFile config(path);
    // The config directory was made by start(). The file is flushed and closed on return, before
    // openbox is started with it.
    if (!config.open(QIODevice::WriteOnly) || config.write(rc) != rc.size())
        return {};
    return {QStringLiteral("--config-file"), path};
}

bool DesktopSession::startServer(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    // The first test looks up bare names such as weston in PATH; the second accepts a path to an
    // executable, as iconicWm may be.
    if (QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isExecutable()) {
        m_error = program + QStringLiteral(" is not installed");
        return false;
    }
    m_server.setProcessEnvironment(env);
    m_server.setWorkingDirectory(m_runtime.path());
    // Its own process group, so that stop() also ends what it starts.
    m_server.setChildProcessModifier([] { ::setpgid(0, 0); });
    m_server.start(program, args);
    if (!m_server.waitForStarted(10000)) {
        m_error = program + QStringLiteral(" did not start: ") + m_server.errorString();
        return false;
    }
    return true;
}

bool DesktopSession::waitForX11WindowManager(int timeoutMs)
{
    const QProcessEnvironment env = environment();
    // The sleep is the loop's step, so the first check comes at once and later ones 50 ms apart.
    // With no time left the loop makes no check and fails.
    for (const QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(50)) {
        if (m_server.state() != QProcess::Running) {
            m_error = m_name + QStringLiteral(" ended: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
            return false;
        }
        // xprop prints "window id # 0x..." once an EWMH window manager has set this property.
        // iconic_wm does not speak EWMH, so start() waits for its output line instead.
        if (run(env, QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QLatin1String("window id")))
            return true;
    }
    m_error = m_name + QStringLiteral(" did not take over the X display");
    return false;
}

bool DesktopSession::waitForWaylandSocket(int timeoutMs)
{
    const QString socket = m_runtime.filePath(WaylandSocket);
    for (const QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(50)) {
        if (m_server.state() != QProcess::Running) {
            m_error = m_name + QStringLiteral(" ended: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
            return false;
        }
        // The socket file's existence is the whole test; no connection is tried.
        if (QFileInfo(socket).exists())
            return true;
    }
    m_error = m_name + QStringLiteral(" opened no Wayland socket");
    return false;
}

QProcessEnvironment DesktopSession::environment(QProcessEnvironment base) const
{
    // Values inherited from the caller's desktop would send the programs to that desktop instead
    // of this one.
    for (const char *name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "SESSION_MANAGER"})
        base.remove(QString::fromLatin1(name));
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // With the variable unset, D-Bus libraries may look for a bus or launch one themselves;
    // "disabled:" names no usable transport, so connecting fails.
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                m_bus.address().isEmpty() ? QStringLiteral("disabled:") : m_bus.address());
    if (!m_display.isEmpty())
        base.insert(QStringLiteral("DISPLAY"), m_display);
    if (!m_xauthority.isEmpty())
        base.insert(QStringLiteral("XAUTHORITY"), m_xauthority);
    if (!m_waylandDisplay.isEmpty())
        base.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    // mutter-xwayland has both displays and counts as wayland, as the socket name decides.
    base.insert(QStringLiteral("XDG_SESSION_TYPE"), isWayland() ? QStringLiteral("wayland") : QStringLiteral("x11"));
    if (m_name.startsWith(QLatin1String("mutter")))
        base.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    return base;
}

void DesktopSession::stop()
{
    // The window manager ends before the X server and bus it is connected to.
    stopGroup(m_server);
    m_xvfb.stop();
    m_bus.stop();
    // Left in place, old values would make a later start() of mutter-xwayland skip its waits for
    // the new display and cookie.
    m_display.clear();
    m_xauthority.clear();
    m_waylandDisplay.clear();
}

} // namespace testsupport

/*
 * Brings up one named desktop, X11 or Wayland, without a screen, and hands out the environment a
 * test's programs need to reach it. start() prepares a private runtime directory and, for real
 * desktops, a session bus, then runs the server and polls until it can be used. The display names,
 * cookie and socket paths it finds are kept in members, from which environment() builds its
 * answer, so that answer is complete only after start() has succeeded. sway under root runs as a
 * separate test account, for which command(), grant() and admit() make the needed changes. stop()
 * ends the processes and clears those members.
 */
#include "desktop_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The name given to weston, kwin_wayland and mutter. The socket lies in each session's own runtime
// directory, so two sessions can use the same name.
const QString WaylandSocket = QStringLiteral("wayland-tovanel");

// Ends a process started in its own group, and the helpers it started there
// (Xwayland, weston's shell clients).
void stopGroup(QProcess &process)
{
    // Needed before the kill: a process that is not running has the pid 0, and a signal to group 0
    // goes to the caller's own group, the test included.
    if (process.state() == QProcess::NotRunning)
        return;
    // The child calls setpgid(0, 0) before it runs its program, so its pid is also the number of
    // its group.
    const pid_t group = pid_t(process.processId());
    ::kill(-group, SIGTERM);
    if (!process.waitForFinished(10000)) {
        ::kill(-group, SIGKILL);
        process.waitForFinished(5000);
    }
}

// Returns what the tool wrote to stdout, and an empty string if it could not start or took over
// ten seconds. The exit code is not looked at, so callers judge by the text alone.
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

// The object's own address in the bus name keeps sessions that live at the same time in one
// process apart.
DesktopSession::DesktopSession(QString name, QString iconicWm)
    : m_name(std::move(name)), m_iconicWm(std::move(iconicWm)),
      m_bus(PrivateBus::Kind::Session, QStringLiteral("tovanel-desktop-session-%1").arg(quintptr(this)))
{
    // stdout and stderr are read for different things: iconic_wm's ready line comes on the first,
    // mutter's display and kwin's script output on the second.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
}

// The groups must be ended here, since destroying a QProcess kills only the process itself and not
// the helpers in its group.
DesktopSession::~DesktopSession()
{
    stop();
}

// start() refuses a name that is not in this list. One added here without a branch of its own in
// start() falls through to the last part there and is run as mutter with Xwayland.
QStringList DesktopSession::names()
{
    return {QStringLiteral("bare"),           QStringLiteral("iconic"),          QStringLiteral("openbox"),
            QStringLiteral("mutter-x11"),     QStringLiteral("weston"),          QStringLiteral("mutter-wayland"),
            QStringLiteral("mutter-xwayland"), QStringLiteral("kwin-x11"),       QStringLiteral("xfwm4"),
            QStringLiteral("sway"),           QStringLiteral("kwin-wayland")};
}

// Returns true once the desktop can be used. After a failure whatever was already started keeps
// running until stop() or the destructor ends it.
bool DesktopSession::start(int width, int height, int timeoutMs)
{
    m_width = width;
    m_height = height;
    // One deadline for all steps, each given what the earlier ones left: of 20000 ms, an Xvfb that
    // took 3000 leaves 17000 for the window manager. Once it has expired the rest is 0, and the
    // waiting methods fail without a look.
    const QDeadlineTimer deadline(timeoutMs);
    if (!names().contains(m_name)) {
        m_error = QStringLiteral("no desktop named ") + m_name;
        return false;
    }
    if (!m_runtime.isValid()) {
        m_error = QStringLiteral("no runtime directory: ") + m_runtime.errorString();
        return false;
    }
    // Owner only, as the XDG rules ask of a runtime directory.
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char *dir : {"config", "cache", "data"})
        QDir(m_runtime.path()).mkpath(QString::fromLatin1(dir));
    // sway will not run as root; its runtime directory is its user's.
    m_ownUser = m_name == QLatin1String("sway") && ::geteuid() == 0;
    // Must come before the first grant(), which uses the uid and gid found here.
    if (m_ownUser && !findTestUser())
        return false;
    // Hands over the folders made above as well. What is written later, such as sway's
    // configuration, needs a grant() of its own.
    if (!grant(m_runtime.path())) {
        m_error = QStringLiteral("cannot give the runtime directory to ") + QLatin1String(TestUser);
        return false;
    }
    // The tests' own X servers keep the watcher's runs without a session bus,
    // as before; a real desktop has one, and mutter needs it.
    const bool sessionBus = m_name != QLatin1String("bare") && m_name != QLatin1String("iconic");
    if (sessionBus && !m_bus.start(int(deadline.remainingTime()), &m_error))
        return false;
    // Only possible now, as the address of the bus is known once it runs.
    if (sessionBus && !admit(m_bus.address())) {
        m_error = QStringLiteral("cannot open the session bus to ") + QLatin1String(TestUser);
        return false;
    }

    // The servers keep their settings and caches in the runtime directory,
    // and mutter its GSettings in memory: the user's own are never touched.
    QProcessEnvironment env = environment();
    // These go to the server and xfconfd only; environment() does not set them for the test's
    // programs.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_runtime.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_runtime.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_runtime.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));

    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    if (m_name == QLatin1String("bare") || m_name == QLatin1String("iconic") || m_name == QLatin1String("openbox")
        || m_name == QLatin1String("mutter-x11") || m_name == QLatin1String("kwin-x11")
        || m_name == QLatin1String("xfwm4")) {
        if (!m_xvfb.start(width, height, int(deadline.remainingTime()))) {
            m_error = m_xvfb.errorString();
            return false;
        }
        m_display = m_xvfb.display();
        // env was built before the display was known, so it is added by hand. Later calls of
        // environment() take it from m_display.
        env.insert(QStringLiteral("DISPLAY"), m_display);
        if (m_name == QLatin1String("bare"))
            return true;
        if (m_name == QLatin1String("iconic")) {
            if (!startServer(m_iconicWm, {}, env))
                return false;
            // iconic_wm says "ready" once it manages the screen.
            while (!m_server.canReadLine()) {
                // Any whole line on stdout counts as ready. The short wait below lets an early
                // exit or the deadline be noticed within about 50 ms.
                if (m_server.state() != QProcess::Running || deadline.hasExpired()) {
                    m_error = QStringLiteral("iconic_wm did not come up");
                    return false;
                }
                m_server.waitForReadyRead(50);
            }
            return true;
        }
        if (m_name == QLatin1String("openbox")) {
            // openboxConfig() may return no arguments; openbox then starts with the configuration
            // it finds itself.
            if (!startServer(QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable")} + openboxConfig(), env))
                return false;
        } else if (m_name == QLatin1String("kwin-x11")) {
            // Without compositing: on Xvfb it only costs time, and its
            // minimise effect would draw a window away from its place.
            env.insert(QStringLiteral("KWIN_COMPOSE"), QStringLiteral("N"));
            if (!startServer(QStringLiteral("kwin_x11"), {QStringLiteral("--replace")}, env))
                return false;
        } else if (m_name == QLatin1String("xfwm4")) {
            // Its settings come from xfconfd, as in an Xfce session (without
            // it xfwm4 claims no EWMH at all); the bus activates nothing, so
            // it is started here, with the default settings.
            if (!startXfconfd(env, int(deadline.remainingTime())))
                return false;
            if (!startServer(QStringLiteral("xfwm4"),
                             {QStringLiteral("--replace"), QStringLiteral("--compositor=off"),
                              QStringLiteral("--sm-client-disable")},
                             env))
                return false;
        } else if (!startServer(QStringLiteral("mutter"),
                                {QStringLiteral("--x11"), QStringLiteral("--replace"), QStringLiteral("--sm-disable")},
                                env)) {
            return false;
        }
        // openbox, kwin-x11, xfwm4 and mutter-x11 meet here: a started process does not yet manage
        // windows, and a test that opened one now could find it unmanaged.
        return waitForX11WindowManager(int(deadline.remainingTime()));
    }

    // Set ahead of the start, as it tells waitForWaylandSocket() which file to wait for. env was
    // built earlier and has no WAYLAND_DISPLAY, so the compositor does not take its own socket for
    // a parent to run in.
    m_waylandDisplay = WaylandSocket;
    if (m_name == QLatin1String("weston")) {
        // An idle time of 0 turns weston's idle timeout off, so the output does not go dark during
        // a long test.
        if (!startServer(QStringLiteral("weston"),
                         {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + WaylandSocket,
                          QStringLiteral("--width=%1").arg(width), QStringLiteral("--height=%1").arg(height),
                          QStringLiteral("--idle-time=0")},
                         env))
            return false;
        return waitForWaylandSocket(int(deadline.remainingTime()));
    }
    if (m_name == QLatin1String("sway")) {
        const QString config = swayConfig();
        if (config.isEmpty()) {
            m_error = QStringLiteral("cannot write sway's configuration");
            return false;
        }
        // Set here for every caller, while environment() changes HOME only when sway runs as the
        // test account.
        env.insert(QStringLiteral("HOME"), m_runtime.path());
        // wlroots then makes a virtual output, accepts that there are no input devices, and draws
        // in software, so neither a seat nor a GPU is needed.
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        // Asked here because startServer() checks only the program it is given, and under root
        // that is setpriv, not sway.
        if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty()) {
            m_error = QStringLiteral("sway is not installed");
            return false;
        }
        // sway names its socket itself (wayland-1); waitForWaylandSocket() finds it.
        m_waylandDisplay.clear();
        // The first element is sway itself or setpriv. setpriv replaces itself with sway, so the
        // pid and group that stop() uses stay right.
        const QStringList argv = command(QStringLiteral("sway"), {QStringLiteral("--config"), config});
        if (!startServer(argv.first(), argv.mid(1), env) || !waitForWaylandSocket(int(deadline.remainingTime())))
            return false;
        while (m_swaySocket.isEmpty()) {
            // QDir::System is needed to list sockets, which are not regular files. The path found
            // serves swayWindowsOf() and SWAYSOCK.
            const QStringList sockets = QDir(m_runtime.path()).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
            if (!sockets.isEmpty()) {
                m_swaySocket = m_runtime.filePath(sockets.first());
            } else if (deadline.hasExpired()) {
                m_error = QStringLiteral("sway opened no IPC socket");
                return false;
            } else {
                QThread::msleep(50);
            }
        }
        return true;
    }
    if (m_name == QLatin1String("kwin-wayland")) {
        // Tested before the copy, so that a missing program is told apart from a copy that failed.
        if (QStandardPaths::findExecutable(QStringLiteral("kwin_wayland")).isEmpty()) {
            m_error = QStringLiteral("kwin_wayland is not installed");
            return false;
        }
        const QString kwin = kwinWaylandCopy();
        if (kwin.isEmpty()) {
            m_error = QStringLiteral("cannot copy kwin_wayland");
            return false;
        }
        return startServer(kwin,
                           {QStringLiteral("--virtual"), QStringLiteral("--socket"), WaylandSocket,
                            QStringLiteral("--width"), QString::number(width), QStringLiteral("--height"),
                            QString::number(height), QStringLiteral("--no-lockscreen"),
                            QStringLiteral("--no-global-shortcuts")},
                           env)
            && waitForWaylandSocket(int(deadline.remainingTime()));
    }
    // Only the two Wayland forms of mutter are left here. Without --no-x11 mutter also offers an X
    // display, which mutter-xwayland goes on to look for.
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
    // Collects all of stderr so far, as the line with the display may arrive in pieces and would
    // match in none of them alone.
    QString errors;
    while (m_display.isEmpty()) {
        if (m_server.state() != QProcess::Running || deadline.hasExpired()) {
            m_error = QStringLiteral("mutter gave no X display: ") + errors;
            return false;
        }
        // Watches stdout, the current read channel, so for stderr it serves as a pause of up to 50
        // ms in which output is gathered.
        m_server.waitForReadyRead(50);
        errors += QString::fromLocal8Bit(m_server.readAllStandardError());
        const QRegularExpressionMatch match = displayLine.match(errors);
        if (match.hasMatch())
            m_display = match.captured(1);
    }
    // Its X clients authenticate with the cookie it leaves in the runtime directory.
    while (m_xauthority.isEmpty()) {
        // The name begins with a dot, so without QDir::Hidden the file would not be listed.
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
    // Comes last because xprop needs both the display and the cookie, which environment() now
    // contains.
    return waitForX11WindowManager(int(deadline.remainingTime()));
}

// Returns the arguments that make openbox use the changed copy, or none if the system's file
// cannot be read or the copy not written. If the animation setting is not found in just this form,
// the copy equals the original. The copy is closed, and so fully written, on return, before
// openbox is started.
QStringList DesktopSession::openboxConfig() const
{
    // The system's configuration, but that a window is iconified and restored
    // at once: during the animation its frame is drawn on its way to or from
    // the bottom of the screen, and a test would read that place as the
    // window's own.
    QFile system(QStringLiteral("/etc/xdg/openbox/rc.xml"));
    if (!system.open(QIODevice::ReadOnly))
        return {};
    QByteArray rc = system.readAll();
    rc.replace("<animateIconify>yes</animateIconify>", "<animateIconify>no</animateIconify>");
    const QString path = m_runtime.filePath(QStringLiteral("config/openbox-rc.xml"));
    QFile config(path);
    if (!config.open(QIODevice::WriteOnly) || config.write(rc) != rc.size())
        return {};
    return {QStringLiteral("--config-file"), path};
}

// Writes the configuration and returns its path, or an empty string on failure. HEADLESS-1 is the
// name wlroots gives its first headless output; a session of 1280 by 720 gets the line "output
// HEADLESS-1 resolution 1280x720".
QString DesktopSession::swayConfig() const
{
    // No bar and no wallpaper: only the compositor. Its own clients are native
    // Wayland ones; without XWayland a Qt program cannot fall back to X11.
    const QString path = m_runtime.filePath(QStringLiteral("config/sway-config"));
    QFile config(path);
    const QByteArray text = QStringLiteral("xwayland disable\noutput HEADLESS-1 resolution %1x%2\n")
                                .arg(m_width)
                                .arg(m_height)
                                .toLatin1();
    if (!config.open(QIODevice::WriteOnly) || config.write(text) != text.size())
        return {};
    // Brings the buffered text to disk before the file changes hands.
    config.close();
    // start() handed the runtime directory over before this file existed, so it has to be given to
    // the test account separately.
    return grant(path) ? path : QString();
}

// Returns the path of a private copy, or an empty string if the folder, the copy or its
// permissions fail. A folder of its own lets the copy keep the required file name.
QString DesktopSession::kwinWaylandCopy()
{
    // The installed binary carries a file capability (cap_sys_resource)
    // that a container's bounding set may lack, and then it cannot be
    // executed at all (EPERM). A copy has none; kwin's QPA plugin insists on
    // the name kwin_wayland.
    const QString dir = m_runtime.filePath(QStringLiteral("bin"));
    const QString copy = dir + QStringLiteral("/kwin_wayland");
    if (!QDir().mkpath(dir) || !QFile::copy(QStandardPaths::findExecutable(QStringLiteral("kwin_wayland")), copy)
        || !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    return copy;
}

bool DesktopSession::findTestUser()
{
    // The record lies in storage that the next account lookup may overwrite, so the two numbers
    // are copied out at once.
    if (const passwd *account = ::getpwnam(TestUser)) {
        m_uid = account->pw_uid;
        m_gid = account->pw_gid;
        return true;
    }
    m_error = QStringLiteral("no account %1 to run sway as").arg(QLatin1String(TestUser));
    return false;
}

// Returns the nodes of sway's window tree that belong to `pid`, in no order a caller should rely
// on, since the last child is visited first. A node without a pid reads as 0, so `pid` must be
// that of a real process.
QList<QJsonObject> DesktopSession::swayWindowsOf(qint64 pid) const
{
    if (m_swaySocket.isEmpty())
        return {};
    // If swaymsg fails its output is empty, which parses to an empty object: the walk then sees
    // one node without children and finds nothing.
    const QJsonDocument tree = QJsonDocument::fromJson(
        run(environment(), QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")})
            .toUtf8());
    QList<QJsonObject> found;
    QList<QJsonObject> pending{tree.object()};
    while (!pending.isEmpty()) {
        const QJsonObject node = pending.takeLast();
        if (node.value(QLatin1String("pid")).toInteger() == pid)
            found << node;
        // sway keeps tiled and floating containers in separate arrays; following only the first
        // would miss floating windows such as dialogs.
        for (const char *children : {"nodes", "floating_nodes"})
            for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
                pending << child.toObject();
    }
    return found;
}

// Runs `source` inside kwin and returns the lines it printed. The script must print "done" as its
// last line: that ends the wait and is taken out of the result. An empty list can mean a failure,
// a timeout, whose partial output is dropped, or a script that printed nothing else.
QStringList DesktopSession::runKwinScript(const QString &source, int timeoutMs)
{
    if (m_name != QLatin1String("kwin-wayland") || m_server.state() != QProcess::Running)
        return {};
    // kwin's print() goes to its stderr as "js: ...".
    const QString name = QStringLiteral("tovanel-test-%1").arg(++m_kwinScripts);
    const QString path = m_runtime.filePath(name + QStringLiteral(".js"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(source.toUtf8()) < 0)
        return {};
    // kwin opens the file by its path, so the text must have left the buffer first.
    file.close();
    QDBusInterface scripting(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                             QStringLiteral("org.kde.kwin.Scripting"), m_bus.connection());
    // Takes in what kwin wrote before this script and marks the end of it. With 200 bytes kept,
    // only what follows byte 200 is searched, so an earlier script's "done" cannot end this wait.
    m_serverErrors += m_server.readAllStandardError();
    const qsizetype from = m_serverErrors.size();
    if (scripting.call(QStringLiteral("loadScript"), path, name).type() != QDBusMessage::ReplyMessage
        || scripting.call(QStringLiteral("start")).type() != QDBusMessage::ReplyMessage)
        return {};
    QStringList printed;
    for (const QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired();) {
        m_server.waitForReadyRead(50);
        m_serverErrors += m_server.readAllStandardError();
        // Everything since the mark is split anew each round, because the last line may be
        // incomplete: "js: do" in one round becomes "js: done" in the next, and appending would
        // keep both.
        printed.clear();
        for (const QByteArray &line : m_serverErrors.mid(from).split('\n'))
            if (line.startsWith("js: "))
                printed << QString::fromUtf8(line.mid(4));
        if (printed.contains(QLatin1String("done"))) {
            scripting.call(QStringLiteral("unloadScript"), name);
            printed.removeAll(QStringLiteral("done"));
            return printed;
        }
    }
    // A script that ran out of time is unloaded too, or it would stay active in kwin during later
    // tests.
    scripting.call(QStringLiteral("unloadScript"), name);
    return {};
}

// Returns the program and its arguments as one list, led by setpriv if the test account is to run
// it. The group list is cleared because root's extra groups would otherwise remain, and "--" keeps
// setpriv from reading the program's options as its own.
QStringList DesktopSession::command(const QString &program, const QStringList &args) const
{
    if (!m_ownUser)
        return QStringList{program} + args;
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(m_uid),
                       QStringLiteral("--regid=%1").arg(m_gid), QStringLiteral("--clear-groups"),
                       QStringLiteral("--")}
        + QStringList{program} + args;
}

// Gives `path`, and everything below it if it is a folder, to the test account. It does nothing
// and succeeds when the session runs as the caller. The first failure ends it, with what came
// before already handed over.
bool DesktopSession::grant(const QString &path) const
{
    if (!m_ownUser)
        return true;
    const auto give = [this](const QString &file) {
        // lchown changes a symbolic link itself and not the file it points to, which may lie
        // outside the session.
        return ::lchown(QFile::encodeName(file).constData(), m_uid, m_gid) == 0;
    };
    if (!give(path))
        return false;
    // A link to a folder also answers true to isDir(), so links are excluded by name to keep the
    // walk inside the tree.
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return true;
    // Hidden and System bring in dot files, sockets and broken links, which would otherwise keep
    // their old owner.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        if (!give(it.next()))
            return false;
    return true;
}

// Lets the test account reach the bus socket. From "unix:path=/tmp/a/bus,guid=1" the pattern takes
// /tmp/a/bus, ending at the comma, and the mode is set on /tmp/a. An address of another form, such
// as an abstract socket, has no folder and gives false.
bool DesktopSession::admit(const QString &address) const
{
    if (!m_ownUser)
        return true;
    static const QRegularExpression socketPath(QStringLiteral("^unix:path=([^,;]+)"));
    const QRegularExpressionMatch match = socketPath.match(address);
    if (!match.hasMatch())
        return false;
    // The socket's folder: others may pass through it, not list or change it.
    const QByteArray dir = QFile::encodeName(QFileInfo(match.captured(1)).path());
    return ::chmod(dir.constData(), 0711) == 0;
}

// Starts the settings service and waits until it has its name on the bus, so the bus must already
// run. xfwm4 started before that would find no settings.
bool DesktopSession::startXfconfd(const QProcessEnvironment &env, int timeoutMs)
{
    // It lives in the multiarch library folder (/usr/lib/x86_64-linux-gnu/...).
    QString xfconfd;
    for (const QString &dir : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString candidate = QStringLiteral("/usr/lib/%1/xfce4/xfconf/xfconfd").arg(dir);
        if (QFileInfo(candidate).isExecutable())
            xfconfd = candidate;
    }
    if (xfconfd.isEmpty()) {
        m_error = QStringLiteral("xfconfd is not installed");
        return false;
    }
    m_helper.setProcessEnvironment(env);
    // Nothing here reads its stderr, so its messages go straight to the test's own.
    m_helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its own group, as stopGroup() signals the group and not the single process.
    m_helper.setChildProcessModifier([] { ::setpgid(0, 0); });
    m_helper.start(xfconfd, {});
    const QDBusConnection bus = m_bus.connection();
    for (const QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(50)) {
        // An early end leaves the loop at once and is reported like a timeout, without using up
        // the remaining time.
        if (m_helper.state() == QProcess::NotRunning)
            break;
        if (bus.interface()->isServiceRegistered(QStringLiteral("org.xfce.Xfconf")))
            return true;
    }
    m_error = QStringLiteral("xfconfd did not come up");
    return false;
}

// Returns true as soon as the program runs, which does not mean that it takes clients yet; callers
// wait for that in their own way.
bool DesktopSession::startServer(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    // A bare name is looked for in PATH, while a path such as that of the kwin copy is tested as a
    // file. Asking first lets the error say that the program is not installed.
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

// Waits until the root window carries _NET_SUPPORTING_WM_CHECK, which an EWMH window manager sets
// when it takes over. xprop then prints a window id; before that it reports the property as not
// found. m_display, and the cookie where one is used, must be set beforehand, as the environment
// is built once.
bool DesktopSession::waitForX11WindowManager(int timeoutMs)
{
    const QProcessEnvironment env = environment();
    for (const QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(50)) {
        // Looked at in each round, so a server that died is reported with its own stderr and not
        // as a timeout.
        if (m_server.state() != QProcess::Running) {
            m_error = m_name + QStringLiteral(" ended: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
            return false;
        }
        if (run(env, QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QLatin1String("window id")))
            return true;
    }
    m_error = m_name + QStringLiteral(" did not take over the X display");
    return false;
}

// Waits for the socket file named in m_waylandDisplay. If that is empty, as for sway, the name is
// found from the lock files and stored there for environment().
bool DesktopSession::waitForWaylandSocket(int timeoutMs)
{
    for (const QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(50)) {
        if (m_server.state() != QProcess::Running) {
            m_error = m_name + QStringLiteral(" ended: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
            return false;
        }
        if (m_waylandDisplay.isEmpty()) {
            // A compositor that names its socket itself: the first beside its lock.
            const QStringList locks = QDir(m_runtime.path()).entryList({QStringLiteral("wayland-*.lock")}, QDir::Files);
            for (const QString &lock : locks) {
                // Cuts off ".lock": "wayland-1.lock" gives "wayland-1". The lock is made before
                // the socket, so it alone does not prove that clients can connect.
                const QString socket = lock.chopped(5);
                if (QFileInfo::exists(m_runtime.filePath(socket)))
                    m_waylandDisplay = socket;
            }
            if (!m_waylandDisplay.isEmpty())
                return true;
        } else if (QFileInfo::exists(m_runtime.filePath(m_waylandDisplay))) {
            return true;
        }
    }
    m_error = m_name + QStringLiteral(" opened no Wayland socket");
    return false;
}

// Takes the caller's desktop out of `base` first and then adds only what this session has. Without
// the removal, a program on an X11 session could still find the caller's Wayland display and open
// its window there.
QProcessEnvironment DesktopSession::environment(QProcessEnvironment base) const
{
    for (const char *name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "SESSION_MANAGER", "SWAYSOCK"})
        base.remove(QString::fromLatin1(name));
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // Leaving the variable out would not do: D-Bus libraries then look for a bus by themselves.
    // This address names no known transport, so connecting fails.
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                m_bus.address().isEmpty() ? QStringLiteral("disabled:") : m_bus.address());
    if (!m_display.isEmpty())
        base.insert(QStringLiteral("DISPLAY"), m_display);
    if (!m_xauthority.isEmpty())
        base.insert(QStringLiteral("XAUTHORITY"), m_xauthority);
    // On mutter-xwayland both this and DISPLAY are set, so there a program can use either.
    if (!m_waylandDisplay.isEmpty())
        base.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    base.insert(QStringLiteral("XDG_SESSION_TYPE"), isWayland() ? QStringLiteral("wayland") : QStringLiteral("x11"));
    // weston, openbox and the tests' own X servers get no desktop name, as the caller's was
    // removed above.
    if (m_name.startsWith(QLatin1String("mutter")))
        base.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    else if (m_name.startsWith(QLatin1String("kwin")))
        base.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    else if (m_name == QLatin1String("xfwm4"))
        base.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("XFCE"));
    else if (m_name == QLatin1String("sway"))
        base.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    if (!m_swaySocket.isEmpty())
        base.insert(QStringLiteral("SWAYSOCK"), m_swaySocket);
    // The session's own user cannot read the caller's home.
    if (m_ownUser)
        base.insert(QStringLiteral("HOME"), m_runtime.path());
    return base;
}

// Ends the clients before what they are connected to: the server and xfconfd first, then Xvfb and
// the bus. Calling it again does no harm to the processes, as stopGroup() passes over one that has
// ended.
void DesktopSession::stop()
{
    stopGroup(m_server);
    stopGroup(m_helper);
    m_xvfb.stop();
    m_bus.stop();
    // A later start() depends on these being empty: its loops for the X display, the cookie and
    // sway's socket run only while they are, and would otherwise accept the old values.
    m_display.clear();
    m_xauthority.clear();
    m_waylandDisplay.clear();
    m_swaySocket.clear();
}

} // namespace testsupport

#pragma once

#include "private_bus.h"
#include "xvfb_server.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

/// A private desktop for runs of the built programs: an Xvfb with a window
/// manager, or a headless Wayland compositor, with its own runtime directory
/// and, but for "bare" and "iconic", its own session bus (no service
/// activation on it, so nothing outlives the test). Everything started is ended by its pid, or by the process
/// group it was started in.
///
///     testsupport::DesktopSession desktop(QStringLiteral("openbox"));
///     QVERIFY2(desktop.start(), qPrintable(desktop.errorString()));
///     process.setProcessEnvironment(desktop.environment());
///
/// Names: "bare" (Xvfb alone, no window manager), "iconic" (Xvfb with the
/// tests' iconic_wm, given as `iconicWm`), "openbox", "mutter-x11" (Xvfb
/// with GNOME's compositor as its window manager), "weston" and
/// "mutter-wayland" (headless Wayland, no X display), "mutter-xwayland"
/// (headless mutter with its XWayland: both displays, as in a GNOME Wayland
/// session), "kwin-x11" and "xfwm4" (Xvfb with KDE's or Xfce's window
/// manager), "sway" (headless wlroots compositor, without XWayland) and
/// "kwin-wayland" (KDE's compositor on a virtual output, without XWayland).
///
/// sway refuses to run as root: when the tests run as root it runs as a user
/// of their own (the system account TestUser, made at the first need), and so
/// must the programs it shows: start them through command(), and grant() that
/// user the files and devices they use and admit() it to the buses it must
/// reach.
class DesktopSession {
public:
    explicit DesktopSession(QString name, QString iconicWm = {});
    ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    /// Every name start() knows.
    static QStringList names();

    /// The unprivileged account sway and its clients run as when the tests
    /// run as root: the system's own "nobody", so that running the tests
    /// adds no account to the machine. An account, not a bare uid:
    /// dbus-daemon refuses a connection from a uid it cannot look up.
    static constexpr const char *TestUser = "nobody";

    /// Starts the servers and waits until clients can use them. False (with
    /// errorString()) when one is missing or did not come up.
    bool start(int width = 1024, int height = 768, int timeoutMs = 60000);
    void stop();

    const QString &name() const { return m_name; }
    const QString &errorString() const { return m_error; }
    /// ":N" when the session has an X display, else empty.
    const QString &display() const { return m_display; }
    /// The session bus's address; empty for "bare" and "iconic".
    const QString &sessionBusAddress() const { return m_bus.address(); }
    /// The X display's cookie file (XWayland's), else empty.
    const QString &xauthority() const { return m_xauthority; }
    /// The Wayland socket's name in the runtime directory, else empty.
    const QString &waylandDisplay() const { return m_waylandDisplay; }
    bool isWayland() const { return !m_waylandDisplay.isEmpty(); }
    /// The window manager on the X display speaks EWMH (_NET_ACTIVE_WINDOW,
    /// _NET_FRAME_EXTENTS); iconic_wm does not.
    bool hasEwmh() const { return m_name != QLatin1String("iconic") && m_name != QLatin1String("bare"); }
    int width() const { return m_width; }
    int height() const { return m_height; }

    /// True when the session's programs run as TestUser rather than as the caller.
    bool hasOwnUser() const { return m_ownUser; }
    /// The argument list that starts `program` as a program of this session:
    /// through setpriv as TestUser where the session has its own user, else
    /// as it is. The first element is the program to start.
    QStringList command(const QString &program, const QStringList &args = {}) const;
    /// Gives the session's own user `path` (recursively for a folder); true
    /// at once where the session has none.
    bool grant(const QString &path) const;
    /// Lets the session's own user reach the bus at `address` ("unix:path=").
    bool admit(const QString &address) const;
    /// sway's IPC socket (SWAYSOCK), else empty.
    const QString &swaySocket() const { return m_swaySocket; }
    /// sway's windows of the process `pid`, tiled or floating, as its
    /// get_tree tells them (rect, border, type, visible...); empty elsewhere.
    QList<QJsonObject> swayWindowsOf(qint64 pid) const;
    /// Runs `source` as a KWin script in kwin-wayland and gives what it
    /// print()ed, a line each, once it has printed "done"; empty elsewhere or
    /// when it never did.
    QStringList runKwinScript(const QString &source, int timeoutMs = 20000);

    /// `base` as a program of this session sees it: DISPLAY and
    /// WAYLAND_DISPLAY, XDG_SESSION_TYPE, XDG_RUNTIME_DIR and the session bus,
    /// with no QT_QPA_PLATFORM of the caller's.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    /// openbox's options for its configuration in the runtime directory.
    QStringList openboxConfig() const;
    /// sway's configuration in the runtime directory; empty when not written.
    QString swayConfig() const;
    /// A copy of kwin_wayland without its file capability; empty when none.
    QString kwinWaylandCopy();
    bool startServer(const QString &program, const QStringList &args, const QProcessEnvironment &env);
    /// Xfce's settings daemon on the session bus, for xfwm4.
    bool startXfconfd(const QProcessEnvironment &env, int timeoutMs);
    bool waitForX11WindowManager(int timeoutMs);
    bool waitForWaylandSocket(int timeoutMs);

    QString m_name;
    QString m_iconicWm;
    QTemporaryDir m_runtime;
    XvfbServer m_xvfb;
    PrivateBus m_bus;
    QProcess m_server;
    QProcess m_helper;
    QString m_display;
    QString m_xauthority;
    QString m_waylandDisplay;
    QString m_swaySocket;
    QString m_error;
    /// Finds the account TestUser, making it when it is missing.
    bool findTestUser();

    bool m_ownUser = false;
    uint m_uid = 0;
    uint m_gid = 0;
    int m_kwinScripts = 0;
    QByteArray m_serverErrors;
    int m_width = 0;
    int m_height = 0;
};

} // namespace testsupport

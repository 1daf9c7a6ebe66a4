#pragma once

#include "private_bus.h"
#include "xvfb_server.h"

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
/// session).
class DesktopSession {
public:
    explicit DesktopSession(QString name, QString iconicWm = {});
    ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    /// Every name start() knows.
    static QStringList names();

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

    /// `base` as a program of this session sees it: DISPLAY and
    /// WAYLAND_DISPLAY, XDG_SESSION_TYPE, XDG_RUNTIME_DIR and the session bus,
    /// with no QT_QPA_PLATFORM of the caller's.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    /// openbox's options for its configuration in the runtime directory.
    QStringList openboxConfig() const;
    bool startServer(const QString &program, const QStringList &args, const QProcessEnvironment &env);
    bool waitForX11WindowManager(int timeoutMs);
    bool waitForWaylandSocket(int timeoutMs);

    QString m_name;
    QString m_iconicWm;
    QTemporaryDir m_runtime;
    XvfbServer m_xvfb;
    PrivateBus m_bus;
    QProcess m_server;
    QString m_display;
    QString m_xauthority;
    QString m_waylandDisplay;
    QString m_error;
    int m_width = 0;
    int m_height = 0;
};

} // namespace testsupport

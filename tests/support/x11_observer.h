#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QSocketNotifier;
struct xcb_connection_t;

namespace testsupport {

/// The window manager's view of an X display, as the tests read it: every
/// top-level window's WM_STATE, its mapping and its frame, and the root's
/// _NET_ACTIVE_WINDOW, recorded as they change, each with the time it was
/// seen on the boot clock. Events are read from the event loop (QTest::qWait
/// and the waits of the tests run it) and by every query.
class X11Observer : public QObject {
    Q_OBJECT

public:
    enum class Kind { Mapped, Unmapped, WmState, Active };
    struct Event {
        qint64 atMs;
        Kind kind;
        quint32 window;
        quint32 value; // WM_STATE's state (1 normal, 3 iconic), or the active window
    };

    X11Observer();
    ~X11Observer() override;

    /// Connects to `display` (":N"), with the cookie in `xauthority` when
    /// given, and starts recording.
    bool open(const QString &display, const QString &xauthority = {});

    /// Reads the events that are waiting.
    void pump();
    const QList<Event> &events() const { return m_events; }

    /// The recorded top-level windows whose _NET_WM_PID is `pid` and whose
    /// name is `name` (any name when empty).
    QList<quint32> windowsOf(qint64 pid, const QString &name = {});
    QString name(quint32 window);
    /// WM_STATE now: 1 normal, 3 iconic, nullopt when withdrawn.
    std::optional<quint32> wmState(quint32 window);
    bool isViewable(quint32 window);
    /// The window with its frame, in root coordinates: the client area
    /// grown by _NET_FRAME_EXTENTS. Empty when the window is gone.
    QRect outerGeometry(quint32 window);
    QRect clientGeometry(quint32 window);
    /// _NET_FRAME_EXTENTS: left, right, top, bottom; nullopt when not set.
    std::optional<QList<quint32>> frameExtents(quint32 window);
    quint32 activeWindow();
    QSize screenSize() const;

    /// Maps a small window of our own and waits until the window manager
    /// makes it the active one; 0 when it did not within `timeoutMs`.
    quint32 createFocusHolder(int timeoutMs = 10000);
    void destroyWindow(quint32 window);
    /// Asks the window manager to close `window`, as its close button does
    /// (_NET_CLOSE_WINDOW); `direct` sends WM_DELETE_WINDOW to the client
    /// itself, for a window manager without EWMH.
    void closeWindow(quint32 window, bool direct = false);

private:
    void track(quint32 window);
    void record(Kind kind, quint32 window, quint32 value);
    quint32 atom(const char *name);
    QByteArray property(quint32 window, quint32 property, quint32 type, quint32 length = 1024);

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    QSize m_screen;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QList<Event> m_events;
    QList<quint32> m_tracked;
    quint32 m_wmState = 0, m_netActiveWindow = 0, m_netFrameExtents = 0, m_netWmPid = 0, m_netWmName = 0,
            m_utf8String = 0, m_netCloseWindow = 0, m_wmProtocols = 0, m_wmDeleteWindow = 0;
};

/// Milliseconds on the boot clock, the clock of X11Observer's events and of
/// a process's start time in /proc.
qint64 bootClockMs();

} // namespace testsupport

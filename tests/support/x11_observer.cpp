/*
 * Connects to an X server through xcb and logs how top-level windows are mapped, change WM_STATE
 * and become active. open() has to succeed before any query: it interns the atoms, selects events
 * on the root and tracks the windows already present. After that pump(), run by the socket
 * notifier and by some of the methods, turns waiting X events into log entries and keeps the list
 * of tracked windows current. Properties and geometry are read from the server at each call,
 * blocking for the reply, so they show the present state and not the logged one.
 */
#include "x11_observer.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace testsupport {

qint64 bootClockMs()
{
    timespec now;
    // CLOCK_BOOTTIME keeps counting through suspend. The fraction is cut, not rounded: 12 s and
    // 345678901 ns give 12345.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

X11Observer::X11Observer() = default;

X11Observer::~X11Observer()
{
    // The notifier watches the connection's descriptor, so it has to go before xcb_disconnect
    // closes that descriptor.
    m_notifier.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11Observer::open(const QString &display, const QString &xauthority)
{
    // libxcb reads the cookie's file from the environment only.
    const QByteArray previous = qgetenv("XAUTHORITY");
    // Tells a variable that was set but empty from one that was not set, as qgetenv returns an
    // empty array for both.
    const bool hadPrevious = qEnvironmentVariableIsSet("XAUTHORITY");
    if (!xauthority.isEmpty())
        qputenv("XAUTHORITY", xauthority.toLocal8Bit());
    m_connection = xcb_connect(display.toLatin1().constData(), nullptr);
    if (!xauthority.isEmpty()) {
        if (hadPrevious)
            qputenv("XAUTHORITY", previous);
        else
            qunsetenv("XAUTHORITY");
    }
    // xcb_connect returns an object even on failure; it stays in m_connection and the destructor
    // releases it.
    if (xcb_connection_has_error(m_connection))
        return false;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_root = screen->root;
    m_screen = QSize(screen->width_in_pixels, screen->height_in_pixels);
    m_wmState = atom("WM_STATE");
    m_netActiveWindow = atom("_NET_ACTIVE_WINDOW");
    m_netFrameExtents = atom("_NET_FRAME_EXTENTS");
    m_netWmPid = atom("_NET_WM_PID");
    m_netWmName = atom("_NET_WM_NAME");
    m_utf8String = atom("UTF8_STRING");
    m_netCloseWindow = atom("_NET_CLOSE_WINDOW");
    m_wmProtocols = atom("WM_PROTOCOLS");
    m_wmDeleteWindow = atom("WM_DELETE_WINDOW");

    // Selected before the tree is read, so a window created in between is not missed. It may then
    // show up both in the tree and as an event, which track() sorts out.
    const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &events);
    // The windows that are there already.
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
    if (tree) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            track(children[i]);
        std::free(tree);
    }
    // The log starts with the window that is active now, so later changes have something to be
    // compared with.
    record(Kind::Active, m_root, activeWindow());
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11Observer::pump);
    return true;
}

quint32 X11Observer::atom(const char *name)
{
    // The 0 after the connection is only_if_exists: the server creates a name it does not know
    // yet, so 0 comes back only when the request fails.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const quint32 result = reply ? reply->atom : 0;
    std::free(reply);
    return result;
}

// `length` counts 32-bit units, so 1024 reads up to 4096 bytes. The result is empty when the
// window is gone, the property is not set or it has another type.
QByteArray X11Observer::property(quint32 window, quint32 property, quint32 type, quint32 length)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, length), nullptr);
    QByteArray value;
    if (reply && reply->type != XCB_ATOM_NONE)
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

void X11Observer::record(Kind kind, quint32 window, quint32 value)
{
    m_events.append({bootClockMs(), kind, window, value});
}

void X11Observer::track(quint32 window)
{
    if (m_tracked.contains(window))
        return;
    m_tracked.append(window);
    // Select first, then read: a change after the selection is reported, one
    // before it is in the value read.
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &events);
    // What the window already shows is logged as if it had just changed, so a window mapped before
    // tracking began still has its entries.
    if (const std::optional<quint32> state = wmState(window))
        record(Kind::WmState, window, *state);
    if (isViewable(window))
        record(Kind::Mapped, window, 0);
}

void X11Observer::pump()
{
    if (!m_connection)
        return;
    // xcb_poll_for_event does not send buffered requests, so without this the selections made by
    // track() could wait in the buffer.
    xcb_flush(m_connection);
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by another client and is masked off: 0x9c becomes 0x1c, a
        // PropertyNotify. Errors, such as those for a window that has just vanished, have type 0
        // and fall through to default.
        switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
            // Once tracked, a window stays in the list when the window manager moves it into a
            // frame, since reparenting is not handled here.
            if (created->parent == m_root)
                track(created->window);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            // The server hands the id out again, to the next client as often as not.
            m_tracked.removeAll(reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window);
            break;
        case XCB_MAP_NOTIFY: {
            const auto *mapped = reinterpret_cast<xcb_map_notify_event_t *>(event);
            // A child of the root is reported twice, through the root's selection and through its
            // own. Only its own report is logged, which also still arrives once the window sits
            // inside a frame.
            if (mapped->event == mapped->window)
                record(Kind::Mapped, mapped->window, 0);
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto *unmapped = reinterpret_cast<xcb_unmap_notify_event_t *>(event);
            if (unmapped->event == unmapped->window)
                record(Kind::Unmapped, unmapped->window, 0);
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto *changed = reinterpret_cast<xcb_property_notify_event_t *>(event);
            // The event does not carry the new value, so it is read now; after several quick
            // changes each entry may hold the latest one. A WM_STATE that is removed or withdrawn
            // is logged as 0.
            if (changed->window == m_root && changed->atom == m_netActiveWindow)
                record(Kind::Active, m_root, activeWindow());
            else if (changed->atom == m_wmState)
                record(Kind::WmState, changed->window, wmState(changed->window).value_or(0));
            break;
        }
        default:
            break;
        }
        std::free(event);
    }
}

QList<quint32> X11Observer::windowsOf(qint64 pid, const QString &wanted)
{
    // Picks up windows created since the last pump, including events xcb queued while it waited
    // for some reply. Nothing in the loop below pumps, so m_tracked cannot change under it.
    pump();
    QList<quint32> found;
    for (quint32 window : std::as_const(m_tracked)) {
        const QByteArray value = property(window, m_netWmPid, XCB_ATOM_CARDINAL);
        if (value.size() != 4 || *reinterpret_cast<const quint32 *>(value.constData()) != quint32(pid))
            continue;
        if (wanted.isEmpty() || name(window) == wanted)
            found.append(window);
    }
    return found;
}

QString X11Observer::name(quint32 window)
{
    const QByteArray utf8 = property(window, m_netWmName, m_utf8String);
    // The STRING type is Latin-1 by definition, hence the different decoding of the older
    // property.
    return utf8.isEmpty() ? QString::fromLatin1(property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) : QString::fromUtf8(utf8);
}

std::optional<quint32> X11Observer::wmState(quint32 window)
{
    // The property's type is WM_STATE itself, and it holds two 32-bit values: the state and the
    // icon window. Only the first is used.
    const QByteArray value = property(window, m_wmState, m_wmState, 2);
    if (value.size() < 4)
        return std::nullopt;
    const quint32 state = *reinterpret_cast<const quint32 *>(value.constData());
    return state == 0 ? std::nullopt : std::optional<quint32>(state);
}

bool X11Observer::isViewable(quint32 window)
{
    xcb_get_window_attributes_reply_t *reply = xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    // Viewable means that the ancestors are mapped too: a mapped client inside an unmapped frame
    // does not count.
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

QRect X11Observer::clientGeometry(quint32 window)
{
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
    // The geometry's own position is relative to the parent, which is the frame once there is one,
    // so the window's origin is translated to the root.
    xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
    QRect rect;
    if (geometry && origin)
        rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(origin);
    return rect;
}

std::optional<QList<quint32>> X11Observer::frameExtents(quint32 window)
{
    const QByteArray value = property(window, m_netFrameExtents, XCB_ATOM_CARDINAL, 4);
    if (value.size() != 16)
        return std::nullopt;
    const auto *numbers = reinterpret_cast<const quint32 *>(value.constData());
    return QList<quint32>{numbers[0], numbers[1], numbers[2], numbers[3]};
}

QRect X11Observer::outerGeometry(quint32 window)
{
    QRect rect = clientGeometry(window);
    // With a client area at 100,120 of 400x300 and extents 2, 2, 24, 4 the result is at 98,96 and
    // 404x328. Without extents the client area is returned as it is.
    if (const auto extents = frameExtents(window))
        rect.adjust(-int(extents->at(0)), -int(extents->at(2)), int(extents->at(1)), int(extents->at(3)));
    return rect;
}

quint32 X11Observer::activeWindow()
{
    // One window; xfwm4 writes a second value after it.
    const QByteArray value = property(m_root, m_netActiveWindow, XCB_ATOM_WINDOW);
    // 0 stands for no active window, and also for a property that is not set.
    return value.size() >= 4 ? *reinterpret_cast<const quint32 *>(value.constData()) : 0;
}

QSize X11Observer::screenSize() const
{
    return m_screen;
}

quint32 X11Observer::createFocusHolder(int timeoutMs)
{
    const xcb_window_t window = xcb_generate_id(m_connection);
    const uint32_t background = 0x00336699;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &background);
    const char title[] = "focus holder";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    const char windowClass[] = "holder\0FocusHolder";
    // WM_CLASS is two strings, each ended by a NUL, so the final NUL is counted here (7 + 12 = 19
    // bytes), unlike in the title.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof windowClass, windowClass);
    // Announces that the window takes close requests as messages, so a window manager need not
    // kill the connection to close it. pump() discards such a message.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_wmProtocols, XCB_ATOM_ATOM, 32, 1,
                        &m_wmDeleteWindow);
    // WM_HINTS: input, normal state.
    const uint32_t hints[9] = {1u | 2u, 1, 1, 0, 0, 0, 0, 0, 0};
    // The first number flags which fields are valid, here input and initial state, both 1; the six
    // zeros are fields left unset.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                        hints);
    xcb_map_window(m_connection, window);
    xcb_flush(m_connection);
    const QDeadlineTimer deadline(timeoutMs);
    bool asked = false;
    while (!deadline.hasExpired()) {
        if (activeWindow() == window)
            return window;
        // The first half of the time is left to the window manager: with 10000 ms the request goes
        // out once less than 5000 ms remain, and only once.
        if (!asked && deadline.remainingTime() < timeoutMs / 2) {
            // Not focused on its own: ask as a pager does (source 2).
            xcb_client_message_event_t message = {};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = m_netActiveWindow;
            message.data.data32[0] = 2;
            message.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(m_connection, 0, m_root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           reinterpret_cast<const char *>(&message));
            xcb_flush(m_connection);
            asked = true;
        }
        // Sleeping here does not run the event loop, so the notifier cannot fire and the events
        // are pumped by hand.
        QThread::msleep(20);
        pump();
    }
    return 0;
}

void X11Observer::destroyWindow(quint32 window)
{
    // The window leaves m_tracked only when a later pump() reads its DestroyNotify.
    xcb_destroy_window(m_connection, window);
    xcb_flush(m_connection);
}

void X11Observer::closeWindow(quint32 window, bool direct)
{
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    if (direct) {
        message.type = m_wmProtocols;
        message.data.data32[0] = m_wmDeleteWindow;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the message to the client that created the
        // window.
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
    } else {
        message.type = m_netCloseWindow;
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = 2;
        // Sent to the root with these masks, the message reaches the window manager, which holds
        // the redirect selection there. Neither branch waits for the window to close.
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&message));
    }
    xcb_flush(m_connection);
}

} // namespace testsupport

// iconic_wm: the least window manager that keeps the X11 rules on minimised
// windows, for tests of real windows under Xvfb. A bare X server maps every
// window at once, minimised or not; a desktop's window manager keeps a window
// that starts iconic (WM_HINTS initial_state, or _NET_WM_STATE_HIDDEN set
// before the first map, as Qt does it) or asks to be iconified
// (WM_CHANGE_STATE) unmapped until it is mapped again. Nothing is drawn: no
// frames, no icons, no focus policy.
//
//   iconic_wm            writes "ready" on stdout once it manages the screen
//
// Exit codes: 0 when the X server goes away, 2 when no display or another
// window manager runs.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr uint32_t WithdrawnState = 0;
constexpr uint32_t NormalState = 1;
constexpr uint32_t IconicState = 3;
constexpr uint32_t StateHintFlag = 1u << 1;

xcb_connection_t *g_connection = nullptr;
xcb_atom_t g_wmState = XCB_ATOM_NONE;
xcb_atom_t g_wmChangeState = XCB_ATOM_NONE;
xcb_atom_t g_netWmState = XCB_ATOM_NONE;
xcb_atom_t g_netWmStateHidden = XCB_ATOM_NONE;
// Windows in the normal or the iconic state; the rest are withdrawn.
std::map<xcb_window_t, uint32_t> g_state;

xcb_atom_t atom(const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        g_connection, xcb_intern_atom(g_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

void setWmState(xcb_window_t window, uint32_t state)
{
    const uint32_t value[2] = {state, XCB_WINDOW_NONE};
    xcb_change_property(g_connection, XCB_PROP_MODE_REPLACE, window, g_wmState, g_wmState, 32, 2, value);
}

std::vector<xcb_atom_t> netWmState(xcb_window_t window)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        g_connection, xcb_get_property(g_connection, 0, window, g_netWmState, XCB_ATOM_ATOM, 0, 64), nullptr);
    std::vector<xcb_atom_t> atoms;
    if (reply && reply->format == 32) {
        const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return atoms;
}

bool hasHiddenState(xcb_window_t window)
{
    for (xcb_atom_t value : netWmState(window))
        if (value == g_netWmStateHidden)
            return true;
    return false;
}

void setHiddenState(xcb_window_t window, bool hidden)
{
    std::vector<xcb_atom_t> atoms;
    for (xcb_atom_t value : netWmState(window))
        if (value != g_netWmStateHidden)
            atoms.push_back(value);
    if (hidden)
        atoms.push_back(g_netWmStateHidden);
    xcb_change_property(g_connection, XCB_PROP_MODE_REPLACE, window, g_netWmState, XCB_ATOM_ATOM, 32,
                        uint32_t(atoms.size()), atoms.data());
}

bool startsIconic(xcb_window_t window)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        g_connection, xcb_get_property(g_connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9),
        nullptr);
    bool iconic = false;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
        const auto *hints = static_cast<const uint32_t *>(xcb_get_property_value(reply));
        iconic = (hints[0] & StateHintFlag) && hints[2] == IconicState;
    }
    std::free(reply);
    return iconic || hasHiddenState(window);
}

void setState(xcb_window_t window, uint32_t state)
{
    if (state == WithdrawnState) {
        g_state.erase(window);
        // The state properties go with the window's withdrawal.
        xcb_delete_property(g_connection, window, g_netWmState);
    } else {
        g_state[window] = state;
        setHiddenState(window, state == IconicState);
    }
    setWmState(window, state);
}

void iconify(xcb_window_t window)
{
    // Only a window on screen can be iconified.
    const auto found = g_state.find(window);
    if (found == g_state.end() || found->second != NormalState)
        return;
    setState(window, IconicState);
    xcb_unmap_window(g_connection, window);
}

void mapRequest(xcb_window_t window)
{
    // A withdrawn window starts as its hints say; an iconic one is restored.
    const auto found = g_state.find(window);
    const bool withdrawn = found == g_state.end();
    if (withdrawn && startsIconic(window)) {
        setState(window, IconicState);
        return;
    }
    setState(window, NormalState);
    xcb_map_window(g_connection, window);
}

void configureRequest(const xcb_configure_request_event_t *event)
{
    uint32_t values[7];
    int count = 0;
    const uint16_t mask = event->value_mask;
    if (mask & XCB_CONFIG_WINDOW_X)
        values[count++] = uint32_t(event->x);
    if (mask & XCB_CONFIG_WINDOW_Y)
        values[count++] = uint32_t(event->y);
    if (mask & XCB_CONFIG_WINDOW_WIDTH)
        values[count++] = event->width;
    if (mask & XCB_CONFIG_WINDOW_HEIGHT)
        values[count++] = event->height;
    if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH)
        values[count++] = event->border_width;
    if (mask & XCB_CONFIG_WINDOW_SIBLING)
        values[count++] = event->sibling;
    if (mask & XCB_CONFIG_WINDOW_STACK_MODE)
        values[count++] = event->stack_mode;
    xcb_configure_window(g_connection, event->window, mask, values);
}

} // namespace

int main()
{
    g_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(g_connection)) {
        std::fprintf(stderr, "iconic_wm: cannot open the display\n");
        return 2;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(g_connection)).data;
    const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t *error = xcb_request_check(
        g_connection, xcb_change_window_attributes_checked(g_connection, screen->root, XCB_CW_EVENT_MASK, &events));
    if (error) {
        std::fprintf(stderr, "iconic_wm: another window manager runs\n");
        std::free(error);
        return 2;
    }
    g_wmState = atom("WM_STATE");
    g_wmChangeState = atom("WM_CHANGE_STATE");
    g_netWmState = atom("_NET_WM_STATE");
    g_netWmStateHidden = atom("_NET_WM_STATE_HIDDEN");
    std::printf("ready\n");
    std::fflush(stdout);

    while (xcb_generic_event_t *event = xcb_wait_for_event(g_connection)) {
        switch (event->response_type & 0x7f) {
        case XCB_MAP_REQUEST:
            mapRequest(reinterpret_cast<xcb_map_request_event_t *>(event)->window);
            break;
        case XCB_CONFIGURE_REQUEST:
            configureRequest(reinterpret_cast<xcb_configure_request_event_t *>(event));
            break;
        case XCB_CLIENT_MESSAGE: {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            if (message->type == g_wmChangeState && message->format == 32
                && message->data.data32[0] == IconicState)
                iconify(message->window);
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            // The client's own unmap (ICCCM's synthetic notice) withdraws the
            // window; our own unmaps of iconified windows are not synthetic.
            if (event->response_type & 0x80)
                setState(reinterpret_cast<xcb_unmap_notify_event_t *>(event)->window, WithdrawnState);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            g_state.erase(reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window);
            break;
        default:
            break;
        }
        std::free(event);
        xcb_flush(g_connection);
    }
    return 0;
}

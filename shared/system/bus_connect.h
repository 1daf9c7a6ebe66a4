#pragma once

// Connections to a D-Bus bus that never hold the caller up.
//
// QtDBus makes every connection in one thread of its own and waits there for
// the bus to register the connection, with no deadline: a bus that accepts
// the connection and then never answers (a stopped or wedged dbus-daemon)
// holds that thread for good, and with it every later connection of the
// process, to any bus. So no address reaches QtDBus before a handshake of
// our own on its socket (authentication, then Hello) has shown, within a
// deadline, that a bus answers there.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tovanel {

/// The session bus's address as libdbus finds it: DBUS_SESSION_BUS_ADDRESS,
/// else the user's bus socket in XDG_RUNTIME_DIR; empty when there is none.
QString sessionBusAddress();

/// The system bus's address: DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
QString systemBusAddress();

/// Speaks to the bus at `address` (a `;` list of unix:path= or
/// unix:abstract= addresses) for at most `timeoutMs`: connects, authenticates
/// and says Hello. Returns the one address that answered, or nullopt with
/// the reason in `why`. Blocks the calling thread for at most the deadline.
std::optional<QString> answeringBusAddress(const QString &address, int timeoutMs, QString *why = nullptr);

/// How long a program's start waits at most to learn whether its session
/// bus answers.
constexpr int SessionBusCheckMs = 1500;

/// Qt's own users of the session bus (the accessibility bridge, the file
/// chooser's portal) connect to it when they first need it, with no
/// deadline, and a bus that never answers would hold the window up for good.
/// So the bus is tried first with a deadline; when it does not answer, Qt's
/// session bus is made once over "disabled:", which Qt keeps for the whole
/// run, and the address is put back in the environment (for a program the
/// process launches). Call right after the application object is made,
/// before any window: Qt's users of the bus come with them. Returns whether
/// the session bus answered.
bool keepQtOffASilentSessionBus(int timeoutMs = SessionBusCheckMs);

/// A connection to the bus at `address` under `name`, when a bus answers
/// there within `timeoutMs`; nullopt with the reason in `why` otherwise. The
/// handshake and QtDBus's own connection run in a thread of their own, and
/// the caller waits for them no longer than the deadline.
std::optional<QDBusConnection> connectWithin(const QString &address, const QString &name, int timeoutMs,
                                             QString *why = nullptr);

/// The same without waiting at all: `done` is called later in the thread of
/// `context` (through its event loop), with the connection or nullopt and
/// the reason. Nothing is called when `context` is gone by then.
void connectInBackground(const QString &address, const QString &name, int timeoutMs, QObject *context,
                         std::function<void(std::optional<QDBusConnection>, QString)> done);

/// Runs `work` in a thread of its own and waits for its result at most
/// `timeoutMs`. On time, returns the result; late, returns nullopt and sets
/// the flag that `work` is handed, so that it can leave out what should no
/// longer happen; its thread then ends on its own.
template <typename T>
std::optional<T> runWithin(int timeoutMs, std::function<T(const std::atomic_bool &abandoned)> work)
{
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
        std::atomic_bool abandoned{false};
    };
    auto state = std::make_shared<State>();
    std::thread([state, work = std::move(work)] {
        T value = work(state->abandoned);
        const std::lock_guard lock(state->mutex);
        state->result = std::move(value);
        state->done.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    if (!state->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->result.has_value(); })) {
        state->abandoned = true;
        return std::nullopt;
    }
    return std::move(state->result);
}

} // namespace tovanel

#pragma once

// Internal to the Linux services: power-off and reboot through logind.

#include "system_services.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QDBusPendingCallWatcher;

namespace tovanel::detail {

/// Asks org.freedesktop.login1.Manager on the system bus (as
/// DBUS_SYSTEM_BUS_ADDRESS names it) to run `method` ("PowerOff" or
/// "Reboot") with interactive = false. A block inhibitor on shutdown held by
/// another process, and any error or silence within `timeoutMs` in all, is a
/// refusal. The caller waits no longer than the deadline, whatever the bus
/// does: the request runs in a thread of its own.
SessionEndResult requestSessionEnd(const QString &method, int timeoutMs);

/// Watches whether logind still reports a block on shutdown, after a
/// request that a block inhibitor refused: it listens for the change of
/// logind's BlockInhibited property and looks at it (or at ListInhibitors,
/// where there is no such property) every `pollMs`. Its connection is made
/// in the background and all its calls are asynchronous, so it never holds
/// up its thread. Needs an event loop.
class LogindWatch final : public QObject {
    Q_OBJECT

public:
    explicit LogindWatch(int pollMs = 5000, int timeoutMs = 3000, QObject *parent = nullptr);
    ~LogindWatch() override;

    /// A request was just refused for a block: from now on, a look that
    /// finds no block counts as its lifting, once a block has been seen
    /// (`blockSeen`: the request itself saw it in ListInhibitors; logind's
    /// error alone is not enough, since it may come from a block that
    /// ListInhibitors does not show to us).
    void expectLift(bool blockSeen);
    /// Stops waiting for a lifting (the request was accepted or refused for
    /// another reason).
    void forget();
    /// True, once, when the block has been seen lifted since expectLift().
    bool takeLifted();
    /// True once logind has answered a look on the watch's own connection:
    /// from then on its change signal is heard.
    bool listening() const { return m_listening; }

private slots:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void onConnected(std::optional<QDBusConnection> bus);
    void look();
    void onBlockInhibited(QDBusPendingCallWatcher *call);
    void onInhibitors(QDBusPendingCallWatcher *call);
    void seen(bool blocked);

    int m_timeoutMs;
    QTimer m_poll;
    std::optional<QDBusConnection> m_bus;
    QString m_connectionName;
    bool m_connecting = false;
    bool m_lookInFlight = false;
    bool m_expecting = false;
    bool m_blockSeen = false;
    bool m_lifted = false;
    bool m_listening = false;
};

/// The time the machine has spent asleep since it booted, in milliseconds:
/// CLOCK_BOOTTIME less CLOCK_MONOTONIC. It grows only while the machine is
/// suspended or hibernated.
qint64 sleptSinceBootMs();

/// Takes logind's PrepareForSleep signal for a SleepWatch and hands it on.
class SleepSignal final : public QObject {
    Q_OBJECT

signals:
    void prepareForSleep(bool start);

public slots:
    void relay(bool start) { emit prepareForSleep(start); }
};

/// Hears of wake-ups from a suspend: logind's PrepareForSleep signal on the
/// system bus, and a growth of the time slept (sleptSinceBootMs()) between
/// two calls of take(), for a machine put to sleep without logind or a
/// signal that comes late. Its connection is made in the background, and a
/// bus that is not there is tried again now and then; it never holds up its
/// thread. Needs an event loop for the signal.
class SleepWatch final : public QObject {
    Q_OBJECT

public:
    /// A growth of the time slept smaller than this is no wake-up: the two
    /// clocks are read a moment apart.
    static constexpr qint64 MinSleepMs = 1000;

    /// `slept` reads the time slept; tests hand in their own.
    explicit SleepWatch(std::function<qint64()> slept = sleptSinceBootMs, int timeoutMs = 3000,
                        int retryMs = 60000, QObject *parent = nullptr);
    ~SleepWatch() override;

    /// The wake-up since the last call, once; the first call begins the
    /// listening and only sets the baseline of the clocks.
    std::optional<WakeUp> take();
    /// True once the subscription to logind's signal is in place.
    bool listening() const { return m_listening; }

private slots:
    void onPrepareForSleep(bool start);

private:
    void connectToBus();
    void onConnected(std::optional<QDBusConnection> bus);
    void subscribe();

    std::function<qint64()> m_slept;
    int m_timeoutMs;
    int m_retryMs;
    std::optional<QDBusConnection> m_bus;
    QString m_connectionName;
    bool m_started = false;
    bool m_connecting = false;
    QTimer m_retry;
    bool m_listening = false;
    SleepSignal *m_signal = nullptr;     // the subscription's receiver
    std::shared_ptr<std::atomic_bool> m_subscribed; // its worker has finished
    qint64 m_lastSlept = 0;          // the time slept at the last take()
    bool m_toldSinceSleep = false;   // a wake-up was told since logind last said it goes to sleep
    std::optional<WakeUp> m_heard;   // logind's wake-up, not yet taken
};

} // namespace tovanel::detail

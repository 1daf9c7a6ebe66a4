#pragma once

// Internal to the Linux services: power-off and reboot through logind.

#include "system_services.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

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

} // namespace tovanel::detail

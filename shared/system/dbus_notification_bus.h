#pragma once

#include "notification_bus.h"

#include <QDBusConnection>
#include <QObject>

#include <memory>
#include <optional>

namespace tovanel {

/// The notification server on a D-Bus connection, each call with a deadline.
class DBusNotificationBus final : public QObject, public NotificationBus {
    Q_OBJECT

public:
    /// The server on `bus`; nullptr when there is no bus or it is not
    /// connected.
    static std::unique_ptr<NotificationBus> on(const std::optional<QDBusConnection> &bus, int timeoutMs = 3000);

    DBusNotificationBus(const QDBusConnection &bus, int timeoutMs);

    void capabilities(std::function<void(const QStringList &)> done) override;
    void notify(const Notification &notification, std::function<void(uint id)> done) override;
    void closeNotification(uint id) override;
    void listen(std::function<void(uint id, const QString &actionKey)> actionInvoked,
                std::function<void(uint id, uint reason)> notificationClosed) override;

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    int m_timeoutMs;
    std::function<void(uint, const QString &)> m_actionInvoked;
    std::function<void(uint, uint)> m_notificationClosed;
};

} // namespace tovanel

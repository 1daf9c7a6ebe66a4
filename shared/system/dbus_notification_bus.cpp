/*
 * Sends notification requests to the desktop's notification server over D-Bus without blocking,
 * and hands its answers and signals to callbacks. Each request that wants an answer gets a
 * watcher, which passes the reply to the caller's callback once and then deletes itself. Signals
 * take another path: listen stores two callbacks and subscribes, and the slots forward to them.
 * Watchers are children of this object, so destroying it drops the answers still awaited and their
 * callbacks are not called.
 */
#include "dbus_notification_bus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tovanel {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage notificationsCall(const QString &method)
{
    return QDBusMessage::createMethodCall(Service, Path, Interface, method);
}

} // namespace

std::unique_ptr<NotificationBus> DBusNotificationBus::on(const std::optional<QDBusConnection> &bus, int timeoutMs)
{
    // A caller gets nullptr here instead of an object whose calls would all fail.
    if (!bus || !bus->isConnected())
        return nullptr;
    return std::make_unique<DBusNotificationBus>(*bus, timeoutMs);
}

DBusNotificationBus::DBusNotificationBus(const QDBusConnection &bus, int timeoutMs)
    : m_bus(bus), m_timeoutMs(timeoutMs)
{
}

void DBusNotificationBus::capabilities(std::function<void(const QStringList &)> done)
{
    auto *call = new QDBusPendingCallWatcher(
        m_bus.asyncCall(notificationsCall(QStringLiteral("GetCapabilities")), m_timeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher *call) {
        // deleteLater, because the watcher is still emitting the signal that runs this lambda.
        call->deleteLater();
        const QDBusPendingReply<QStringList> reply = *call;
        // An error, a timeout or a reply of another type gives an empty list, so the callback runs
        // in each case.
        done(reply.isValid() ? reply.value() : QStringList());
    });
}

void DBusNotificationBus::notify(const Notification &notification, std::function<void(uint id)> done)
{
    QDBusMessage call = notificationsCall(QStringLiteral("Notify"));
    // The order and types of these eight arguments form the method's D-Bus signature; a changed
    // one makes the server refuse the call.
    call << notification.app_name << notification.replaces_id << notification.app_icon << notification.summary
         << notification.body << notification.actions << notification.hints << notification.expire_timeout;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                // 0 reports failure: the notification specification gives no notification that id.
                done(reply.isValid() ? reply.value() : 0);
            });
}

void DBusNotificationBus::closeNotification(uint id)
{
    QDBusMessage call = notificationsCall(QStringLiteral("CloseNotification"));
    call << id;
    // No watcher is made, so a failure to close goes unreported.
    m_bus.asyncCall(call, m_timeoutMs);
}

void DBusNotificationBus::listen(std::function<void(uint, const QString &)> actionInvoked,
                                 std::function<void(uint, uint)> notificationClosed)
{
    // Stored before subscribing, so that a signal finds its callback in place.
    m_actionInvoked = std::move(actionInvoked);
    m_notificationClosed = std::move(notificationClosed);
    // Only the owner of the service name is listened to.
    m_bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

void DBusNotificationBus::onActionInvoked(uint id, const QString &actionKey)
{
    if (m_actionInvoked)
        m_actionInvoked(id, actionKey);
}

void DBusNotificationBus::onNotificationClosed(uint id, uint reason)
{
    if (m_notificationClosed)
        m_notificationClosed(id, reason);
}

} // namespace tovanel

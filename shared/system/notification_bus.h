#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace tovanel {

/// A notification as org.freedesktop.Notifications.Notify takes it, its
/// arguments by their names there.
struct Notification {
    QString app_name;
    uint replaces_id = 0; ///< the server's id of a notification to replace; 0 for a new one
    QString app_icon;
    QString summary;
    QString body;
    QStringList actions; ///< pairs of an action key and its text
    QVariantMap hints;
    int expire_timeout = -1; ///< milliseconds; -1 as the server likes, 0 never
};

/// The desktop's notification server. Every call is asynchronous: its answer
/// comes later through the event loop, and a server that gives none in time
/// answers as said below; nothing is called once the bus object is gone.
class NotificationBus {
public:
    virtual ~NotificationBus() = default;

    /// Asks for the server's capabilities; `done` gets them, or an empty
    /// list when no answer came in time.
    virtual void capabilities(std::function<void(const QStringList &)> done) = 0;
    /// Shows `notification`; `done` gets the server's id of it, or 0 when no
    /// answer came in time.
    virtual void notify(const Notification &notification, std::function<void(uint id)> done) = 0;
    /// Takes a notification off the screen; nothing waits for the answer.
    virtual void closeNotification(uint id) = 0;
    /// From now on the server's signals reach these: ActionInvoked and
    /// NotificationClosed, of the owner of the service's name only.
    virtual void listen(std::function<void(uint id, const QString &actionKey)> actionInvoked,
                        std::function<void(uint id, uint reason)> notificationClosed) = 0;
};

} // namespace tovanel

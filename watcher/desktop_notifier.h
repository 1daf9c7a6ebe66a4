#pragma once

#include "notification_bus.h"
#include "watch_events.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QEventLoop;

namespace watcher {

/// Shows the watch's events as desktop notifications through
/// org.freedesktop.Notifications: a warning with a cancel action while the
/// line is free before the power-off, taken away while the line is in use
/// again, and a notice when logind refuses. Every call is asynchronous with
/// a short deadline, so no server, a slow one or one that never answers
/// never holds up a tick. One notification at a time: a later one replaces
/// the earlier.
class DesktopNotifier final : public QObject, public WatchEvents {
    Q_OBJECT

public:
    /// Talks to the notification server `bus` (the one of the session bus
    /// in the program) and asks it for its capabilities at once, without
    /// waiting; with no server (nullptr) it shows nothing.
    explicit DesktopNotifier(std::unique_ptr<tovanel::NotificationBus> bus, QObject *parent = nullptr);
    /// Waits for its server: the newest notice is kept until attach() hands
    /// one over, and nothing is shown when it hands over none.
    explicit DesktopNotifier(QObject *parent = nullptr);
    ~DesktopNotifier() override;

    /// The server, once the connection made in the background is there;
    /// nullptr when there is none to be had (no session bus, or a silent one).
    void attach(std::unique_ptr<tovanel::NotificationBus> bus);

    /// The warning speaks of the job rather than of the line: the watch
    /// has checks beyond the port.
    void speakOfTheJob(bool job) { m_speaksOfTheJob = job; }

    void lineFree(int freeTicksLeft) override;
    void lineInUseAgain() override;
    void sessionEndRefused(SessionEnd kind, const QString &why) override;

    /// A rehearsal reached the moment it would power off or restart: a
    /// notice that says so, replacing the warning, and staying after the run.
    void sessionEndRehearsed(SessionEnd kind);

    /// Runs the event loop until every notice posted so far has been answered
    /// by the server, or `timeoutMs` has passed: for a run that ends with a
    /// notice of its own, which an ending process would otherwise drop.
    void deliver(int timeoutMs);

public slots:
    /// The run is over: takes the power-off warning off the screen, since its
    /// cancel action would lead nowhere. A refusal notice stays.
    void runEnded();

signals:
    /// The user chose the warning's cancel action.
    void cancelRequested();

private:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

    struct Notice {
        QString body;
        bool warning = false;
    };

    void post(const Notice &notice);
    void flush();
    void onCapabilities(const QStringList &capabilities);
    void onNotified(uint id);
    bool delivered() const;

    void withdrawWarning();

    enum class Bus { Waiting, Connected, None };

    std::unique_ptr<tovanel::NotificationBus> m_bus;
    Bus m_state = Bus::Waiting;
    bool m_speaksOfTheJob = false;
    bool m_capabilitiesKnown = false;
    bool m_actions = false;
    bool m_markup = false;
    bool m_notifyInFlight = false;
    std::optional<Notice> m_pending;
    uint m_id = 0;              // the server's id of our last notification, replaced by the next; 0 while none is known
    bool m_onScreen = false;    // that notification has not been closed
    bool m_showsWarning = false; // the last notice sent is the power-off warning, and on screen
    bool m_closeWanted = false;
    bool m_ended = false;
    QEventLoop *m_delivery = nullptr; // while deliver() waits
};

} // namespace watcher

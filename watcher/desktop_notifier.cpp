#include "desktop_notifier.h"

#include <QEventLoop>
#include <QTimer>
#include <QStringList>
#include <QVariantMap>

namespace watcher {

namespace {

const QString CancelAction = QStringLiteral("cancel");

// Of the line when the port is all that is watched, of the job otherwise: a
// download that uses no line is no line that came free.
QString warningText(int freeTicksLeft, bool job)
{
    if (job) {
        if (freeTicksLeft <= 0)
            return DesktopNotifier::tr("ジョブが終わりました。電源を切ります。");
        return DesktopNotifier::tr("ジョブが終わりました。あと %1 秒で電源を切ります。").arg(freeTicksLeft);
    }
    if (freeTicksLeft <= 0)
        return DesktopNotifier::tr("回線が空きました。電源を切ります。");
    return DesktopNotifier::tr("回線が空きました。あと %1 秒で電源を切ります。").arg(freeTicksLeft);
}

} // namespace

DesktopNotifier::DesktopNotifier(std::unique_ptr<tovanel::NotificationBus> bus, QObject *parent)
    : DesktopNotifier(parent)
{
    attach(std::move(bus));
}

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent)
{
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::attach(std::unique_ptr<tovanel::NotificationBus> bus)
{
    if (m_state != Bus::Waiting)
        return;
    if (!bus) {
        m_state = Bus::None;
        m_pending.reset();
        return;
    }
    m_bus = std::move(bus);
    m_state = Bus::Connected;
    if (m_ended && !m_pending)
        return;
    m_bus->listen([this](uint id, const QString &actionKey) { onActionInvoked(id, actionKey); },
                  [this](uint id, uint reason) { onNotificationClosed(id, reason); });
    m_bus->capabilities([this](const QStringList &capabilities) { onCapabilities(capabilities); });
}

void DesktopNotifier::lineFree(int freeTicksLeft)
{
    post({warningText(freeTicksLeft, m_speaksOfTheJob), true});
}

void DesktopNotifier::lineInUseAgain()
{
    withdrawWarning();
}

void DesktopNotifier::sessionEndRefused(SessionEnd kind, const QString &why)
{
    const QString what = kind == SessionEnd::Restart ? tr("再起動できませんでした") : tr("電源を切れませんでした");
    const QString text = why.isEmpty() ? tr("%1。").arg(what) : tr("%1: %2").arg(what, why);
    post({text, false});
}

void DesktopNotifier::sessionEndRehearsed(SessionEnd kind)
{
    const QString text = kind == SessionEnd::Restart ? tr("リハーサル: ここで再起動するところです")
                                                     : tr("リハーサル: ここで電源を切るところです");
    post({QStringLiteral("%1 (%2)").arg(text, rehearsedEndText(kind)), false});
}

bool DesktopNotifier::delivered() const
{
    return m_state == Bus::None
           || (m_state == Bus::Connected && m_capabilitiesKnown && !m_notifyInFlight && !m_pending && !m_closeWanted);
}

void DesktopNotifier::deliver(int timeoutMs)
{
    if (delivered() || m_delivery)
        return;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    m_delivery = &loop;
    loop.exec();
    m_delivery = nullptr;
}

// A warning not yet sent is dropped; one on screen is closed. A refusal
// notice stays.
void DesktopNotifier::withdrawWarning()
{
    if (m_pending && m_pending->warning)
        m_pending.reset();
    m_closeWanted = m_showsWarning;
    flush();
}

void DesktopNotifier::runEnded()
{
    if (m_ended)
        return;
    m_ended = true;
    withdrawWarning();
}

void DesktopNotifier::post(const Notice &notice)
{
    if (m_state == Bus::None || m_ended)
        return;
    // Only the newest notice matters: an older one still waiting is dropped,
    // and one on screen is replaced rather than closed.
    m_pending = notice;
    m_closeWanted = false;
    flush();
}

// Sends what is due, one call at a time: a notice waits for the server's
// capabilities and for the id of the one before it, so that it replaces
// that one instead of piling up beside it.
void DesktopNotifier::flush()
{
    if (!m_capabilitiesKnown || m_notifyInFlight)
        return;
    if (m_pending) {
        const Notice notice = *m_pending;
        m_pending.reset();
        // The reason of a refusal comes from elsewhere: never let it be read as markup.
        const QString body = m_markup ? notice.body.toHtmlEscaped() : notice.body;
        QStringList actions;
        if (notice.warning && m_actions)
            actions << CancelAction << tr("キャンセル");
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tovanel"));
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notice.warning ? 2 : 1)));
        const tovanel::Notification notification{
            .app_name = QStringLiteral("Tovanel"),
            .replaces_id = m_id,
            .app_icon = QStringLiteral("tovanel"),
            .summary = QStringLiteral("Tovanel"),
            .body = body,
            .actions = actions,
            .hints = hints,
            // The warning stays until the run ends; a notice expires as the server likes.
            .expire_timeout = notice.warning ? 0 : -1,
        };
        m_notifyInFlight = true;
        m_showsWarning = notice.warning;
        // Sent in place of the warning: nothing of that is left to take away.
        if (!notice.warning)
            m_closeWanted = false;
        m_bus->notify(notification, [this](uint id) { onNotified(id); });
        return;
    }
    if (m_closeWanted) {
        m_closeWanted = false;
        if (m_id != 0 && m_onScreen) {
            // Nothing waits for the answer. The id stays, for the next
            // notice to replace.
            m_bus->closeNotification(m_id);
            m_onScreen = false;
        }
        m_showsWarning = false;
    }
    if (m_delivery && delivered())
        m_delivery->quit();
}

// No answer in time reads as a server without extras.
void DesktopNotifier::onCapabilities(const QStringList &capabilities)
{
    m_actions = capabilities.contains(QLatin1String("actions"));
    m_markup = capabilities.contains(QLatin1String("body-markup"));
    m_capabilitiesKnown = true;
    flush();
}

void DesktopNotifier::onNotified(uint id)
{
    m_notifyInFlight = false;
    if (id != 0) {
        m_id = id;
        m_onScreen = true;
    }
    flush();
}

void DesktopNotifier::onActionInvoked(uint id, const QString &actionKey)
{
    if (m_ended || !m_showsWarning || !m_onScreen || id == 0 || id != m_id || actionKey != CancelAction)
        return;
    emit cancelRequested();
}

void DesktopNotifier::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    if (id == 0 || id != m_id)
        return;
    m_onScreen = false;
    m_showsWarning = false;
}

} // namespace watcher

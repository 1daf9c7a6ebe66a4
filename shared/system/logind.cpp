/*
 * Ends the session through logind and keeps track of two things it reports: whether a shutdown
 * block has gone, and whether the machine has woken up. A session end runs as a blocking exchange
 * on a worker thread, where the inhibitors are read first and the method is called after. The two
 * watches live in their owner's event loop, connect in the background on first use and keep that
 * connection until they are destroyed. Numbered connection names keep these users of the bus
 * apart. Both watches store what they find until a caller takes it, which clears it.
 */
#include "logind.h"

#include "bus_connect.h"

#include <QAtomicInt>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDeadlineTimer>

#include <thread>
#include <utility>

#include <time.h>
#include <unistd.h>

namespace tovanel::detail {

namespace {

using Refusal = SessionEndResult::Refusal;

const QString Service = QStringLiteral("org.freedesktop.login1");
const QString Path = QStringLiteral("/org/freedesktop/login1");
const QString Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");

QString errorText(const QDBusMessage &reply)
{
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

/// What an error reply means for the user.
Refusal refusalOf(const QString &errorName)
{
    // Names are compared whole, so a longer or shorter error name does not match. A missing
    // service, object or method and a dropped connection all come down to the same thing here: no
    // usable logind.
    static const struct {
        const char *name;
        Refusal refusal;
    } known[] = {
        {"org.freedesktop.login1.BlockedByInhibitorLock", Refusal::Inhibited},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", Refusal::NotPermitted},
        {"org.freedesktop.DBus.Error.AccessDenied", Refusal::NotPermitted},
        {"org.freedesktop.DBus.Error.AuthFailed", Refusal::NotPermitted},
        {"org.freedesktop.login1.OperationInProgress", Refusal::Busy},
        {"org.freedesktop.DBus.Error.ServiceUnknown", Refusal::NoLogind},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", Refusal::NoLogind},
        {"org.freedesktop.DBus.Error.UnknownObject", Refusal::NoLogind},
        {"org.freedesktop.DBus.Error.UnknownMethod", Refusal::NoLogind},
        {"org.freedesktop.DBus.Error.Disconnected", Refusal::NoLogind},
        {"org.freedesktop.DBus.Error.NoReply", Refusal::NoAnswer},
        {"org.freedesktop.DBus.Error.Timeout", Refusal::NoAnswer},
        {"org.freedesktop.DBus.Error.TimedOut", Refusal::NoAnswer},
    };
    for (const auto &entry : known) {
        if (errorName == QLatin1String(entry.name))
            return entry.refusal;
    }
    // The distinction is not lost for an unknown error: requestNow() puts the error's name and
    // message into the reason.
    return Refusal::Other;
}

/// The first block inhibitor on shutdown that another process holds.
struct Inhibitor {
    QString who, why;
    uint pid = 0;
};

// Goes through the whole array but keeps the first match. `what` is a colon-separated list, so
// "shutdown:sleep" matches and "sleep:idle" does not. An entry whose mode is "delay" is passed
// over, since it postpones a shutdown without forbidding it.
std::optional<Inhibitor> blockingInhibitor(const QDBusArgument &list)
{
    std::optional<Inhibitor> found;
    const uint self = uint(::getpid());
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        // The order follows logind's reply structure of four strings and two unsigned numbers. The
        // uid must be read to reach the pid, though nothing uses it.
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        if (!found && mode == QLatin1String("block") && pid != self
            && what.split(QLatin1Char(':')).contains(QLatin1String("shutdown")))
            found = Inhibitor{who, why, pid};
    }
    list.endArray();
    return found;
}

// The return value says whether the reply had the expected form, not whether there is a block. On
// true, an empty `*holder` means nobody else blocks; on false, `*holder` is left as it was.
bool listsBlock(const QDBusMessage &reply, std::optional<Inhibitor> *holder)
{
    if (reply.arguments().size() != 1 || !reply.arguments().constFirst().canConvert<QDBusArgument>())
        return false;
    *holder = blockingInhibitor(reply.arguments().constFirst().value<QDBusArgument>());
    return true;
}

SessionEndResult refused(Refusal refusal, const QString &reason)
{
    SessionEndResult result;
    result.refusal = refusal;
    result.reason = reason;
    return result;
}

// Runs on the worker thread and may block there. `abandoned` is looked at between the blocking
// steps, as a bus call that has begun is not interrupted.
SessionEndResult requestNow(const QString &method, int timeoutMs, const std::atomic_bool &abandoned)
{
    // One deadline covers all the steps. With 3000 ms, if finding the address and listing the
    // inhibitors took 1200 ms, the method call gets the remaining 1800 ms.
    const QDeadlineTimer deadline(timeoutMs);
    // The floor of 1 ms keeps a spent deadline from handing QtDBus a zero, or a negative value,
    // where -1 stands for its own much longer default timeout.
    auto remaining = [&deadline] { return int(qMax<qint64>(1, deadline.remainingTime())); };

    QString why;
    const std::optional<QString> address = answeringBusAddress(systemBusAddress(), timeoutMs, &why);
    // The clock tells the two failures apart: time used up means a silent bus, an earlier failure
    // means there is none to talk to.
    if (!address)
        return refused(deadline.hasExpired() ? Refusal::NoAnswer : Refusal::NoLogind,
                       QStringLiteral("no system bus: ") + why);
    if (abandoned)
        return refused(Refusal::NoAnswer, QStringLiteral("logind did not answer in time"));

    // A connection of our own each time: the address is read now, not when
    // the process first touched the bus, and nothing stays connected after.
    static QAtomicInt serial;
    // connectToBus() returns the existing connection when a name is already in use, so the name
    // has to be new for each request.
    const QString name = QStringLiteral("tovanel-logind-%1").arg(serial.fetchAndAddRelaxed(1));
    SessionEndResult result;
    {
        // The inner block ends the life of `bus` before disconnectFromBus() below: QtDBus closes a
        // connection once no QDBusConnection object refers to it any more.
        QDBusConnection bus = QDBusConnection::connectToBus(*address, name);
        if (!bus.isConnected()) {
            result = refused(Refusal::NoLogind, QStringLiteral("no system bus: ") + bus.lastError().message());
        } else {
            // Listing first lets a refusal name the program that holds the block, which the error
            // of a refused method is not relied on to do.
            const QDBusMessage list = bus.call(
                QDBusMessage::createMethodCall(Service, Path, Manager, QStringLiteral("ListInhibitors")),
                QDBus::Block, remaining());
            std::optional<Inhibitor> holder;
            if (list.type() != QDBusMessage::ReplyMessage) {
                result = refused(refusalOf(list.errorName()), QStringLiteral("ListInhibitors failed: ") + errorText(list));
            } else if (!listsBlock(list, &holder)) {
                result = refused(Refusal::Other, QStringLiteral("ListInhibitors gave an unexpected answer"));
            } else if (holder) {
                result = refused(Refusal::Inhibited, QStringLiteral("shutdown is inhibited by %1 (%2), pid %3")
                                                         .arg(holder->who, holder->why)
                                                         .arg(holder->pid));
                // An inhibitor may give no name for itself; its pid then stands in, as in "pid
                // 812".
                result.inhibitor = holder->who.isEmpty() ? QStringLiteral("pid %1").arg(holder->pid) : holder->who;
            } else if (deadline.hasExpired() || abandoned) {
                // The last check before the method goes out: a caller already told of a refusal
                // should not see the session end after all.
                result = refused(Refusal::NoAnswer, QStringLiteral("logind did not answer in time"));
            } else {
                QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Manager, method);
                call << false; // interactive: nobody is at the keyboard
                const QDBusMessage reply = bus.call(call, QDBus::Block, remaining());
                if (reply.type() == QDBusMessage::ReplyMessage) {
                    // Any ordinary reply counts as acceptance; its content is not read.
                    result.accepted = true;
                } else {
                    result = refused(refusalOf(reply.errorName()), method + QStringLiteral(" refused: ") + errorText(reply));
                }
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return result;
}

} // namespace

// The worker's lambda copies `method` and `timeoutMs`, so it does not lean on this call's
// arguments. With 3000 ms, requestNow() works to 3000 and runWithin() is given 3500.
SessionEndResult requestSessionEnd(const QString &method, int timeoutMs)
{
    // The request's own deadline decides; the margin only covers the hand-over.
    const std::optional<SessionEndResult> result = runWithin<SessionEndResult>(
        timeoutMs + 500, [=](const std::atomic_bool &abandoned) { return requestNow(method, timeoutMs, abandoned); });
    if (!result)
        return refused(Refusal::NoAnswer, QStringLiteral("logind did not answer in time"));
    return *result;
}

// Nothing touches the bus here: the timer is set up but not started, and the first expectLift()
// begins the connection.
LogindWatch::LogindWatch(int pollMs, int timeoutMs, QObject *parent) : QObject(parent), m_timeoutMs(timeoutMs)
{
    static QAtomicInt serial;
    m_connectionName = QStringLiteral("tovanel-logind-watch-%1").arg(serial.fetchAndAddRelaxed(1));
    m_poll.setInterval(pollMs);
    connect(&m_poll, &QTimer::timeout, this, &LogindWatch::look);
}

LogindWatch::~LogindWatch()
{
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

// Starts afresh: a lifting not yet taken is dropped, and the poll interval begins again. If the
// connection is already there, the next look comes with the poll or the change signal, not from
// here.
void LogindWatch::expectLift(bool blockSeen)
{
    m_expecting = true;
    m_blockSeen = blockSeen;
    m_lifted = false;
    m_poll.start();
    // One attempt at a time, and none once connected; onConnected() clears the flag whether or not
    // the attempt succeeded.
    if (!m_bus && !m_connecting) {
        m_connecting = true;
        connectInBackground(systemBusAddress(), m_connectionName, m_timeoutMs, this,
                            [this](std::optional<QDBusConnection> bus, const QString &) { onConnected(bus); });
    }
}

// The connection stays for the next refusal. A look still under way runs to its end, but seen()
// ignores its answer while nothing is expected.
void LogindWatch::forget()
{
    m_expecting = false;
    m_lifted = false;
    m_poll.stop();
}

bool LogindWatch::takeLifted()
{
    const bool lifted = m_lifted;
    m_lifted = false;
    return lifted;
}

void LogindWatch::onConnected(std::optional<QDBusConnection> bus)
{
    m_connecting = false;
    if (!bus)
        return; // a later refusal tries again
    m_bus = bus;
    // Subscribing comes before the look, so that a change after the look's answer still arrives as
    // a signal.
    m_bus->connect(Service, Path, Properties, QStringLiteral("PropertiesChanged"), this,
                   SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // The block may have gone while the connection was being made.
    look();
}

void LogindWatch::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                      const QStringList &invalidated)
{
    // The signal is shared by all interfaces of the object, so those of others are dropped here.
    if (interface != Manager)
        return;
    // A change may carry the new value or merely list the property as invalidated; in the second
    // case it has to be asked for.
    const auto value = changed.constFind(QStringLiteral("BlockInhibited"));
    if (value != changed.constEnd())
        seen(value->toString().split(QLatin1Char(':')).contains(QLatin1String("shutdown")));
    else if (invalidated.contains(QLatin1String("BlockInhibited")))
        look();
}

// `m_lookInFlight` covers the property call and the ListInhibitors call that may follow it, so
// polls faster than logind's answers do not pile up calls.
void LogindWatch::look()
{
    if (!m_bus || m_lookInFlight || !m_expecting)
        return;
    m_lookInFlight = true;
    QDBusMessage get = QDBusMessage::createMethodCall(Service, Path, Properties, QStringLiteral("Get"));
    get << Manager << QStringLiteral("BlockInhibited");
    // As a child of the watch, the watcher is deleted with it, and no answer reaches a watch that
    // is gone.
    auto *call = new QDBusPendingCallWatcher(m_bus->asyncCall(get, m_timeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &LogindWatch::onBlockInhibited);
}

// Any failed Get leads to the list, a timeout as well as a missing property. The flag stays set on
// that path until onInhibitors() clears it.
void LogindWatch::onBlockInhibited(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *call;
    if (reply.isValid()) {
        m_lookInFlight = false;
        m_listening = true;
        seen(reply.value().variant().toString().split(QLatin1Char(':')).contains(QLatin1String("shutdown")));
        return;
    }
    // A logind without the property: its list of inhibitors tells the same.
    auto *list = new QDBusPendingCallWatcher(
        m_bus->asyncCall(QDBusMessage::createMethodCall(Service, Path, Manager, QStringLiteral("ListInhibitors")),
                         m_timeoutMs),
        this);
    connect(list, &QDBusPendingCallWatcher::finished, this, &LogindWatch::onInhibitors);
}

// An error or a malformed reply is no evidence either way: it is not passed to seen(), and the
// next poll asks again.
void LogindWatch::onInhibitors(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    m_lookInFlight = false;
    const QDBusMessage reply = call->reply();
    std::optional<Inhibitor> holder;
    if (reply.type() == QDBusMessage::ReplyMessage && listsBlock(reply, &holder)) {
        m_listening = true;
        seen(holder.has_value());
    }
}

// Takes the reports of the signal and of both kinds of look. Starting without a block seen, the
// reports false, true, true, false give a lifting at the fourth; the first false proves nothing.
void LogindWatch::seen(bool blocked)
{
    if (!m_expecting)
        return;
    // A lifting is a block seen, then none.
    if (blocked || !m_blockSeen) {
        m_blockSeen = m_blockSeen || blocked;
        return;
    }
    // Ending the wait here makes one lifting count once: later reports are ignored until
    // expectLift() is called again.
    m_expecting = false;
    m_lifted = true;
    m_poll.stop();
}

qint64 sleptSinceBootMs()
{
    timespec monotonic{}, boot{};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    // The nanosecond part may be negative and still adds up: boot 500.1 s and monotonic 440.9 s
    // give 60 * 1000 - 800 = 59200 ms.
    return (qint64(boot.tv_sec) - qint64(monotonic.tv_sec)) * 1000 + (boot.tv_nsec - monotonic.tv_nsec) / 1000000;
}

SleepWatch::SleepWatch(std::function<qint64()> slept, int timeoutMs, int retryMs, QObject *parent)
    : QObject(parent), m_slept(std::move(slept)), m_timeoutMs(timeoutMs), m_retryMs(retryMs)
{
    static QAtomicInt serial;
    m_connectionName = QStringLiteral("tovanel-logind-sleep-%1").arg(serial.fetchAndAddRelaxed(1));
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &SleepWatch::connectToBus);
}

SleepWatch::~SleepWatch()
{
    // `m_signal` and `m_subscribed` are set together, so the second is valid whenever the first
    // is. While the worker runs it may still use the receiver, which is therefore left alone.
    if (m_signal && *m_subscribed)
        delete m_signal;
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

// Merges both sources into at most one wake-up per call. The clock's growth supplies the length of
// the sleep whichever source told of it; a wake-up heard from logind without enough growth keeps a
// length of 0.
std::optional<WakeUp> SleepWatch::take()
{
    const qint64 slept = m_slept();
    // Time slept before the first call becomes the baseline and is not reported.
    if (!m_started) {
        m_started = true;
        m_lastSlept = slept;
        connectToBus();
        return std::nullopt;
    }
    // The baseline moves at each call, so small growths do not add up: 600 ms and then 600 ms stay
    // below MinSleepMs both times, while 4000 to 64000 gives a sleep of 60000 ms.
    const qint64 grown = slept - std::exchange(m_lastSlept, slept);
    std::optional<WakeUp> wake = std::exchange(m_heard, std::nullopt);
    if (grown >= MinSleepMs) {
        if (!wake)
            wake = WakeUp{WakeUp::Source::Clock, 0};
        wake->sleptMs = grown;
    }
    // Lets onPrepareForSleep() recognise a signal for a wake-up already told.
    if (wake)
        m_toldSinceSleep = true;
    return wake;
}

// Reached from the first take() and from the retry timer. Once `m_bus` is set it does nothing,
// which also means subscribe() runs once.
void SleepWatch::connectToBus()
{
    if (m_bus || m_connecting)
        return;
    m_connecting = true;
    connectInBackground(systemBusAddress(), m_connectionName, m_timeoutMs, this,
                        [this](std::optional<QDBusConnection> bus, const QString &) { onConnected(bus); });
}

void SleepWatch::onConnected(std::optional<QDBusConnection> bus)
{
    m_connecting = false;
    if (!bus) {
        // No system bus yet, or a silent one: the clocks tell meanwhile.
        m_retry.start(m_retryMs);
        return;
    }
    m_bus = bus;
    subscribe();
}

void SleepWatch::subscribe()
{
    // QDBusConnection::connect() waits for QtDBus's own thread, which a
    // wedged bus elsewhere in the process may hold: a worker waits for it,
    // never this thread. The receiver outlives a worker that never ends.
    m_signal = new SleepSignal;
    // With the watch as receiver, this link ends when the watch is destroyed, even if the
    // SleepSignal lives on.
    connect(m_signal, &SleepSignal::prepareForSleep, this, &SleepWatch::onPrepareForSleep);
    // Both flags are shared, as the worker and the watch may end in either order.
    auto listening = std::make_shared<std::atomic_bool>(false);
    m_subscribed = std::make_shared<std::atomic_bool>(false);
    // The worker gets copies and no pointer to the watch. It stores `listening` before `done`, so
    // whoever sees `done` set reads the final value of `listening`.
    std::thread([bus = *m_bus, receiver = m_signal, listening, done = m_subscribed, timeoutMs = m_timeoutMs]() mutable {
        bus.connect(Service, Path, Manager, QStringLiteral("PrepareForSleep"), receiver, SLOT(relay(bool)));
        // The bus handles a connection's messages in order: once it has
        // answered a call made after the subscription, the subscription holds.
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                           QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
            QDBus::Block, timeoutMs);
        *listening = reply.type() == QDBusMessage::ReplyMessage;
        *done = true;
    }).detach();
    // The worker cannot call back into a watch that may be gone, so the watch asks for the result;
    // the timer is its child and goes with it.
    auto *poll = new QTimer(this);
    poll->setInterval(20);
    connect(poll, &QTimer::timeout, this, [this, poll, listening] {
        if (!*m_subscribed)
            return;
        poll->stop();
        poll->deleteLater();
        m_listening = *listening;
    });
    poll->start();
}

// logind sends true before the sleep and false after it. True opens a new round; false leaves a
// wake-up for the next take(), unless the clocks already reported one in this round.
void SleepWatch::onPrepareForSleep(bool start)
{
    if (start) {
        m_toldSinceSleep = false;
        return;
    }
    // The clocks may have told of this wake-up on a tick before the signal came.
    if (!m_toldSinceSleep)
        m_heard = WakeUp{WakeUp::Source::Logind, 0};
}

} // namespace tovanel::detail

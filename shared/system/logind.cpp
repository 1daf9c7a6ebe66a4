#include "logind.h"

#include <QAtomicInt>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>

#include <unistd.h>

namespace tovanel::detail {

namespace {

const QString Service = QStringLiteral("org.freedesktop.login1");
const QString Path = QStringLiteral("/org/freedesktop/login1");
const QString Manager = QStringLiteral("org.freedesktop.login1.Manager");

QString errorText(const QDBusMessage &reply)
{
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

/// The first block inhibitor on shutdown that another process holds, as
/// "who (why), pid N"; empty when there is none.
QString blockingInhibitor(const QDBusArgument &list)
{
    QString found;
    const uint self = uint(::getpid());
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        if (found.isEmpty() && mode == QLatin1String("block") && pid != self
            && what.split(QLatin1Char(':')).contains(QLatin1String("shutdown")))
            found = QStringLiteral("%1 (%2), pid %3").arg(who, why).arg(pid);
    }
    list.endArray();
    return found;
}

} // namespace

SessionEndResult requestSessionEnd(const QString &method, int timeoutMs)
{
    // A connection of our own each time: the address is read now, not when
    // the process first touched the bus, and nothing stays connected after.
    static QAtomicInt serial;
    const QString name = QStringLiteral("tovanel-logind-%1").arg(serial.fetchAndAddRelaxed(1));
    QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    if (address.isEmpty())
        address = QStringLiteral("unix:path=/run/dbus/system_bus_socket");

    SessionEndResult result;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        const QDeadlineTimer deadline(timeoutMs);
        auto remaining = [&deadline] { return int(qMax<qint64>(1, deadline.remainingTime())); };
        if (!bus.isConnected()) {
            result.reason = QStringLiteral("no system bus: ") + bus.lastError().message();
        } else {
            const QDBusMessage list = bus.call(
                QDBusMessage::createMethodCall(Service, Path, Manager, QStringLiteral("ListInhibitors")),
                QDBus::Block, remaining());
            if (list.type() != QDBusMessage::ReplyMessage) {
                result.reason = QStringLiteral("ListInhibitors failed: ") + errorText(list);
            } else if (list.arguments().size() != 1
                       || !list.arguments().constFirst().canConvert<QDBusArgument>()) {
                result.reason = QStringLiteral("ListInhibitors gave an unexpected answer");
            } else if (const QString holder =
                           blockingInhibitor(list.arguments().constFirst().value<QDBusArgument>());
                       !holder.isEmpty()) {
                result.reason = QStringLiteral("shutdown is inhibited by ") + holder;
            } else if (deadline.hasExpired()) {
                result.reason = QStringLiteral("logind did not answer in time");
            } else {
                QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Manager, method);
                call << false; // interactive: nobody is at the keyboard
                const QDBusMessage reply = bus.call(call, QDBus::Block, remaining());
                if (reply.type() == QDBusMessage::ReplyMessage)
                    result.accepted = true;
                else
                    result.reason = method + QStringLiteral(" refused: ") + errorText(reply);
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return result;
}

} // namespace tovanel::detail

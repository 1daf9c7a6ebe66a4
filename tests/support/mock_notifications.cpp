/*
 * Runs a mocked notification server on a private session bus and steers it through the mock's
 * control interface. start() brings up the bus and then the template, while startBusOnly() stops
 * after the first step. Afterwards hangNotify() and invokeAction() send commands through
 * callMock(), and calls() reads the log back.
 */
#include "mock_notifications.h"

#include <QDeadlineTimer>
#include <QJsonObject>

namespace testsupport {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

MockNotifications::MockNotifications()
    : m_bus(PrivateBus::Kind::Session, QStringLiteral("tovanel-mock-notifications-%1").arg(quintptr(this)))
{
}

MockNotifications::~MockNotifications()
{
    stop();
}

bool MockNotifications::startBusOnly(int timeoutMs)
{
    return m_bus.start(timeoutMs, &m_error);
}

bool MockNotifications::start(const QStringList &capabilities, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    if (!m_bus.start(timeoutMs, &m_error))
        return false;
    // The template takes its capabilities as one string, so {"actions", "body"} is passed as
    // "actions body".
    const QJsonObject parameters{{QStringLiteral("capabilities"), capabilities.join(QLatin1Char(' '))}};
    if (!m_bus.startMock(QStringLiteral("notification_daemon"), Service, parameters, int(deadline.remainingTime()),
                         &m_error)) {
        // Takes down the bus that did start; m_error keeps the reason from startMock().
        stop();
        return false;
    }
    return true;
}

void MockNotifications::stop()
{
    m_bus.stop();
}

bool MockNotifications::callMock(const QString &method, const QVariantList &args)
{
    return m_bus.callMock(Service, Path, method, args, &m_error);
}

QList<MockNotifications::Call> MockNotifications::calls() const
{
    return m_bus.mockCalls(Service, Path);
}

QList<MockNotifications::Call> MockNotifications::calls(const QString &method) const
{
    QList<Call> result;
    for (const Call &call : calls()) {
        if (call.method == method)
            result << call;
    }
    return result;
}

bool MockNotifications::hangNotify(int seconds, const QString &markerPath)
{
    QString code = QStringLiteral("time.sleep(%1)").arg(seconds);
    // The marker line goes in front of the sleep, so the file exists as soon as a Notify has
    // arrived. A test can wait for it while the stalled server cannot answer GetCalls.
    if (!markerPath.isEmpty())
        code.prepend(QStringLiteral("open(%1, 'w').close()\n").arg(pythonString(markerPath)));
    return callMock(QStringLiteral("AddMethod"),
                    {Service, QStringLiteral("Notify"), QStringLiteral("susssasa{sv}i"), QStringLiteral("u"), code});
}

bool MockNotifications::invokeAction(uint id, const QString &key)
{
    // fromValue() keeps the id unsigned, as the "u" in the signature "us" wants. The list is then
    // wrapped in one QVariant, so it travels as the single fourth argument of EmitSignal.
    const QVariantList signalArgs{QVariant::fromValue(id), key};
    return callMock(QStringLiteral("EmitSignal"),
                    {Service, QStringLiteral("ActionInvoked"), QStringLiteral("us"), QVariant(signalArgs)});
}

} // namespace testsupport

#include "mock_a11y_bus.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QJsonObject>

namespace testsupport {

MockA11yBus::MockA11yBus()
    : m_bus(PrivateBus::Kind::Session, QStringLiteral("tovanel-mock-a11y-%1").arg(quintptr(this)))
{
}

bool MockA11yBus::start(const QString &a11yAddress, double stallSeconds, int timeoutMs)
{
    const QString templatePath = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/mock_a11y_bus.py");
    return m_bus.start(timeoutMs, &m_error)
        && m_bus.startMock(templatePath, QStringLiteral("org.a11y.Bus"),
                           QJsonObject{{QStringLiteral("address"), a11yAddress},
                                       {QStringLiteral("stall"), stallSeconds}},
                           timeoutMs, &m_error);
}

bool MockA11yBus::stallNow()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
        QStringLiteral("GetAddress"));
    if (!m_bus.connection().send(call)) {
        m_error = QStringLiteral("cannot call GetAddress");
        return false;
    }
    return true;
}

} // namespace testsupport

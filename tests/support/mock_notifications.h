#pragma once

#include "private_bus.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace testsupport {

/// A private session bus, optionally with python3-dbusmock's
/// notification_daemon template on it as the desktop's notification server.
///
///     testsupport::MockNotifications server;
///     QVERIFY2(server.start({"actions", "body"}), qPrintable(server.errorString()));
///     env.insert("DBUS_SESSION_BUS_ADDRESS", server.busAddress());
///     ... QTRY_COMPARE(server.calls("Notify").size(), 1);
///
/// Unlike MockLogind it changes nothing of this process's environment: hand
/// busAddress() to the code under test. The bus has no service directories,
/// so nothing on this machine is ever activated on it.
class MockNotifications {
public:
    using Call = MockCall;

    MockNotifications();
    ~MockNotifications();
    MockNotifications(const MockNotifications &) = delete;
    MockNotifications &operator=(const MockNotifications &) = delete;

    /// Starts the bus and the server with these capabilities, and waits
    /// until org.freedesktop.Notifications is on the bus.
    bool start(const QStringList &capabilities, int timeoutMs = 30000);
    /// Starts the bus alone: a session with no notification server.
    bool startBusOnly(int timeoutMs = 30000);
    void stop();

    const QString &errorString() const { return m_error; }
    const QString &busAddress() const { return m_bus.address(); }
    /// The name of this fixture's own connection to the bus.
    const QString &connectionName() const { return m_bus.connectionName(); }

    /// Every call the server logged, or those of one method.
    QList<Call> calls() const;
    QList<Call> calls(const QString &method) const;

    /// Makes Notify stall for `seconds` without answering (the server
    /// answers nothing else meanwhile, GetCalls included). A Notify that came
    /// writes `markerPath` first, when one is given.
    bool hangNotify(int seconds, const QString &markerPath = QString());
    /// Emits ActionInvoked(id, key) from the server, as a click does.
    bool invokeAction(uint id, const QString &key);

private:
    bool callMock(const QString &method, const QVariantList &args);

    PrivateBus m_bus;
    QString m_error;
};

} // namespace testsupport

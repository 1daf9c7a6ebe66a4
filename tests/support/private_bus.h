#pragma once

#include <QDBusConnection>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

namespace testsupport {

/// One method call that a python3-dbusmock object recorded.
struct MockCall {
    QString method;
    QVariantList args;
};

/// A dbus-daemon of the test's own, as a system or a session bus, with at
/// most one python3-dbusmock template on it. The bus has no service
/// directories, so nothing on this machine is ever activated on it, and it
/// lets anyone own and call anything: only the test is on it. The fixtures
/// built on it (MockLogind, MockNotifications) add what their service needs.
///
/// The destructor stops the mock and the bus, by pid.
class PrivateBus {
public:
    enum class Kind { System, Session };

    explicit PrivateBus(Kind kind, const QString &connectionName);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    /// Starts the bus and connects to it under connectionName(). False, with
    /// the reason in `error`, on failure.
    bool start(int timeoutMs, QString *error);
    /// Starts python3-dbusmock's `templateName` (with `parameters`, when
    /// there are any) on the bus and waits until it owns `service`.
    bool startMock(const QString &templateName, const QString &service, const QJsonObject &parameters,
                   int timeoutMs, QString *error);
    /// Stops the mock and the bus; also done by the destructor.
    void stop();

    /// Empty while the bus is not running.
    const QString &address() const { return m_address; }
    QString dirPath() const { return m_dir.path(); }
    bool dirIsValid() const { return m_dir.isValid(); }
    qint64 busPid() const { return m_bus.processId(); }
    qint64 mockPid() const { return m_mock.processId(); }
    const QString &connectionName() const { return m_connectionName; }
    QDBusConnection connection() const { return QDBusConnection(m_connectionName); }

    /// Calls `method` of the mock's org.freedesktop.DBus.Mock interface on
    /// the object `path` of `service`; false with the D-Bus error in `error`.
    bool callMock(const QString &service, const QString &path, const QString &method, const QVariantList &args,
                  QString *error) const;
    /// Every call the mock object logged (its GetCalls), in order.
    QList<MockCall> mockCalls(const QString &service, const QString &path) const;

private:
    Kind m_kind;
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_mock;
    QString m_address;
    QString m_connectionName;
};

/// `text` as a Python string literal, for the code a mock method runs.
QString pythonString(QString text);

} // namespace testsupport

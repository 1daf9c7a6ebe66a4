#include "mock_notifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>

namespace testsupport {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// A session bus for the test alone: no service directories, so no real
// notification server can be activated on it.
const char BusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGCONT);
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

MockNotifications::MockNotifications()
{
    m_connectionName = QStringLiteral("tovanel-mock-notifications-%1").arg(quintptr(this));
}

MockNotifications::~MockNotifications()
{
    stop();
}

bool MockNotifications::startBus(int timeoutMs)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory: ") + m_dir.errorString();
        return false;
    }
    const QString configPath = m_dir.filePath(QStringLiteral("session.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)
        || config.write(QString::fromLatin1(BusConfig).arg(m_dir.filePath(QStringLiteral("bus"))).toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write ") + configPath;
        return false;
    }
    config.close();

    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                 QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
        return false;
    }
    QByteArray out;
    const QDeadlineTimer deadline(timeoutMs);
    while (!out.contains('\n')) {
        if (m_bus.state() != QProcess::Running || deadline.hasExpired()) {
            m_error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromLocal8Bit(m_bus.readAllStandardError());
            stop();
            return false;
        }
        m_bus.waitForReadyRead(100);
        out += m_bus.readAllStandardOutput();
    }
    m_address = QString::fromLatin1(out.left(out.indexOf('\n')).trimmed());
    const QDBusConnection connection = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!connection.isConnected()) {
        m_error = QStringLiteral("cannot connect to the private bus: ") + connection.lastError().message();
        stop();
        return false;
    }
    return true;
}

bool MockNotifications::startBusOnly(int timeoutMs)
{
    return startBus(timeoutMs);
}

bool MockNotifications::start(const QStringList &capabilities, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    if (!startBus(timeoutMs))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_mock.setProcessEnvironment(env);
    const QJsonObject parameters{{QStringLiteral("capabilities"), capabilities.join(QLatin1Char(' '))}};
    m_mock.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                  QStringLiteral("--template"), QStringLiteral("notification_daemon"), QStringLiteral("-p"),
                  QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
    if (!m_mock.waitForStarted(int(deadline.remainingTime()))) {
        m_error = QStringLiteral("dbusmock did not start: ") + m_mock.errorString();
        stop();
        return false;
    }
    const QDBusConnection connection(m_connectionName);
    for (;;) {
        const QDBusReply<bool> owned = connection.interface()->isServiceRegistered(Service);
        if (owned.isValid() && owned.value())
            return true;
        if (m_mock.state() != QProcess::Running || deadline.hasExpired()) {
            m_error = QStringLiteral("the notification mock did not appear on the bus: ")
                + QString::fromLocal8Bit(m_mock.readAllStandardError());
            stop();
            return false;
        }
        m_mock.waitForFinished(20);
    }
}

void MockNotifications::stop()
{
    if (!m_address.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    stopProcess(m_mock);
    stopProcess(m_bus);
    m_address.clear();
}

bool MockNotifications::callMock(const QString &method, const QVariantList &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, MockInterface, method);
    call.setArguments(args);
    const QDBusMessage reply = QDBusConnection(m_connectionName).call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return false;
    }
    return true;
}

QList<MockNotifications::Call> MockNotifications::calls() const
{
    QList<Call> result;
    const QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, MockInterface, QStringLiteral("GetCalls"));
    const QDBusMessage reply = QDBusConnection(m_connectionName).call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qWarning("MockNotifications: GetCalls failed: %s", qPrintable(reply.errorMessage()));
        return result;
    }
    // a(tsav): timestamp, method name, arguments
    const QDBusArgument array = reply.arguments().constFirst().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        Call entry;
        quint64 timestamp = 0;
        array.beginStructure();
        array >> timestamp >> entry.method;
        array.beginArray();
        while (!array.atEnd()) {
            QDBusVariant value;
            array >> value;
            entry.args << value.variant();
        }
        array.endArray();
        array.endStructure();
        result << entry;
    }
    array.endArray();
    return result;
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
    if (!markerPath.isEmpty()) {
        QString quoted = markerPath;
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
        code.prepend(QStringLiteral("open('%1', 'w').close()\n").arg(quoted));
    }
    return callMock(QStringLiteral("AddMethod"),
                    {Service, QStringLiteral("Notify"), QStringLiteral("susssasa{sv}i"), QStringLiteral("u"), code});
}

bool MockNotifications::invokeAction(uint id, const QString &key)
{
    const QVariantList signalArgs{QVariant::fromValue(id), key};
    return callMock(QStringLiteral("EmitSignal"),
                    {Service, QStringLiteral("ActionInvoked"), QStringLiteral("us"), QVariant(signalArgs)});
}

} // namespace testsupport

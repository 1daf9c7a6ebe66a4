#include "mock_logind.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>

#include <csignal>

namespace testsupport {

namespace {

const QString LogindService = QStringLiteral("org.freedesktop.login1");
const QString LogindPath = QStringLiteral("/org/freedesktop/login1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// A system bus that lets anyone own and call anything: only the test is on it.
const char BusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

QString pythonString(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\''), QLatin1String("\\'"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // A hung mock may have been stopped; it must run again to see SIGTERM.
    ::kill(pid_t(process.processId()), SIGCONT);
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

MockLogind::MockLogind()
{
    m_bus.setProcessChannelMode(QProcess::SeparateChannels);
    m_mock.setProcessChannelMode(QProcess::SeparateChannels);
    m_connectionName = QStringLiteral("tovanel-mock-logind-%1").arg(quintptr(this));
}

MockLogind::~MockLogind()
{
    stop();
}

bool MockLogind::startBus(int timeoutMs)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory: ") + m_dir.errorString();
        return false;
    }
    const QString socket = m_dir.filePath(QStringLiteral("system_bus_socket"));
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)
        || config.write(QString::fromLatin1(BusConfig).arg(socket).toUtf8()) < 0) {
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
    // The address is printed once the daemon listens.
    QByteArray out;
    const QDeadlineTimer deadline(timeoutMs);
    while (!out.contains('\n')) {
        if (m_bus.state() != QProcess::Running || deadline.hasExpired()) {
            m_error = QStringLiteral("dbus-daemon gave no address: ")
                + QString::fromLocal8Bit(m_bus.readAllStandardError());
            stop();
            return false;
        }
        m_bus.waitForReadyRead(100);
        out += m_bus.readAllStandardOutput();
    }
    m_address = QString::fromLatin1(out.left(out.indexOf('\n')).trimmed());

    m_hadPreviousAddress = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
    m_previousAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toLatin1());
    m_addressSet = true;

    const QDBusConnection connection = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!connection.isConnected()) {
        m_error = QStringLiteral("cannot connect to the private bus: ") + connection.lastError().message();
        stop();
        return false;
    }
    return true;
}

bool MockLogind::startBusOnly(int timeoutMs)
{
    return startBus(timeoutMs);
}

bool MockLogind::start(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    if (!startBus(timeoutMs))
        return false;
    m_mock.setProcessEnvironment(environment());
    m_mock.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                  QStringLiteral("--template"), QStringLiteral("logind")});
    if (!m_mock.waitForStarted(int(deadline.remainingTime()))) {
        m_error = QStringLiteral("dbusmock did not start: ") + m_mock.errorString();
        stop();
        return false;
    }
    if (!waitForLogind(int(deadline.remainingTime()))) {
        stop();
        return false;
    }
    return true;
}

bool MockLogind::waitForLogind(int timeoutMs)
{
    const QDBusConnection connection(m_connectionName);
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QDBusReply<bool> owned = connection.interface()->isServiceRegistered(LogindService);
        if (owned.isValid() && owned.value())
            return true;
        if (m_mock.state() != QProcess::Running || deadline.hasExpired()) {
            m_error = QStringLiteral("the logind mock did not appear on the bus: ")
                + QString::fromLocal8Bit(m_mock.readAllStandardError());
            return false;
        }
        // Returns early when the mock dies.
        m_mock.waitForFinished(20);
    }
}

void MockLogind::stop()
{
    m_inhibitors.clear();
    if (!m_address.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    stopProcess(m_mock);
    stopProcess(m_bus);
    if (m_addressSet) {
        if (m_hadPreviousAddress)
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_previousAddress);
        else
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_addressSet = false;
    }
    m_address.clear();
}

QProcessEnvironment MockLogind::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    return base;
}

bool MockLogind::systemBusIsPrivate(QString *why) const
{
    auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (!qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS"))
        return fail(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS is not set"));
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    if (m_address.isEmpty() || !m_dir.isValid())
        return fail(QStringLiteral("the mock logind is not running; the system bus is ") + address);
    // One address only (no fall-back list), and a socket inside our own directory.
    const QString prefix = QStringLiteral("unix:path=") + m_dir.path() + QLatin1Char('/');
    if (address != m_address || !address.startsWith(prefix) || address.contains(QLatin1Char(';')))
        return fail(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS points outside the test's bus: ") + address);
    return true;
}

bool MockLogind::callMock(const QString &method, const QVariantList &args, QString *error) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(LogindService, LogindPath, MockInterface, method);
    call.setArguments(args);
    const QDBusMessage reply = QDBusConnection(m_connectionName).call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error)
            *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return false;
    }
    return true;
}

QList<MockLogind::Call> MockLogind::calls() const
{
    QList<Call> result;
    const QDBusMessage call = QDBusMessage::createMethodCall(LogindService, LogindPath, MockInterface,
                                                             QStringLiteral("GetCalls"));
    const QDBusMessage reply = QDBusConnection(m_connectionName).call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qWarning("MockLogind: GetCalls failed: %s", qPrintable(reply.errorMessage()));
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

QList<bool> MockLogind::boolArgs(const QString &method) const
{
    QList<bool> result;
    for (const Call &call : calls()) {
        if (call.method == method)
            result << (call.args.size() == 1 && call.args.constFirst().toBool());
    }
    return result;
}

bool MockLogind::clearCalls()
{
    return callMock(QStringLiteral("ClearCalls"), {}, &m_error);
}

bool MockLogind::refuse(const QString &method, const QString &errorName, const QString &message)
{
    const QString code = QStringLiteral("raise dbus.exceptions.DBusException(%1, name=%2)")
                             .arg(pythonString(message), pythonString(errorName));
    return callMock(QStringLiteral("AddMethod"),
                    {ManagerInterface, method, QStringLiteral("b"), QString(), code}, &m_error);
}

bool MockLogind::hang(const QString &method, int seconds)
{
    const QString code = QStringLiteral("time.sleep(%1)").arg(seconds);
    return callMock(QStringLiteral("AddMethod"),
                    {ManagerInterface, method, QStringLiteral("b"), QString(), code}, &m_error);
}

bool MockLogind::addInhibitor(const QString &what, const QString &mode)
{
    QDBusMessage call = QDBusMessage::createMethodCall(LogindService, LogindPath, ManagerInterface,
                                                       QStringLiteral("Inhibit"));
    call.setArguments({what, QStringLiteral("tovanel-test"), QStringLiteral("held by the test"), mode});
    const QDBusMessage reply = QDBusConnection(m_connectionName).call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        m_error = QStringLiteral("Inhibit failed: ") + reply.errorMessage();
        return false;
    }
    // The inhibitor lasts as long as its file descriptor stays open.
    m_inhibitors << reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    return true;
}

} // namespace testsupport

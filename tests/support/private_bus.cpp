/*
 * Runs a dbus-daemon and a python3-dbusmock process as children and talks to the mock over a named
 * Qt connection. start() writes the configuration, launches the daemon, reads its address from
 * standard output and connects. startMock() needs that address and connection, as do callMock()
 * and mockCalls(), which look the connection up by name. stop() takes things down in reverse
 * order.
 */
#include "private_bus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

#include <csignal>

namespace testsupport {

namespace {

// start() fills %1 with the bus type and %2 with the socket path. The wide-open policy is stated
// in full because a bus of type system otherwise refuses name ownership and method calls by
// default.
const char BusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>%1</type>
  <listen>unix:path=%2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";

// Asks politely first and kills after five seconds, then waits again so that the child is reaped
// before its QProcess goes away.
void stopProcess(QProcess &process)
{
    // This check also protects the kill() below: processId() is 0 for a process that is not
    // running, and kill(0, ...) would signal the caller's whole process group.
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

QString pythonString(QString text)
{
    // Backslashes must be doubled first, or the ones added by the next two steps would be doubled
    // as well. The text it's becomes 'it\'s', and a line break becomes the two characters \n, so
    // the literal stays on one line.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\''), QLatin1String("\\'"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

PrivateBus::PrivateBus(Kind kind, const QString &connectionName) : m_kind(kind), m_connectionName(connectionName)
{
    // Separate channels keep warnings on standard error out of the address parsed from standard
    // output, and leave them available for the error messages.
    m_bus.setProcessChannelMode(QProcess::SeparateChannels);
    m_mock.setProcessChannelMode(QProcess::SeparateChannels);
}

PrivateBus::~PrivateBus()
{
    stop();
}

bool PrivateBus::start(int timeoutMs, QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary directory: ") + m_dir.errorString();
        return false;
    }
    const bool system = m_kind == Kind::System;
    const QString socket = m_dir.filePath(system ? QStringLiteral("system_bus_socket") : QStringLiteral("bus"));
    const QString configPath = m_dir.filePath(system ? QStringLiteral("bus.conf") : QStringLiteral("session.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)
        || config.write(QString::fromLatin1(BusConfig)
                            .arg(system ? QStringLiteral("system") : QStringLiteral("session"), socket)
                            .toUtf8())
            < 0) {
        *error = QStringLiteral("cannot write ") + configPath;
        return false;
    }
    config.close();

    // With --nofork the daemon stays the direct child, so its pid, state and output remain visible
    // to QProcess. The 1 in --print-address is the descriptor of standard output.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                 QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(timeoutMs)) {
        *error = QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
        return false;
    }
    // The address is printed once the daemon listens.
    QByteArray out;
    const QDeadlineTimer deadline(timeoutMs);
    // Output may arrive in pieces, so it is gathered until a full line is there. The short wait
    // inside the loop lets a dead daemon or an expired deadline be noticed soon.
    while (!out.contains('\n')) {
        if (m_bus.state() != QProcess::Running || deadline.hasExpired()) {
            *error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromLocal8Bit(m_bus.readAllStandardError());
            stop();
            return false;
        }
        m_bus.waitForReadyRead(100);
        out += m_bus.readAllStandardOutput();
    }
    m_address = QString::fromLatin1(out.left(out.indexOf('\n')).trimmed());

    // connectToBus() registers the connection under m_connectionName, and connection() fetches it
    // from there later. The local object is just a handle, so its going out of scope does not
    // close anything.
    const QDBusConnection connection = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!connection.isConnected()) {
        *error = QStringLiteral("cannot connect to the private bus: ") + connection.lastError().message();
        // m_address is already set here, so stop() also removes the failed connection from Qt's
        // table and the name can be used again.
        stop();
        return false;
    }
    return true;
}

bool PrivateBus::startMock(const QString &templateName, const QString &service, const QJsonObject &parameters,
                           int timeoutMs, QString *error)
{
    const bool system = m_kind == Kind::System;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(system ? QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS") : QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               m_address);
    // The system mock has no use for a session bus; "disabled:" keeps it from reaching the
    // desktop's own one through the inherited environment.
    if (system)
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    m_mock.setProcessEnvironment(env);
    QStringList args{QStringLiteral("-m"), QStringLiteral("dbusmock"),
                     system ? QStringLiteral("--system") : QStringLiteral("--session"), QStringLiteral("--template"),
                     templateName};
    if (!parameters.isEmpty())
        args << QStringLiteral("-p") << QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact));
    // One deadline covers both launching Python and waiting for the name, since a started
    // interpreter has not yet claimed the service.
    const QDeadlineTimer deadline(timeoutMs);
    m_mock.start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_mock.waitForStarted(int(deadline.remainingTime()))) {
        *error = QStringLiteral("dbusmock did not start: ") + m_mock.errorString();
        return false;
    }
    const QDBusConnection bus = connection();
    // The name is looked up before the failure test, so a service that appears just as time runs
    // out still counts as success. On failure the process is left to the caller: both fixtures
    // call stop() then.
    for (;;) {
        const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(service);
        if (owned.isValid() && owned.value())
            return true;
        if (m_mock.state() != QProcess::Running || deadline.hasExpired()) {
            *error = QStringLiteral("the %1 mock did not appear on the bus: ").arg(templateName)
                + QString::fromLocal8Bit(m_mock.readAllStandardError());
            return false;
        }
        // Returns early when the mock dies.
        m_mock.waitForFinished(20);
    }
}

void PrivateBus::stop()
{
    // The connection exists only once an address was read. It is closed before the daemon ends, so
    // Qt does not see the bus vanish under it, and the mock goes before the bus it is connected
    // to.
    if (!m_address.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    stopProcess(m_mock);
    stopProcess(m_bus);
    // Marks the bus as not running, which also makes a second stop() skip the disconnect. The
    // temporary directory stays until destruction.
    m_address.clear();
}

bool PrivateBus::callMock(const QString &service, const QString &path, const QString &method,
                          const QVariantList &args, QString *error) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Mock"), method);
    call.setArguments(args);
    // Blocks for at most ten seconds. A mock stalled in a sleeping method cannot answer, and the
    // timeout then comes back as an error message like any other.
    const QDBusMessage reply = connection().call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error)
            *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return false;
    }
    return true;
}

QList<MockCall> PrivateBus::mockCalls(const QString &service, const QString &path) const
{
    QList<MockCall> result;
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                             QStringLiteral("GetCalls"));
    const QDBusMessage reply = connection().call(call, QDBus::Block, 10000);
    // A failed query returns an empty list, the same as a mock that was never called; the warning
    // in the test output tells them apart.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qWarning("GetCalls of %s failed: %s", qPrintable(service), qPrintable(reply.errorMessage()));
        return result;
    }
    // a(tsav): timestamp, method name, arguments
    const QDBusArgument array = reply.arguments().constFirst().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        MockCall entry;
        // The timestamp is not kept, but it must be read: QDBusArgument is a cursor, and the
        // method name comes after it.
        quint64 timestamp = 0;
        array.beginStructure();
        array >> timestamp >> entry.method;
        array.beginArray();
        // Inside the structure atEnd() refers to the innermost open array, so this loop ends with
        // the arguments of one call and the outer one with the calls.
        while (!array.atEnd()) {
            QDBusVariant value;
            array >> value;
            // Each argument arrives wrapped as a D-Bus variant; unwrapping it lets callers use
            // toBool() or toString() directly.
            entry.args << value.variant();
        }
        array.endArray();
        array.endStructure();
        result << entry;
    }
    array.endArray();
    return result;
}

} // namespace testsupport

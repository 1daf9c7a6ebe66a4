/*
 * Runs a private system bus with a mock logind on it and redirects this process's
 * DBUS_SYSTEM_BUS_ADDRESS to it until stop() restores the old value. Control of the mock goes over
 * D-Bus: most helpers send a request through callMock(), and those that change a method's
 * behaviour upload Python code for the mock to run. Inhibitors are held as open file descriptors,
 * with a parallel list of what the block ones cover, from which the BlockInhibited property is
 * rebuilt. A start has to succeed before the other calls are of use, and failures leave their
 * reason in m_error, which stop() does not clear.
 */
#include "mock_logind.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>

namespace testsupport {

namespace {

const QString LogindService = QStringLiteral("org.freedesktop.login1");
const QString LogindPath = QStringLiteral("/org/freedesktop/login1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

// The object's address goes into the connection name, so two fixtures alive at once do not share a
// Qt D-Bus connection.
MockLogind::MockLogind()
    : m_bus(PrivateBus::Kind::System, QStringLiteral("tovanel-mock-logind-%1").arg(quintptr(this)))
{
}

MockLogind::~MockLogind()
{
    // Destroying m_bus alone would not restore the environment variable.
    stop();
}

bool MockLogind::startBus(int timeoutMs)
{
    if (!m_bus.start(timeoutMs, &m_error))
        return false;
    m_address = m_bus.address();
    // qgetenv() gives an empty array both for an unset and for an empty variable, so whether it
    // was set is kept separately.
    m_hadPreviousAddress = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
    m_previousAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toLatin1());
    m_addressSet = true;
    return true;
}

bool MockLogind::startBusOnly(int timeoutMs)
{
    return startBus(timeoutMs);
}

bool MockLogind::start(int timeoutMs)
{
    // One time budget covers both steps: if the bus takes 2000 of 30000 ms, the mock gets the
    // remaining 28000.
    const QDeadlineTimer deadline(timeoutMs);
    if (!startBus(timeoutMs))
        return false;
    if (!m_bus.startMock(QStringLiteral("logind"), LogindService, {}, int(deadline.remainingTime()), &m_error)) {
        // The bus is already up and the environment redirected here, so both are undone before the
        // failure is reported.
        stop();
        return false;
    }
    return true;
}

void MockLogind::stop()
{
    m_inhibitors.clear();
    m_blockedWhat.clear();
    // A later start() brings up a mock without the BlockInhibited property, so announcing must be
    // asked for again.
    m_announces = false;
    m_bus.stop();
    // The flag lets stop() run repeatedly, or after a failed start, without overwriting the
    // variable with a stale value.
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
    // An address that cannot be connected to is given instead of removing the variable, since
    // without it a D-Bus library may look for the user's session bus by itself.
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
    if (m_address.isEmpty() || !m_bus.dirIsValid())
        return fail(QStringLiteral("the mock logind is not running; the system bus is ") + address);
    // One address only (no fall-back list), and a socket inside our own directory.
    const QString prefix = QStringLiteral("unix:path=") + m_bus.dirPath() + QLatin1Char('/');
    // The slash that ends the prefix matters: with the directory /tmp/a, a socket under /tmp/ab is
    // rejected.
    if (address != m_address || !address.startsWith(prefix) || address.contains(QLatin1Char(';')))
        return fail(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS points outside the test's bus: ") + address);
    return true;
}

bool MockLogind::callMock(const QString &method, const QVariantList &args, QString *error) const
{
    return m_bus.callMock(LogindService, LogindPath, method, args, error);
}

QList<MockLogind::Call> MockLogind::calls() const
{
    return m_bus.mockCalls(LogindService, LogindPath);
}

QList<bool> MockLogind::boolArgs(const QString &method) const
{
    QList<bool> result;
    for (const Call &call : calls()) {
        // A call without exactly one argument is listed as false rather than skipped, so the
        // list's length still equals the number of calls.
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
    // AddMethod puts this body in place of the template's method, with one boolean as input and no
    // result. Both texts pass through pythonString() because they become part of Python source.
    const QString code = QStringLiteral("raise dbus.exceptions.DBusException(%1, name=%2)")
                             .arg(pythonString(message), pythonString(errorName));
    return callMock(QStringLiteral("AddMethod"),
                    {ManagerInterface, method, QStringLiteral("b"), QString(), code}, &m_error);
}

bool MockLogind::hang(const QString &method, int seconds)
{
    // This only installs the sleep and returns; the mock stalls once somebody calls the method.
    const QString code = QStringLiteral("time.sleep(%1)").arg(seconds);
    return callMock(QStringLiteral("AddMethod"),
                    {ManagerInterface, method, QStringLiteral("b"), QString(), code}, &m_error);
}

bool MockLogind::addInhibitor(const QString &what, const QString &mode)
{
    QDBusMessage call = QDBusMessage::createMethodCall(LogindService, LogindPath, ManagerInterface,
                                                       QStringLiteral("Inhibit"));
    call.setArguments({what, QStringLiteral("tovanel-test"), QStringLiteral("held by the test"), mode});
    const QDBusMessage reply = m_bus.connection().call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        m_error = QStringLiteral("Inhibit failed: ") + reply.errorMessage();
        return false;
    }
    // The inhibitor lasts as long as its file descriptor stays open.
    m_inhibitors << reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    // Only block inhibitors count for BlockInhibited; one taken with mode "delay" is held but not
    // listed.
    if (mode == QLatin1String("block"))
        m_blockedWhat << what;
    return !m_announces || setBlockInhibited();
}

bool MockLogind::releaseInhibitors()
{
    // The template drops an inhibitor once its descriptor is closed.
    m_inhibitors.clear();
    m_blockedWhat.clear();
    return !m_announces || setBlockInhibited();
}

bool MockLogind::announceBlockInhibited()
{
    // The property must exist before it can be updated, and m_announces is set only once it does.
    // The update that follows publishes inhibitors taken earlier.
    if (!callMock(QStringLiteral("AddProperty"), {ManagerInterface, QStringLiteral("BlockInhibited"), QString()},
                  &m_error))
        return false;
    m_announces = true;
    return setBlockInhibited();
}

// The signal's arguments travel as one list inside the argument list, so the boolean is wrapped in
// a QVariantList of its own.
bool MockLogind::emitPrepareForSleep(bool start)
{
    return callMock(QStringLiteral("EmitSignal"),
                    {ManagerInterface, QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
                     QVariant::fromValue(QVariantList{start})},
                    &m_error);
}

bool MockLogind::hasListener(const QString &member) const
{
    // This asks the bus daemon, not the mock. A failed query also gives false, the same as no
    // listener.
    const QDBusMessage reply = m_bus.connection().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus.Debug.Stats"),
                                       QStringLiteral("GetAllMatchRules")),
        QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // a{sas}: each connection's rules.
    const QDBusArgument map = reply.arguments().constFirst().value<QDBusArgument>();
    // The quotes make the match exact, so a longer member name that starts the same is not taken
    // for it.
    const QString wanted = QStringLiteral("member='%1'").arg(member);
    bool found = false;
    map.beginMap();
    while (!map.atEnd()) {
        QString connection;
        QStringList rules;
        map.beginMapEntry();
        map >> connection >> rules;
        map.endMapEntry();
        for (const QString &rule : std::as_const(rules))
            found = found || (rule.contains(wanted) && rule.contains(ManagerInterface));
    }
    map.endMap();
    return found;
}

// Joins the held entries into one colon-separated value, each part once in order of first
// appearance: "shutdown:sleep" and "sleep" give "shutdown:sleep". With nothing held the value is
// empty.
bool MockLogind::setBlockInhibited()
{
    QStringList what;
    for (const QString &entry : std::as_const(m_blockedWhat)) {
        for (const QString &part : entry.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (!what.contains(part))
                what << part;
        }
    }
    const QVariantMap properties{{QStringLiteral("BlockInhibited"), what.join(QLatin1Char(':'))}};
    return callMock(QStringLiteral("UpdateProperties"), {ManagerInterface, properties}, &m_error);
}

} // namespace testsupport

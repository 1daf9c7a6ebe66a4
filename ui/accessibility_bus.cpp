#include "accessibility_bus.h"

#include "bus_connect.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tovanel::ui {

namespace {

const QString LauncherService = QStringLiteral("org.a11y.Bus");
const QString LauncherPath = QStringLiteral("/org/a11y/bus");
/// The connection name Qt's bridge connects under: a connection already made
/// under it is the one the bridge gets, whatever address it asks for.
const QString BridgeConnectionName = QStringLiteral("a11y");
/// An address that every connection attempt refuses at once.
constexpr char NoBus[] = "disabled:";

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

/// The address the accessibility bus launcher leaves on the X root window.
QString addressOnTheRootWindow()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("xcb")))
        return {};
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return {};
    static const char name[] = "AT_SPI_BUS";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_STRING, 0, 128), nullptr),
        &std::free);
    if (!property)
        return {};
    return QString::fromLatin1(static_cast<const char *>(xcb_get_property_value(property.get())),
                               xcb_get_property_value_length(property.get()));
}

/// What org.a11y.Bus on the session bus gives for the bus's address.
struct LauncherAnswer {
    QString address;
    /// The launcher is there but did not answer in time.
    bool silent = false;
    QString why;
};

LauncherAnswer askTheLauncher(int timeoutMs)
{
    LauncherAnswer answer;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(LauncherService, LauncherPath, LauncherService, QStringLiteral("GetAddress")),
        QDBus::Block, qMax(1, timeoutMs));
    if (reply.type() == QDBusMessage::ReplyMessage) {
        if (!reply.arguments().isEmpty())
            answer.address = reply.arguments().constFirst().toString();
        return answer;
    }
    const QDBusError error(reply);
    // Not there at all (ServiceUnknown, NameHasNoOwner) is no accessibility
    // bus; one that takes the call and keeps its answer would hold the
    // bridge's own questions as long.
    answer.silent = error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout
        || error.type() == QDBusError::TimedOut;
    answer.why = error.message();
    return answer;
}

/// Makes Qt's bridge now, over an address that fails at once: it connects
/// there, asks the session bus nothing, and stays off for the run.
void keepTheBridgeOff()
{
    QDBusConnection::connectToBus(QString::fromLatin1(NoBus), BridgeConnectionName);
    const bool wasSet = qEnvironmentVariableIsSet("AT_SPI_BUS_ADDRESS");
    const QByteArray address = qgetenv("AT_SPI_BUS_ADDRESS");
    qputenv("AT_SPI_BUS_ADDRESS", NoBus);
    QAccessible::isActive(); // the platform makes its bridge on the first question
    // A program the process launches gets the environment as it was.
    if (wasSet)
        qputenv("AT_SPI_BUS_ADDRESS", address);
    else
        qunsetenv("AT_SPI_BUS_ADDRESS");
}

} // namespace

std::optional<QString> keepQtOffASilentAccessibilityBus(bool sessionBusAnswers, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QStringList addresses;
    const QString fromEnvironment = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty()) {
        addresses << fromEnvironment; // the bridge then looks nowhere else
    } else {
        addresses << addressOnTheRootWindow();
        if (sessionBusAnswers) {
            const LauncherAnswer launcher = askTheLauncher(remainingMs(deadline));
            if (launcher.silent) {
                keepTheBridgeOff();
                return QStringLiteral("%1 on the session bus does not answer (%2)")
                    .arg(LauncherService, launcher.why);
            }
            addresses << launcher.address;
        }
    }
    addresses.removeAll(QString());
    addresses.removeDuplicates();
    for (const QString &address : std::as_const(addresses)) {
        QString why;
        if (answeringBusAddress(address, remainingMs(deadline), &why))
            continue;
        keepTheBridgeOff();
        return QStringLiteral("the accessibility bus at %1 does not answer (%2)")
            .arg(address, why);
    }
    return std::nullopt;
}

} // namespace tovanel::ui

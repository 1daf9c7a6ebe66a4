/*
 * Finds out whether a D-Bus bus really answers before QtDBus is let near it, because connectToBus
 * takes no timeout. The probe speaks the start of the protocol itself on a non-blocking unix
 * socket, under one deadline, and closes that socket again; Qt then opens its own connection to
 * the address that answered. One caller waits for the result, another gets it through a callback
 * from a worker thread and a polling timer. The same probe decides whether Qt's shared session
 * connection has to be made to fail early.
 */
#include "bus_connect.h"

#include "errno_text.h"

#include <QByteArray>
#include <QDBusError>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tovanel {

namespace {

/// A unix socket address of a D-Bus address entry; empty for another transport.
struct UnixAddress {
    QByteArray path;
    bool abstract = false;
};

// Runs on a single value after the entry is split, so an escaped comma (%2C) in a path does not
// cut it in two.
QByteArray unescape(const QString &value)
{
    return QByteArray::fromPercentEncoding(value.toUtf8());
}

std::optional<UnixAddress> unixAddress(const QString &entry)
{
    if (!entry.startsWith(QLatin1String("unix:")))
        return std::nullopt;
    // The first path or abstract pair decides and other pairs are passed over:
    // "unix:guid=ab,path=/run/x" gives /run/x. An entry with neither counts as unsupported.
    for (const QString &pair : entry.mid(5).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (pair.startsWith(QLatin1String("path=")))
            return UnixAddress{unescape(pair.mid(5)), false};
        if (pair.startsWith(QLatin1String("abstract=")))
            return UnixAddress{unescape(pair.mid(9)), true};
    }
    return std::nullopt;
}

/// A socket file descriptor that closes itself.
struct Socket {
    int fd = -1;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// poll() takes a negative timeout as endless; the floor of 0 keeps each wait finite.
int remainingMs(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

bool waitFor(int fd, short events, const QDeadlineTimer &deadline)
{
    // A signal may interrupt poll(); the next round waits only for what is left of the deadline.
    // An error or hang-up without the wanted event gives false.
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n > 0)
            return (p.revents & events) != 0;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

bool sendAll(int fd, const QByteArray &bytes, const QDeadlineTimer &deadline)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
        // process. A send may take only part of the bytes, so the loop goes on from `sent`.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

/// Reads what the bus sends until `complete` says it is enough, the peer
/// closes or the deadline passes.
QByteArray receive(int fd, const QDeadlineTimer &deadline, const std::function<bool(const QByteArray &)> &complete)
{
    QByteArray got;
    char buffer[512];
    while (!complete(got)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            got.append(buffer, n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLIN, deadline))
                break;
        } else {
            break;
        }
    }
    // The bytes may be incomplete after a close, an error or a timeout, so the caller has to test
    // them again.
    return got;
}

/// The bus daemon's Hello call as bytes (little endian, serial 1, no body).
QByteArray helloMessage()
{
    QByteArray m;
    // Pads with zero bytes to a multiple of n, counted from the start of the message.
    auto align = [&m](int n) {
        while (m.size() % n)
            m.append('\0');
    };
    auto u32 = [&m](quint32 v) {
        for (int i = 0; i < 4; ++i)
            m.append(char((v >> (8 * i)) & 0xff));
    };
    // One header field: it starts on a multiple of 8 with its code and a one-letter signature
    // (length, letter, NUL), then comes the text with a 4-byte length that leaves out its closing
    // NUL.
    auto field = [&](char code, char type, const QByteArray &value) {
        align(8);
        m.append(code);
        m.append('\x01');
        m.append(type);
        m.append('\0');
        align(4);
        u32(quint32(value.size()));
        m.append(value);
        m.append('\0');
    };
    m.append('l');
    m.append('\x01'); // method call
    m.append('\0');   // flags
    m.append('\x01'); // protocol version
    u32(0);           // body length
    u32(1);           // serial
    u32(0);           // header fields' length, filled in below
    // Four single bytes and three 4-byte numbers come before the fields; the last of those
    // numbers, at offset 12, is their length.
    const qsizetype fieldsStart = 16;
    field('\x01', 'o', "/org/freedesktop/DBus");
    field('\x06', 's', "org.freedesktop.DBus");
    field('\x02', 's', "org.freedesktop.DBus");
    field('\x03', 's', "Hello");
    // Taken before the final padding, which the length must not count: the fields end at byte 126,
    // so it is 110, and the padding then brings the message to 128.
    const quint32 length = quint32(m.size() - fieldsStart);
    for (int i = 0; i < 4; ++i)
        m[12 + i] = char((length >> (8 * i)) & 0xff);
    align(8);
    return m;
}

/// Authenticates on `socket` and says Hello; true when the bus answered both.
bool handshake(const UnixAddress &address, const QDeadlineTimer &deadline, QString *why)
{
    auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const qsizetype offset = address.abstract ? 1 : 0;
    // One byte stays free for the closing NUL of a path, and an abstract name also needs its
    // leading NUL. With Linux's 108-byte sun_path that allows 107 and 106 bytes.
    if (address.path.isEmpty() || address.path.size() + offset >= qsizetype(sizeof sa.sun_path))
        return fail(QStringLiteral("unusable socket address"));
    std::memcpy(sa.sun_path + offset, address.path.constData(), size_t(address.path.size()));
    // An abstract name is every byte within this length, so a NUL counted at its end would name
    // another socket; a path does count its NUL.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + address.path.size()
                                       + (address.abstract ? 0 : 1));

    Socket socket;
    socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket.fd < 0)
        return fail(errnoText(errno));
    if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&sa), length) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            return fail(QStringLiteral("cannot connect: ") + errnoText(errno));
        if (!waitFor(socket.fd, POLLOUT, deadline))
            return fail(QStringLiteral("the bus did not take the connection in time"));
        // A writable socket only means that the attempt is over; SO_ERROR tells whether it
        // succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0)
            return fail(QStringLiteral("cannot connect: ") + errnoText(error));
    }

    // EXTERNAL wants the decimal user id with its digits in hex: 1000 becomes "31303030".
    const QByteArray uid = QByteArray::number(::geteuid()).toHex();
    // The protocol asks for a single NUL byte ahead of the first command.
    if (!sendAll(socket.fd, QByteArray(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n", deadline))
        return fail(QStringLiteral("the bus took no authentication"));
    const QByteArray auth = receive(socket.fd, deadline, [](const QByteArray &got) { return got.contains("\r\n"); });
    if (!auth.contains("\r\n"))
        return fail(QStringLiteral("the bus did not answer the authentication in time"));
    if (!auth.startsWith("OK "))
        return fail(QStringLiteral("the bus refused the authentication: ") + QString::fromLatin1(auth.trimmed()));

    // BEGIN ends the text phase, and binary messages follow it directly, so both can go out
    // together.
    if (!sendAll(socket.fd, QByteArrayLiteral("BEGIN\r\n") + helloMessage(), deadline))
        return fail(QStringLiteral("the bus took no Hello"));
    // Any whole message header back shows that the bus dispatches.
    const QByteArray reply = receive(socket.fd, deadline, [](const QByteArray &got) { return got.size() >= 16; });
    if (reply.size() < 16)
        return fail(QStringLiteral("the bus did not answer Hello in time"));
    return true;
}

} // namespace

QString sessionBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    // An empty result makes answeringBusAddress report that there is no bus address.
    return {};
}

QString systemBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : address;
}

std::optional<QString> answeringBusAddress(const QString &address, int timeoutMs, QString *why)
{
    // One deadline for the whole list: a silent first entry can use up the time of those after it.
    const QDeadlineTimer deadline(timeoutMs);
    QString reason = address.isEmpty() ? QStringLiteral("no bus address") : QString();
    for (const QString &entry : address.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const std::optional<UnixAddress> unix = unixAddress(entry);
        if (!unix) {
            reason = QStringLiteral("unsupported bus address ") + entry;
            continue;
        }
        if (handshake(*unix, deadline, &reason))
            return entry;
        if (deadline.hasExpired())
            break;
    }
    // Holds the reason of the last entry tried. On success `why` is left untouched.
    if (why)
        *why = reason;
    return std::nullopt;
}

namespace {

struct Connected {
    std::optional<QDBusConnection> bus;
    QString why;
};

Connected connectNow(const QString &address, const QString &name, int timeoutMs, const std::atomic_bool &abandoned)
{
    Connected result;
    const std::optional<QString> answering = answeringBusAddress(address, timeoutMs, &result.why);
    // Checked again after connectToBus, since the caller may give up during either step.
    if (!answering || abandoned)
        return result;
    QDBusConnection bus = QDBusConnection::connectToBus(*answering, name);
    if (abandoned || !bus.isConnected()) {
        if (!bus.isConnected())
            result.why = bus.lastError().message();
        // Takes the name out of Qt's list, so that a failed or unwanted connection does not stay
        // registered under it.
        QDBusConnection::disconnectFromBus(name);
        return result;
    }
    result.bus = bus;
    return result;
}

} // namespace

std::optional<QDBusConnection> connectWithin(const QString &address, const QString &name, int timeoutMs, QString *why)
{
    // The probe gets timeoutMs too, but its deadline does not cover connectToBus, so the whole job
    // also runs under runWithin.
    const std::optional<Connected> done = runWithin<Connected>(
        timeoutMs, [=](const std::atomic_bool &abandoned) { return connectNow(address, name, timeoutMs, abandoned); });
    if (!done) {
        if (why)
            *why = QStringLiteral("the bus did not answer in time");
        return std::nullopt;
    }
    if (why)
        *why = done->why;
    return done->bus;
}

// Call it in the thread of `context`, which needs a running event loop for the timer. timeoutMs
// limits the probe only, so `done` may come later than that.
void connectInBackground(const QString &address, const QString &name, int timeoutMs, QObject *context,
                         std::function<void(std::optional<QDBusConnection>, QString)> done)
{
    // The worker touches no object of the caller's: it leaves its answer in
    // a state of its own, which a timer of the context picks up. Gone with
    // the context, the timer hears nothing more.
    struct State {
        std::mutex mutex;
        std::optional<Connected> result;
    };
    // Shared by the worker and the timer, so it lasts until the later of the two lets go.
    auto state = std::make_shared<State>();
    std::thread([=] {
        const std::atomic_bool abandoned{false};
        Connected result = connectNow(address, name, timeoutMs, abandoned);
        const std::lock_guard lock(state->mutex);
        state->result = std::move(result);
    }).detach();
    auto *poll = new QTimer(context);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, context, [poll, state, done] {
        std::optional<Connected> result;
        {
            const std::lock_guard lock(state->mutex);
            result = std::move(state->result);
        }
        if (!result)
            return;
        // Must come before done(): a moved-from optional still holds a value, so another tick, say
        // from an event loop inside done(), would report a second, emptied result.
        poll->stop();
        poll->deleteLater();
        done(result->bus, result->why);
    });
    poll->start();
}

// Has to run before anything else uses Qt's session bus. True means that the bus answered and
// nothing was changed.
bool keepQtOffASilentSessionBus(int timeoutMs)
{
    if (answeringBusAddress(sessionBusAddress(), timeoutMs))
        return true;
    // Tells an unset variable from an empty one, so that each is put back as it was.
    const bool wasSet = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // Qt makes its shared session connection at the first use and keeps it; made here under an
    // address without a usable transport, it fails at once instead of waiting on the silent bus.
    QDBusConnection::sessionBus();
    // Restored so that child processes and later calls of sessionBusAddress() see the real
    // setting.
    if (wasSet)
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return false;
}

} // namespace tovanel

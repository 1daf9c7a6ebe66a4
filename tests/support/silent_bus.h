#pragma once

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace testsupport {

/// A unix socket that takes every connection and reads what comes, but never
/// writes a byte: a bus daemon that has stopped or wedged after accepting.
///
///     testsupport::SilentBus bus;
///     QVERIFY2(bus.start(), qPrintable(bus.errorString()));
///     env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
///
/// It runs in a thread of its own, so a test that blocks still finds it
/// silent rather than unreachable. The destructor stops it.
class SilentBus {
public:
    SilentBus();
    ~SilentBus();
    SilentBus(const SilentBus &) = delete;
    SilentBus &operator=(const SilentBus &) = delete;

    bool start();
    void stop();

    /// "unix:path=…", as DBUS_*_BUS_ADDRESS takes it.
    QString address() const { return QStringLiteral("unix:path=") + socketPath(); }
    QString socketPath() const { return m_dir.filePath(QStringLiteral("silent_bus_socket")); }
    const QString &errorString() const { return m_error; }
    /// Connections taken so far.
    int connections() const { return m_connections; }

private:
    void serve();

    QTemporaryDir m_dir;
    QString m_error;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic_int m_connections{0};
};

} // namespace testsupport

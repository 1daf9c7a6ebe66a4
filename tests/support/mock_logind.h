#pragma once

#include "private_bus.h"

#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace testsupport {

/// A private system bus with python3-dbusmock's logind template on it, so
/// that power-off and reboot requests reach a mock instead of the machine.
///
///     testsupport::MockLogind logind;
///     QVERIFY2(logind.start(), qPrintable(logind.errorString()));
///     TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
///     ... code that may power off ...
///     QCOMPARE(logind.powerOffCalls(), QList<bool>{false});
///
/// start() points DBUS_SYSTEM_BUS_ADDRESS of this process at the private bus
/// (children started afterwards inherit it); the destructor stops the mock
/// and the bus (by pid) and puts the previous address back.
class MockLogind {
public:
    /// One method call the mock recorded.
    using Call = MockCall;

    MockLogind();
    ~MockLogind();
    MockLogind(const MockLogind &) = delete;
    MockLogind &operator=(const MockLogind &) = delete;

    /// Starts the bus and the logind mock and waits until
    /// org.freedesktop.login1 is on the bus. False (with errorString()) on failure.
    bool start(int timeoutMs = 30000);
    /// Starts the private bus alone: a system bus with no logind on it.
    bool startBusOnly(int timeoutMs = 30000);
    /// Stops everything started; also done by the destructor.
    void stop();

    const QString &errorString() const { return m_error; }
    /// The bus address, "unix:path=<dirPath()>/system_bus_socket".
    const QString &busAddress() const { return m_address; }
    QString dirPath() const { return m_bus.dirPath(); }
    qint64 busPid() const { return m_bus.busPid(); }
    qint64 mockPid() const { return m_bus.mockPid(); }

    /// `base` with DBUS_SYSTEM_BUS_ADDRESS set to the private bus and no
    /// session bus, for a child process.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    /// True when DBUS_SYSTEM_BUS_ADDRESS of this process points at this
    /// fixture's bus; otherwise false with the reason in `why`. Use it through
    /// TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS before any power-off path.
    bool systemBusIsPrivate(QString *why = nullptr) const;

    /// Every call the mock logged since the start or the last clearCalls().
    QList<Call> calls() const;
    /// The `interactive` argument of each PowerOff / Reboot call, in order.
    QList<bool> powerOffCalls() const { return boolArgs(QStringLiteral("PowerOff")); }
    QList<bool> rebootCalls() const { return boolArgs(QStringLiteral("Reboot")); }
    bool clearCalls();

    /// Makes `method` ("PowerOff", "Reboot", …) answer with the D-Bus error
    /// `errorName`, e.g. "org.freedesktop.login1.BlockedByInhibitorLock".
    bool refuse(const QString &method, const QString &errorName,
                const QString &message = QStringLiteral("refused by the test"));
    /// Makes `method` never answer: the mock stalls in it for `seconds`
    /// (it answers nothing else meanwhile).
    bool hang(const QString &method, int seconds = 3600);
    /// Takes an inhibitor through the mock's Inhibit and keeps it until the
    /// fixture stops. The mock reports it as held by another process.
    bool addInhibitor(const QString &what = QStringLiteral("shutdown"),
                      const QString &mode = QStringLiteral("block"));
    /// Lets go of every inhibitor the fixture took (the mock drops them from
    /// ListInhibitors a moment later).
    bool releaseInhibitors();
    /// Gives the mock the BlockInhibited property of the real logind: from
    /// now on addInhibitor() and releaseInhibitors() set it and announce the
    /// change with PropertiesChanged. The bare template has neither.
    bool announceBlockInhibited();
    /// Sends logind's PrepareForSleep signal: `start` true as the machine goes
    /// to sleep, false as it has woken.
    bool emitPrepareForSleep(bool start);
    /// True once some connection on the bus listens to the Manager's signal
    /// `member` (the bus daemon's match rules name it).
    bool hasListener(const QString &member) const;

private:
    bool startBus(int timeoutMs);
    QList<bool> boolArgs(const QString &method) const;
    bool callMock(const QString &method, const QVariantList &args, QString *error = nullptr) const;

    PrivateBus m_bus;
    QString m_address;
    QString m_error;
    QByteArray m_previousAddress;
    bool m_hadPreviousAddress = false;
    bool m_addressSet = false;
    bool setBlockInhibited();

    QList<QDBusUnixFileDescriptor> m_inhibitors;
    QStringList m_blockedWhat; ///< `what` of each block inhibitor held
    bool m_announces = false;
};

} // namespace testsupport

/// Fails the current test at once unless DBUS_SYSTEM_BUS_ADDRESS points at
/// `mockLogind`'s private bus. Call it before anything can request power-off.
#define TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(mockLogind)                                                 \
    do {                                                                                               \
        QString tovanelWhy_;                                                                           \
        if (!(mockLogind).systemBusIsPrivate(&tovanelWhy_))                                            \
            QFAIL(qPrintable(QStringLiteral("refusing to go on: ") + tovanelWhy_));                    \
    } while (false)

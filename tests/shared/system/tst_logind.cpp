// Power-off and reboot against python3-dbusmock's logind on a private bus.

#include "linux_services.h"
#include "mock_logind.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using tovanel::LinuxSystemServices;
using tovanel::SessionEndResult;

class TestLogind : public QObject {
    Q_OBJECT

private slots:
    void acceptedRequestIsRecordedOnce_data();
    void acceptedRequestIsRecordedOnce();
    void errorReplyIsRefusal_data();
    void errorReplyIsRefusal();
    void inhibitors_data();
    void inhibitors();
    void noBusIsRefusal();
    void noLogindIsRefusal();
    void silentLogindIsRefusedWithinTheTimeout();

private:
    static SessionEndResult request(LinuxSystemServices &services, bool reboot)
    {
        return reboot ? services.RestartComputer() : services.ExitWindowsSession();
    }
};

void TestLogind::acceptedRequestIsRecordedOnce_data()
{
    QTest::addColumn<bool>("reboot");
    QTest::newRow("power-off") << false;
    QTest::newRow("reboot") << true;
}

void TestLogind::acceptedRequestIsRecordedOnce()
{
    QFETCH(bool, reboot);
    testsupport::MockLogind logind;
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);

    LinuxSystemServices services;
    const SessionEndResult result = request(services, reboot);
    QVERIFY2(result.accepted, qPrintable(result.reason));
    QCOMPARE(logind.powerOffCalls(), reboot ? QList<bool>{} : QList<bool>{false});
    QCOMPARE(logind.rebootCalls(), reboot ? QList<bool>{false} : QList<bool>{});
}

void TestLogind::errorReplyIsRefusal_data()
{
    QTest::addColumn<bool>("reboot");
    QTest::addColumn<QString>("error");
    QTest::newRow("power-off, inhibited") << false << QStringLiteral("org.freedesktop.login1.BlockedByInhibitorLock");
    QTest::newRow("power-off, needs authorisation")
        << false << QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");
    QTest::newRow("power-off, access denied") << false << QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    QTest::newRow("reboot, already shutting down") << true << QStringLiteral("org.freedesktop.login1.OperationInProgress");
}

void TestLogind::errorReplyIsRefusal()
{
    QFETCH(bool, reboot);
    QFETCH(QString, error);
    testsupport::MockLogind logind;
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
    const QString method = reboot ? QStringLiteral("Reboot") : QStringLiteral("PowerOff");
    QVERIFY2(logind.refuse(method, error), qPrintable(logind.errorString()));

    LinuxSystemServices services;
    const SessionEndResult result = request(services, reboot);
    QVERIFY(!result.accepted);
    QVERIFY2(result.reason.contains(error), qPrintable(result.reason));
    // It was asked once, and the other request never.
    QCOMPARE((reboot ? logind.rebootCalls() : logind.powerOffCalls()).size(), 1);
    QVERIFY((reboot ? logind.powerOffCalls() : logind.rebootCalls()).isEmpty());
}

void TestLogind::inhibitors_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("block on shutdown") << QStringLiteral("shutdown") << QStringLiteral("block") << false;
    QTest::newRow("block on a list holding shutdown") << QStringLiteral("sleep:shutdown:idle") << QStringLiteral("block") << false;
    QTest::newRow("delay on shutdown") << QStringLiteral("shutdown") << QStringLiteral("delay") << true;
    QTest::newRow("block on sleep only") << QStringLiteral("sleep") << QStringLiteral("block") << true;
}

void TestLogind::inhibitors()
{
    QFETCH(QString, what);
    QFETCH(QString, mode);
    QFETCH(bool, accepted);
    testsupport::MockLogind logind;
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
    QVERIFY2(logind.addInhibitor(what, mode), qPrintable(logind.errorString()));

    LinuxSystemServices services;
    for (bool reboot : {false, true}) {
        const SessionEndResult result = request(services, reboot);
        QCOMPARE(result.accepted, accepted);
        if (!accepted)
            QVERIFY2(result.reason.contains(QLatin1String("tovanel-test")), qPrintable(result.reason));
    }
    // A refusal by inhibitor never reaches logind's power verbs.
    QCOMPARE(logind.powerOffCalls().size(), accepted ? 1 : 0);
    QCOMPARE(logind.rebootCalls().size(), accepted ? 1 : 0);
}

void TestLogind::noBusIsRefusal()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray before = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    const QByteArray address = "unix:path=" + QFile::encodeName(dir.filePath(QStringLiteral("no-bus-here")));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    if (qgetenv("DBUS_SYSTEM_BUS_ADDRESS") != address)
        QFAIL("the system bus address is not the test's own");

    LinuxSystemServices services;
    const SessionEndResult powerOff = services.ExitWindowsSession();
    const SessionEndResult reboot = services.RestartComputer();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", before);
    QVERIFY(!powerOff.accepted);
    QVERIFY(!reboot.accepted);
    QVERIFY2(powerOff.reason.contains(QLatin1String("no system bus")), qPrintable(powerOff.reason));
}

void TestLogind::noLogindIsRefusal()
{
    testsupport::MockLogind bus;
    QVERIFY2(bus.startBusOnly(), qPrintable(bus.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(bus);

    LinuxSystemServices services;
    const SessionEndResult result = services.ExitWindowsSession();
    QVERIFY(!result.accepted);
    QVERIFY2(result.reason.contains(QLatin1String("ServiceUnknown")), qPrintable(result.reason));
}

void TestLogind::silentLogindIsRefusedWithinTheTimeout()
{
    testsupport::MockLogind logind;
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
    QVERIFY2(logind.hang(QStringLiteral("PowerOff")), qPrintable(logind.errorString()));

    LinuxSystemServices services;
    QElapsedTimer clock;
    clock.start();
    const SessionEndResult result = services.ExitWindowsSession();
    QVERIFY(!result.accepted);
    QVERIFY2(result.reason.contains(QLatin1String("NoReply")), qPrintable(result.reason));
    // A few seconds, never the mock's hour.
    QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestLogind)
#include "tst_logind.moc"

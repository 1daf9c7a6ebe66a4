// The fixtures other tests build on: the mock logind's bus must be private,
// must record calls, and must leave no trace in the environment.

#include "mock_logind.h"
#include "pty_port.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

class TestFixtures : public QObject {
    Q_OBJECT

private slots:
    void mockLogindRecordsAndCleansUp();
    void ptyPortIsAFreeTerminal();
    void portHolderRunsDetached();
};

void TestFixtures::mockLogindRecordsAndCleansUp()
{
    // Taken before the mock exists, to be compared once it is gone.
    const QByteArray before = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qint64 busPid = 0;
    qint64 mockPid = 0;
    {
        testsupport::MockLogind logind;
        QString why;
        // Before start() the mock has no bus of its own, so the guard has to say no.
        QVERIFY(!logind.systemBusIsPrivate(&why));
        QVERIFY2(logind.start(), qPrintable(logind.errorString()));
        TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
        busPid = logind.busPid();
        mockPid = logind.mockPid();

        // A call from another connection, as the code under test would make it.
        auto bus = QDBusConnection::connectToBus(logind.busAddress(), QStringLiteral("fixture-client"));
        QVERIFY(bus.isConnected());
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                   QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("PowerOff"));
        call << false;
        // call() blocks until the reply is in, so the record can be read right after it without
        // waiting.
        QCOMPARE(bus.call(call).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(logind.powerOffCalls(), QList<bool>{false});
        QVERIFY(logind.rebootCalls().isEmpty());

        // From here PowerOff is answered with this error, and the same message is sent again.
        QVERIFY2(logind.refuse(QStringLiteral("PowerOff"), QStringLiteral("org.freedesktop.login1.OperationInProgress")),
                 qPrintable(logind.errorString()));
        const QDBusMessage refused = bus.call(call);
        QCOMPARE(refused.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(refused.errorName(), QStringLiteral("org.freedesktop.login1.OperationInProgress"));
        // A refused call is recorded too: one accepted and one refused make two.
        QCOMPARE(logind.powerOffCalls().size(), 2);
        QVERIFY(logind.clearCalls());
        QVERIFY(logind.calls().isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("fixture-client"));

        // Points the variable at the usual system bus socket while the mock still runs. The guard
        // must notice from the environment alone, so nothing is called while this address is set.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket");
        QVERIFY(!logind.systemBusIsPrivate(&why));
        QVERIFY(why.contains(QLatin1String("outside")));
        // Puts the mock's address back, so that the comparison after the scope tests the step from
        // that address to the earlier value.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", logind.busAddress().toLatin1());
    }
    QCOMPARE(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"), before);
    // Both processes are gone (and reaped): no /proc entry remains.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(busPid)));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(mockPid)));
}

void TestFixtures::ptyPortIsAFreeTerminal()
{
    testsupport::PtyPort port;
    QVERIFY2(port.isValid(), qPrintable(port.errorString()));
    // Resolves symbolic links first, since path() may be a link to the device while devicePath()
    // has to be the final name.
    QCOMPARE(QFileInfo(port.path()).canonicalFilePath(), port.devicePath());
    struct stat st {};
    QCOMPARE(::stat(port.path().toLocal8Bit().constData(), &st), 0);
    QVERIFY(S_ISCHR(st.st_mode));
    QVERIFY(port.lockName().startsWith(QLatin1String("pts_")));
}

void TestFixtures::portHolderRunsDetached()
{
    testsupport::PtyPort port;
    QVERIFY2(port.isValid(), qPrintable(port.errorString()));
    const QString ready = port.dirPath() + QStringLiteral("/ready");
    const QString released = port.dirPath() + QStringLiteral("/released");
    qint64 pid = 0;
    // A detached process is not a child that QProcess can wait for, so the holder reports through
    // two files: one once it has the port, one once it has let go. The pid returned here is what
    // the lock file is checked against.
    QVERIFY(QProcess::startDetached(QStringLiteral(TOVANEL_PORT_HOLDER),
                                    {QStringLiteral("--uucp"), QStringLiteral("--flock"),
                                     QStringLiteral("--hold"), QStringLiteral("0.5"),
                                     QStringLiteral("--ready-file"), ready,
                                     QStringLiteral("--released-file"), released, port.path()},
                                    QString(), &pid));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ready), 30000);
    QFile lock(port.lockFilePath());
    QVERIFY(lock.open(QIODevice::ReadOnly));
    // The lock file holds the pid in ASCII, padded with spaces to ten columns, and a newline: pid
    // 1234 gives six spaces, 1234 and the line end, 11 bytes in all.
    QCOMPARE(lock.readAll(), QByteArray::number(pid).rightJustified(10, ' ') + '\n');
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(released), 30000);
    // Looked at only after the released file has appeared; any earlier, the lock could rightly
    // still be there.
    QVERIFY(!QFileInfo::exists(port.lockFilePath()));
}

QTEST_GUILESS_MAIN(TestFixtures)
#include "tst_fixtures.moc"

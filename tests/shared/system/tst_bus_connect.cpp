// The handshake that comes before every QtDBus connection: it tells within
// its deadline whether a bus answers at an address, and a bus that never
// answers leaves QtDBus free for the next one.

#include "bus_connect.h"
#include "private_bus.h"
#include "silent_bus.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

class TestBusConnect : public QObject {
    Q_OBJECT

private slots:
    void answeringBus_data();
    void answeringBus();
    void silentBusLeavesQtDBusFree();
};

void TestBusConnect::answeringBus_data()
{
    QTest::addColumn<QString>("bus");
    QTest::addColumn<bool>("answers");
    QTest::newRow("a bus daemon") << QStringLiteral("daemon") << true;
    QTest::newRow("a missing socket first, then the daemon") << QStringLiteral("missing;daemon") << true;
    QTest::newRow("a socket that never answers") << QStringLiteral("silent") << false;
    QTest::newRow("no socket there") << QStringLiteral("missing") << false;
    QTest::newRow("disabled") << QStringLiteral("disabled:") << false;
    QTest::newRow("another transport") << QStringLiteral("tcp:host=localhost,port=1") << false;
    QTest::newRow("no address") << QString() << false;
}

void TestBusConnect::answeringBus()
{
    QFETCH(QString, bus);
    QFETCH(bool, answers);
    testsupport::PrivateBus daemon(testsupport::PrivateBus::Kind::Session, QStringLiteral("tovanel-test-bus-connect"));
    testsupport::SilentBus silent;
    QTemporaryDir dir;
    QStringList addresses;
    for (const QString &part : bus.split(QLatin1Char(';'))) {
        QString error;
        if (part == QLatin1String("daemon")) {
            QVERIFY2(daemon.start(30000, &error), qPrintable(error));
            addresses << daemon.address();
        } else if (part == QLatin1String("silent")) {
            QVERIFY2(silent.start(), qPrintable(silent.errorString()));
            addresses << silent.address();
        } else if (part == QLatin1String("missing")) {
            addresses << QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("nothing"));
        } else {
            addresses << part;
        }
    }

    const int timeoutMs = 1000;
    QElapsedTimer clock;
    clock.start();
    QString why;
    const std::optional<QString> found = tovanel::answeringBusAddress(addresses.join(QLatin1Char(';')), timeoutMs, &why);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(found.has_value(), answers);
    if (answers)
        QCOMPARE(*found, addresses.constLast()); // the one entry that answered, as QtDBus is to take it
    else
        QVERIFY(!why.isEmpty());
    QVERIFY2(elapsed < timeoutMs + 500, qPrintable(QString::number(elapsed)));
}

// Qt makes its connections one at a time in one thread, and would wait there
// for a silent bus for good: connectWithin() never hands it one, so the next
// connection is made at once.
void TestBusConnect::silentBusLeavesQtDBusFree()
{
    testsupport::SilentBus silent;
    QVERIFY2(silent.start(), qPrintable(silent.errorString()));
    testsupport::PrivateBus daemon(testsupport::PrivateBus::Kind::Session, QStringLiteral("tovanel-test-bus-free"));
    QString error;
    QVERIFY2(daemon.start(30000, &error), qPrintable(error));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(!tovanel::connectWithin(silent.address(), QStringLiteral("tovanel-test-silent"), 500, &error));
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(silent.connections() >= 1);

    const std::optional<QDBusConnection> bus =
        tovanel::connectWithin(daemon.address(), QStringLiteral("tovanel-test-answering"), 5000, &error);
    QVERIFY2(bus && bus->isConnected(), qPrintable(error));
    QDBusConnection::disconnectFromBus(QStringLiteral("tovanel-test-answering"));
}

QTEST_GUILESS_MAIN(TestBusConnect)
#include "tst_bus_connect.moc"

// The desktop notifier against python-dbusmock's notification server on a
// private session bus: what it shows, that a later notice replaces the
// earlier, the cancel action, and that no server or a silent one never holds
// up the caller.

#include "dbus_notification_bus.h"
#include "desktop_notifier.h"
#include "english_texts.h"
#include "mock_notifications.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using testsupport::MockNotifications;
using tovanel::DBusNotificationBus;
using watcher::DesktopNotifier;
using watcher::SessionEnd;

namespace {

// Far below a tick: the notifier only ever queues a message.
constexpr qint64 InstantMs = 200;

} // namespace

class TestDesktopNotifier : public QObject {
    Q_OBJECT

private slots:
    void warningThenRefusal_data();
    void warningThenRefusal();
    void warningClosedWhenTheRunEnds();
    void englishNotices();
    void rehearsedEndOutlivesTheRun();
    void cancelActionOnlyForOurWarning();
    void warningWithdrawnWhileInUseAndReplacedWhenFree();
    void warningWithdrawnBeforeItWentOut();
    void busHandedOverLater_data();
    void busHandedOverLater();
    void noServerNeverHoldsUpTheCaller_data();
    void noServerNeverHoldsUpTheCaller();
};

void TestDesktopNotifier::warningThenRefusal_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<int>("freeTicksLeft");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("job"); // checks beyond the port

    const QString reason = QStringLiteral("shutdown is inhibited by <b>backup</b> & co");
    QTest::newRow("actions and markup")
        << QStringList{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")} << 5
        << QStringLiteral("回線が空きました。あと 5 秒で電源を切ります。")
        << QStringList{QStringLiteral("cancel"), QStringLiteral("キャンセル")}
        << QStringLiteral("電源を切れませんでした: shutdown is inhibited by &lt;b&gt;backup&lt;/b&gt; &amp; co") << false;
    QTest::newRow("plain body, power-off in the same tick")
        << QStringList{QStringLiteral("body")} << 0 << QStringLiteral("回線が空きました。電源を切ります。")
        << QStringList{} << QStringLiteral("電源を切れませんでした: ") + reason << false;
    // A download or a backup uses no line: the warning speaks of the job.
    QTest::newRow("the job's checks")
        << QStringList{QStringLiteral("body")} << 5 << QStringLiteral("ジョブが終わりました。あと 5 秒で電源を切ります。")
        << QStringList{} << QStringLiteral("電源を切れませんでした: ") + reason << true;
    QTest::newRow("the job's checks, power-off in the same tick")
        << QStringList{QStringLiteral("body")} << 0 << QStringLiteral("ジョブが終わりました。電源を切ります。")
        << QStringList{} << QStringLiteral("電源を切れませんでした: ") + reason << true;
}

void TestDesktopNotifier::warningThenRefusal()
{
    QFETCH(QStringList, capabilities);
    QFETCH(int, freeTicksLeft);
    QFETCH(QString, warning);
    QFETCH(QStringList, actions);
    QFETCH(QString, refusal);
    QFETCH(bool, job);

    MockNotifications server;
    QVERIFY2(server.start(capabilities), qPrintable(server.errorString()));
    DesktopNotifier notifier(DBusNotificationBus::on(QDBusConnection(server.connectionName())));
    notifier.speakOfTheJob(job);
    // At once, as with a watch that probes on its first tick: before the
    // server has told its capabilities.
    notifier.lineFree(freeTicksLeft);

    QTRY_COMPARE(server.calls(QStringLiteral("Notify")).size(), 1);
    const QVariantList first = server.calls(QStringLiteral("Notify")).constFirst().args;
    QCOMPARE(first.size(), 8);
    QCOMPARE(first.at(0).toString(), QStringLiteral("Tovanel"));
    QCOMPARE(first.at(1).toUInt(), 0u);
    QCOMPARE(first.at(3).toString(), QStringLiteral("Tovanel"));
    QCOMPARE(first.at(4).toString(), warning);
    QCOMPARE(first.at(5).toStringList(), actions);

    // The refusal takes the warning's place; the reason is never markup.
    notifier.sessionEndRefused(SessionEnd::PowerOff, QStringLiteral("shutdown is inhibited by <b>backup</b> & co"));
    QTRY_COMPARE(server.calls(QStringLiteral("Notify")).size(), 2);
    const QVariantList second = server.calls(QStringLiteral("Notify")).at(1).args;
    QCOMPARE(second.at(1).toUInt(), 1u); // the id the server gave the warning
    QCOMPARE(second.at(4).toString(), refusal);
    QVERIFY(second.at(5).toStringList().isEmpty());

    // A refusal is news that outlives the run: it stays.
    notifier.runEnded();
    notifier.sessionEndRefused(SessionEnd::Restart, QStringLiteral("late"));
    QCoreApplication::processEvents();
    // Our own calls go out on this connection before the fixture's next one.
    QCOMPARE(server.calls().size(), 3); // GetCapabilities and the two Notify
}

// Under the English catalogue the notices and the action read English.
void TestDesktopNotifier::englishNotices()
{
    testsupport::EnglishTexts english;
    QVERIFY(english.installed());
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions")}), qPrintable(server.errorString()));
    DesktopNotifier notifier(DBusNotificationBus::on(QDBusConnection(server.connectionName())));
    notifier.lineFree(7);
    QTRY_COMPARE(server.calls(QStringLiteral("Notify")).size(), 1);
    const QVariantList warning = server.calls(QStringLiteral("Notify")).constFirst().args;
    QCOMPARE(warning.at(4).toString(), QStringLiteral("The line is free. Powering off in 7 s."));
    QCOMPARE(warning.at(5).toStringList(), (QStringList{QStringLiteral("cancel"), QStringLiteral("Cancel")}));
    notifier.sessionEndRefused(SessionEnd::PowerOff, QStringLiteral("apt holds it off"));
    QTRY_COMPARE(server.calls(QStringLiteral("Notify")).size(), 2);
    QCOMPARE(server.calls(QStringLiteral("Notify")).at(1).args.at(4).toString(),
             QStringLiteral("Could not power off: apt holds it off"));
}

void TestDesktopNotifier::warningClosedWhenTheRunEnds()
{
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions")}), qPrintable(server.errorString()));
    DesktopNotifier notifier(DBusNotificationBus::on(QDBusConnection(server.connectionName())));
    notifier.sessionEndRefused(SessionEnd::Restart, QString());
    notifier.lineFree(3); // before the refusal went out: only the newest is shown
    QTRY_COMPARE(server.calls(QStringLiteral("Notify")).size(), 1);
    QCOMPARE(server.calls(QStringLiteral("Notify")).constFirst().args.at(4).toString(),
             QStringLiteral("回線が空きました。あと 3 秒で電源を切ります。"));

    notifier.runEnded();
    QTRY_COMPARE(server.calls(QStringLiteral("CloseNotification")).size(), 1);
    QCOMPARE(server.calls(QStringLiteral("CloseNotification")).constFirst().args.value(0).toUInt(), 1u);
}

void TestDesktopNotifier::rehearsedEndOutlivesTheRun()
{
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions"), QStringLiteral("body")}), qPrintable(server.errorString()));
    DesktopNotifier notifier(DBusNotificationBus::on(QDBusConnection(server.connectionName())));
    // A QuitTime of 0: the warning and the moment it would power off come in
    // one tick, and the run ends while the warning is still on its way.
    notifier.lineFree(0);
    QTRY_COMPARE(server.calls(QStringLiteral("Notify")).size(), 1);
    notifier.sessionEndRehearsed(SessionEnd::PowerOff);
    notifier.runEnded();

    QElapsedTimer clock;
    clock.start();
    notifier.deliver(30000);
    QVERIFY2(clock.elapsed() < 30000, "deliver() waited for its deadline, not for the server");
    const QList<MockNotifications::Call> notices = server.calls(QStringLiteral("Notify"));
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices.at(1).args.at(1).toUInt(), 1u); // in the warning's place
    QCOMPARE(notices.at(1).args.at(4).toString(),
             QStringLiteral("リハーサル: ここで電源を切るところです (would power off now)"));
    QVERIFY(notices.at(1).args.at(5).toStringList().isEmpty());
    // It stays: closing the warning must not take it away.
    QTest::qWait(300);
    QVERIFY(server.calls(QStringLiteral("CloseNotification")).isEmpty());

    notifier.sessionEndRehearsed(SessionEnd::Restart); // after the end: nothing more is sent
    QCoreApplication::processEvents();
    QCOMPARE(server.calls(QStringLiteral("Notify")).size(), 2);
}

void TestDesktopNotifier::cancelActionOnlyForOurWarning()
{
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions")}), qPrintable(server.errorString()));
    // The notifier shares the fixture's connection, so a signal the mock sent
    // before answering EmitSignal has reached it once the call returns.
    DesktopNotifier notifier(DBusNotificationBus::on(QDBusConnection(server.connectionName())));
    QSignalSpy cancels(&notifier, &DesktopNotifier::cancelRequested);
    notifier.lineFree(10);
    QTRY_COMPARE(server.calls(QStringLiteral("Notify")).size(), 1);

    QVERIFY(server.invokeAction(2, QStringLiteral("cancel")));  // another program's notification
    QVERIFY(server.invokeAction(1, QStringLiteral("default"))); // a click on the body
    QCoreApplication::processEvents();
    QCOMPARE(cancels.count(), 0);

    QVERIFY(server.invokeAction(1, QStringLiteral("cancel")));
    QTRY_COMPARE(cancels.count(), 1);

    // Once the run is over the action leads nowhere.
    notifier.runEnded();
    QVERIFY(server.invokeAction(1, QStringLiteral("cancel")));
    QCoreApplication::processEvents();
    QCOMPARE(cancels.count(), 1);
}

// In use again: the warning goes; free again: it comes back with the
// seconds still missing, in the place of the earlier one; a refusal notice
// is never taken away for the line.
void TestDesktopNotifier::warningWithdrawnWhileInUseAndReplacedWhenFree()
{
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions")}), qPrintable(server.errorString()));
    DesktopNotifier notifier(DBusNotificationBus::on(QDBusConnection(server.connectionName())));
    QSignalSpy cancels(&notifier, &DesktopNotifier::cancelRequested);
    notifier.lineFree(20);
    QTRY_COMPARE(server.calls(QStringLiteral("Notify")).size(), 1);

    notifier.lineInUseAgain();
    QTRY_COMPARE(server.calls(QStringLiteral("CloseNotification")).size(), 1);
    QCOMPARE(server.calls(QStringLiteral("CloseNotification")).constFirst().args.value(0).toUInt(), 1u);
    // The cancel action of a withdrawn warning leads nowhere.
    QVERIFY(server.invokeAction(1, QStringLiteral("cancel")));
    QCoreApplication::processEvents();
    QCOMPARE(cancels.count(), 0);

    notifier.lineFree(12);
    QTRY_COMPARE(server.calls(QStringLiteral("Notify")).size(), 2);
    const QVariantList again = server.calls(QStringLiteral("Notify")).at(1).args;
    QCOMPARE(again.at(1).toUInt(), 1u); // replaces the earlier one
    QCOMPARE(again.at(4).toString(), QStringLiteral("回線が空きました。あと 12 秒で電源を切ります。"));
    QCOMPARE(again.at(5).toStringList(), (QStringList{QStringLiteral("cancel"), QStringLiteral("キャンセル")}));
    QVERIFY(server.invokeAction(1, QStringLiteral("cancel")));
    QTRY_COMPARE(cancels.count(), 1);

    notifier.sessionEndRefused(SessionEnd::PowerOff, QStringLiteral("apt が止めています"));
    QTRY_COMPARE(server.calls(QStringLiteral("Notify")).size(), 3);
    QCOMPARE(server.calls(QStringLiteral("Notify")).at(2).args.at(1).toUInt(), 1u);
    QCOMPARE(server.calls(QStringLiteral("Notify")).at(2).args.at(4).toString(),
             QStringLiteral("電源を切れませんでした: apt が止めています"));
    notifier.lineInUseAgain();
    notifier.runEnded();
    QCoreApplication::processEvents();
    // Our own calls go out on this connection before the fixture's next one.
    QCOMPARE(server.calls(QStringLiteral("CloseNotification")).size(), 1);
}

// A warning withdrawn before the server has even told its capabilities
// never shows.
void TestDesktopNotifier::warningWithdrawnBeforeItWentOut()
{
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions")}), qPrintable(server.errorString()));
    DesktopNotifier notifier(DBusNotificationBus::on(QDBusConnection(server.connectionName())));
    notifier.lineFree(20);
    notifier.lineInUseAgain();
    notifier.sessionEndRefused(SessionEnd::PowerOff, QStringLiteral("x"));
    QTRY_COMPARE(server.calls(QStringLiteral("Notify")).size(), 1);
    QCOMPARE(server.calls(QStringLiteral("Notify")).constFirst().args.at(4).toString(),
             QStringLiteral("電源を切れませんでした: x"));
    QVERIFY(server.calls(QStringLiteral("CloseNotification")).isEmpty());
}

// Waiting for its bus, the notifier keeps the newest notice and shows it
// once the bus comes; with no bus to be had it shows nothing, and nothing
// of it waits.
void TestDesktopNotifier::busHandedOverLater_data()
{
    QTest::addColumn<bool>("busComes");
    QTest::newRow("bus comes") << true;
    QTest::newRow("no bus") << false;
}

void TestDesktopNotifier::busHandedOverLater()
{
    QFETCH(bool, busComes);
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions")}), qPrintable(server.errorString()));
    DesktopNotifier notifier;
    notifier.lineFree(7);
    notifier.attach(busComes ? DBusNotificationBus::on(QDBusConnection(server.connectionName())) : nullptr);
    notifier.sessionEndRefused(SessionEnd::PowerOff, QStringLiteral("y"));
    if (busComes) {
        QTRY_COMPARE(server.calls(QStringLiteral("Notify")).size(), 1);
        QCOMPARE(server.calls(QStringLiteral("Notify")).constFirst().args.at(4).toString(),
                 QStringLiteral("電源を切れませんでした: y"));
    } else {
        QTest::qWait(200);
        QVERIFY(server.calls(QStringLiteral("Notify")).isEmpty());
    }
}

void TestDesktopNotifier::noServerNeverHoldsUpTheCaller_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("no session bus") << QStringLiteral("none");
    QTest::newRow("bus without a server") << QStringLiteral("bus");
    QTest::newRow("server that never answers") << QStringLiteral("silent");
}

void TestDesktopNotifier::noServerNeverHoldsUpTheCaller()
{
    QFETCH(QString, server);

    MockNotifications session;
    QString connectionName = QStringLiteral("tovanel-test-disabled-bus");
    if (server == QLatin1String("none")) {
        QVERIFY(!QDBusConnection::connectToBus(QStringLiteral("disabled:"), connectionName).isConnected());
    } else if (server == QLatin1String("bus")) {
        QVERIFY2(session.startBusOnly(), qPrintable(session.errorString()));
        connectionName = session.connectionName();
    } else {
        QVERIFY2(session.start({QStringLiteral("actions")}), qPrintable(session.errorString()));
        QVERIFY(session.hangNotify(30));
        connectionName = session.connectionName();
    }

    QElapsedTimer clock;
    clock.start();
    DesktopNotifier notifier(DBusNotificationBus::on(QDBusConnection(connectionName), 500));
    QVERIFY2(clock.elapsed() < InstantMs, qPrintable(QString::number(clock.elapsed())));
    // Let the capabilities come (or fail) so that the warning goes out.
    QTest::qWait(100);

    const auto instant = [&clock](const std::function<void()> &call) {
        clock.restart();
        call();
        return clock.elapsed() < InstantMs;
    };
    QVERIFY(instant([&] { notifier.lineFree(2); }));
    QVERIFY(instant([&] { notifier.sessionEndRefused(SessionEnd::PowerOff, QStringLiteral("refused")); }));
    QTest::qWait(700); // past the deadline of the call that hangs
    QVERIFY(instant([&] { notifier.lineFree(2); }));
    QVERIFY(instant([&] { notifier.runEnded(); }));

    if (server == QLatin1String("none"))
        QDBusConnection::disconnectFromBus(connectionName);
}

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktop_notifier.moc"

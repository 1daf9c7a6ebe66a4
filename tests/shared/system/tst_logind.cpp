// Power-off and reboot against python3-dbusmock's logind on a private bus.

#include "linux_services.h"
#include "logind.h"
#include "mock_logind.h"
#include "silent_bus.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using tovanel::LinuxSystemServices;
using tovanel::SessionEndResult;
using Refusal = tovanel::SessionEndResult::Refusal;

// Checks how power-off and reboot requests, the watch for a lifted shutdown block and the watch
// for wake-ups behave towards logind. Tests that use the mock start it and pass the private-bus
// check before the request meant for it goes out, then compare both the result handed back and the
// calls the mock recorded. The two tests that point DBUS_SYSTEM_BUS_ADDRESS elsewhere put the old
// value back before their first check of the result, because the variable belongs to the whole
// process and later tests run in it too. Refusal is declared a metatype here so that it can be a
// column of test data.
Q_DECLARE_METATYPE(Refusal)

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
    void silentSystemBusIsRefusedWithinTheTimeout();
    void liftedBlockIsHeard_data();
    void liftedBlockIsHeard();
    void wakeUpIsToldOnce_data();
    void wakeUpIsToldOnce();
    void wakeUpSignalIsHeard();
    void awakeMachineTellsNoWakeUp();

private:
    // Turns the reboot flag of a data row into a call, so one test body covers both verbs. False
    // goes to ExitWindowsSession(), which the tests expect to arrive at logind as PowerOff.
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
    // Comparing whole lists checks the number of calls and their argument together. With reboot
    // false the power-off list must be exactly {false} and the reboot list empty, so a repeated
    // call or the wrong verb fails here.
    QCOMPARE(logind.powerOffCalls(), reboot ? QList<bool>{} : QList<bool>{false});
    QCOMPARE(logind.rebootCalls(), reboot ? QList<bool>{false} : QList<bool>{});
}

// Each row pairs a D-Bus error name with the class the caller gets. Two different errors share
// NotPermitted, and a name with no class of its own, com.example.Odd, must end as Other.
void TestLogind::errorReplyIsRefusal_data()
{
    QTest::addColumn<bool>("reboot");
    QTest::addColumn<QString>("error");
    QTest::addColumn<Refusal>("refusal");
    QTest::newRow("power-off, inhibited")
        << false << QStringLiteral("org.freedesktop.login1.BlockedByInhibitorLock") << Refusal::Inhibited;
    QTest::newRow("power-off, needs authorisation")
        << false << QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") << Refusal::NotPermitted;
    QTest::newRow("power-off, access denied")
        << false << QStringLiteral("org.freedesktop.DBus.Error.AccessDenied") << Refusal::NotPermitted;
    QTest::newRow("reboot, already shutting down")
        << true << QStringLiteral("org.freedesktop.login1.OperationInProgress") << Refusal::Busy;
    QTest::newRow("power-off, an error of its own") << false << QStringLiteral("com.example.Odd") << Refusal::Other;
}

void TestLogind::errorReplyIsRefusal()
{
    QFETCH(bool, reboot);
    QFETCH(QString, error);
    QFETCH(Refusal, refusal);
    testsupport::MockLogind logind;
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
    // Has to name the same verb that request() will pick from the flag; otherwise the mock's
    // refusal would be set on a method that is not called.
    const QString method = reboot ? QStringLiteral("Reboot") : QStringLiteral("PowerOff");
    QVERIFY2(logind.refuse(method, error), qPrintable(logind.errorString()));

    LinuxSystemServices services;
    const SessionEndResult result = request(services, reboot);
    QVERIFY(!result.accepted);
    // The class alone loses detail, com.example.Odd being just Other, so the reason must still
    // carry the error name in full.
    QVERIFY2(result.reason.contains(error), qPrintable(result.reason));
    QCOMPARE(result.refusal, refusal);
    // It was asked once, and the other request never.
    QCOMPARE((reboot ? logind.rebootCalls() : logind.powerOffCalls()).size(), 1);
    QVERIFY((reboot ? logind.powerOffCalls() : logind.rebootCalls()).isEmpty());
}

// Only a lock in mode "block" whose colon-separated list holds "shutdown" may refuse.
// "sleep:shutdown:idle" therefore refuses, while "delay" on shutdown and "block" on sleep alone
// let the request through.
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
    // Both verbs go out through one services object, which works because the mock only records
    // them. A row that accepts thus leaves one call of each verb in the counts below.
    for (bool reboot : {false, true}) {
        const SessionEndResult result = request(services, reboot);
        QCOMPARE(result.accepted, accepted);
        if (!accepted) {
            QVERIFY2(result.reason.contains(QLatin1String("tovanel-test")), qPrintable(result.reason));
            QCOMPARE(result.refusal, Refusal::Inhibited);
            // The holder's name is wanted in a field of its own as well as inside the reason text,
            // so a caller need not parse the text.
            QCOMPARE(result.inhibitor, QStringLiteral("tovanel-test"));
        }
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
    // Nothing creates this path in the fresh folder, so there is no socket to connect to.
    const QByteArray address = "unix:path=" + QFile::encodeName(dir.filePath(QStringLiteral("no-bus-here")));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    // Checked before any request goes out: with the variable unchanged, the calls below could
    // reach the machine's own logind and really power it off.
    if (qgetenv("DBUS_SYSTEM_BUS_ADDRESS") != address)
        QFAIL("the system bus address is not the test's own");

    LinuxSystemServices services;
    const SessionEndResult powerOff = services.ExitWindowsSession();
    const SessionEndResult reboot = services.RestartComputer();
    // Must come before the checks, since a failing QVERIFY returns from the function at once and
    // would leave the dead address to later tests.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", before);
    QVERIFY(!powerOff.accepted);
    QVERIFY(!reboot.accepted);
    // A missing bus and a bus without logind are both NoLogind; this text is what tells them
    // apart.
    QVERIFY2(powerOff.reason.contains(QLatin1String("no system bus")), qPrintable(powerOff.reason));
    QCOMPARE(powerOff.refusal, Refusal::NoLogind);
}

void TestLogind::noLogindIsRefusal()
{
    // A bus daemon with no logind on it: the connection succeeds, and the error reply
    // ServiceUnknown comes from the bus itself.
    testsupport::MockLogind bus;
    QVERIFY2(bus.startBusOnly(), qPrintable(bus.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(bus);

    LinuxSystemServices services;
    const SessionEndResult result = services.ExitWindowsSession();
    QVERIFY(!result.accepted);
    QVERIFY2(result.reason.contains(QLatin1String("ServiceUnknown")), qPrintable(result.reason));
    QCOMPARE(result.refusal, Refusal::NoLogind);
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
    // Unlike NoLogind, here the service is present and the call was sent, but no reply came back.
    QCOMPARE(result.refusal, Refusal::NoAnswer);
    // A few seconds, never the mock's hour.
    QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
}

// A system bus that takes the connection and never answers is a refusal
// within the request's deadline, and leaves the process able to reach a
// logind that answers (the connections of QtDBus are made one at a time).
void TestLogind::silentSystemBusIsRefusedWithinTheTimeout()
{
    testsupport::SilentBus silent;
    QVERIFY2(silent.start(), qPrintable(silent.errorString()));
    const QByteArray before = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", silent.address().toLocal8Bit());

    LinuxSystemServices services;
    QElapsedTimer clock;
    clock.start();
    const SessionEndResult result = services.ExitWindowsSession();
    // Read straight after the call, so that the checks that follow do not count towards the limit.
    const qint64 elapsed = clock.elapsed();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", before);
    QVERIFY(!result.accepted);
    QCOMPARE(result.refusal, Refusal::NoAnswer);
    // Shows that the refusal came from a bus that was reached and stayed silent, not from a
    // connection that failed.
    QVERIFY(silent.connections() >= 1);
    // The deadline of five seconds and the hand-over, never more.
    QVERIFY2(elapsed < 6000, qPrintable(QString::number(elapsed)));

    testsupport::MockLogind logind;
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
    // Uses the same services object on purpose: the request stuck on the silent bus must not hold
    // up the next one.
    const SessionEndResult next = services.ExitWindowsSession();
    QVERIFY2(next.accepted, qPrintable(next.reason));
    QCOMPARE(logind.powerOffCalls(), QList<bool>{false});
}

// After a refusal for a block, the watch hears that it is gone: from
// logind's PropertiesChanged where logind announces it (the poll set far
// beyond the test's wait), and by looking at ListInhibitors where it does not.
void TestLogind::liftedBlockIsHeard_data()
{
    QTest::addColumn<bool>("announced");
    QTest::addColumn<int>("pollMs");
    // An hour between looks against a wait of ten seconds leaves the signal as the only way to
    // pass; the other row looks every 200 ms and gets no announcement.
    QTest::newRow("announced by PropertiesChanged") << true << 3600000;
    QTest::newRow("seen by looking") << false << 200;
}

void TestLogind::liftedBlockIsHeard()
{
    QFETCH(bool, announced);
    QFETCH(int, pollMs);
    testsupport::MockLogind logind;
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
    if (announced)
        QVERIFY2(logind.announceBlockInhibited(), qPrintable(logind.errorString()));
    QVERIFY2(logind.addInhibitor(), qPrintable(logind.errorString()));

    tovanel::detail::LogindWatch watch(pollMs, 3000);
    watch.expectLift(true);
    // The block may be released only once the watch listens, because D-Bus does not repeat a
    // signal for those who subscribe later.
    QTRY_VERIFY_WITH_TIMEOUT(watch.listening(), 10000);
    if (!announced)
        QTest::qWait(3 * pollMs); // a few looks, all of which find the block
    QVERIFY(!watch.takeLifted());

    QVERIFY2(logind.releaseInhibitors(), qPrintable(logind.errorString()));
    bool lifted = false; // takeLifted() answers true only once
    // QTRY_VERIFY evaluates its expression again after it first holds. Without the kept flag, that
    // second takeLifted() would answer false and fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(lifted = lifted || watch.takeLifted(), 10000);
    QVERIFY(!watch.takeLifted());
}

// A wake-up is told once, whether logind's signal or the clocks tell of it
// first, and the clocks alone tell of one where logind says nothing. Steps:
// "slept N" the time slept grows by N ms; "sleep" and "wake" logind's
// PrepareForSleep(true) and (false); "take SOURCE MS" or "take none" what
// take() answers.
void TestLogind::wakeUpIsToldOnce_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("the clocks alone")
        << QStringList{"slept 5000", "take clock 5000", "take none"};
    // Together with the rows of 5000 ms this brackets the threshold: 900 ms is not told, 5000 ms
    // is.
    QTest::newRow("too short to tell, twice over")
        << QStringList{"slept 900", "take none", "slept 900", "take none"};
    QTest::newRow("the signal before the tick")
        << QStringList{"sleep", "slept 5000", "wake", "take logind 5000", "take none"};
    QTest::newRow("the tick before the signal")
        << QStringList{"sleep", "slept 5000", "take clock 5000", "wake", "take none"};
    QTest::newRow("the signal with no time slept")
        << QStringList{"sleep", "wake", "take logind 0", "take none"};
    QTest::newRow("a wake with no sleep heard") << QStringList{"wake", "take logind 0"};
    // The first "wake" belongs to the sleep the clocks already told and is swallowed. That must
    // not carry over, so the second sleep and wake are told again, with 0 ms slept.
    QTest::newRow("the next sleep after one the clocks told")
        << QStringList{"sleep", "slept 5000", "take clock 5000", "wake", "sleep", "wake", "take logind 0"};
}

void TestLogind::wakeUpIsToldOnce()
{
    QFETCH(QStringList, steps);
    // Starts away from zero, so a watch that took no baseline would report 123456 ms of sleep.
    qint64 slept = 123456;
    // The lambda holds slept by reference, so each "slept" step changes what the watch reads next.
    tovanel::detail::SleepWatch watch([&slept] { return slept; });
    QVERIFY(!watch.take()); // the baseline

    for (const QString &step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        if (words[0] == QLatin1String("slept")) {
            slept += words[1].toLongLong();
        } else if (words[0] == QLatin1String("sleep") || words[0] == QLatin1String("wake")) {
            // Called by name and, within one thread, directly, so the watch has handled it before
            // the next step. "sleep" passes true, "wake" false.
            QVERIFY(QMetaObject::invokeMethod(&watch, "onPrepareForSleep",
                                              Q_ARG(bool, words[0] == QLatin1String("sleep"))));
        } else {
            // The answer is put into the words of the step itself and compared whole: a wake-up
            // from logind with 5000 ms becomes "take logind 5000".
            const std::optional<tovanel::WakeUp> wake = watch.take();
            QString got = QStringLiteral("take none");
            if (wake)
                got = QStringLiteral("take %1 %2")
                          .arg(wake->source == tovanel::WakeUp::Source::Logind ? QStringLiteral("logind")
                                                                                 : QStringLiteral("clock"))
                          .arg(wake->sleptMs);
            QCOMPARE(got, step);
        }
    }
}

// logind's signal reaches the watch over the system bus.
void TestLogind::wakeUpSignalIsHeard()
{
    testsupport::MockLogind logind;
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
    // A clock that stands at 0 never shows any sleep, so only the signal can produce a wake-up
    // here.
    tovanel::detail::SleepWatch watch([] { return qint64(0); });
    QVERIFY(!watch.take());
    QTRY_VERIFY_WITH_TIMEOUT(watch.listening(), 10000);
    QVERIFY(!watch.take());

    QVERIFY2(logind.emitPrepareForSleep(true), qPrintable(logind.errorString()));
    QVERIFY2(logind.emitPrepareForSleep(false), qPrintable(logind.errorString()));
    std::optional<tovanel::WakeUp> wake; // take() answers only once
    // Once wake holds a value, take() is not called again; a further call would overwrite it with
    // an empty answer.
    QTRY_VERIFY_WITH_TIMEOUT(wake.has_value() || (wake = watch.take()).has_value(), 10000);
    QCOMPARE(wake->source, tovanel::WakeUp::Source::Logind);
    QVERIFY(!watch.take());
}

// The real clocks: the time slept is there to read and does not grow while
// the machine is awake, whatever the load, so no tick finds a wake-up that
// was none.
void TestLogind::awakeMachineTellsNoWakeUp()
{
    const qint64 slept = tovanel::detail::sleptSinceBootMs();
    QVERIFY2(slept >= 0, qPrintable(QString::number(slept)));
    tovanel::detail::SleepWatch watch;
    QVERIFY(!watch.take());
    for (int i = 0; i < 3; ++i) {
        // Blocks without running the event loop, so the answers rest on the clocks alone.
        QTest::qSleep(600);
        QVERIFY(!watch.take());
    }
    // Looks at the growth over the whole run, which catches a slow drift whose single steps were
    // each too small for take() to tell.
    QVERIFY(tovanel::detail::sleptSinceBootMs() - slept < tovanel::detail::SleepWatch::MinSleepMs);
}

// Provides a QCoreApplication, whose event loop the D-Bus signals need, without asking for a
// display.
QTEST_GUILESS_MAIN(TestLogind)
#include "tst_logind.moc"

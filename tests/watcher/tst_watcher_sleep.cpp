// Whole runs of the built watcher across a suspend, as logind tells of one:
// a mock logind on a private system bus sends PrepareForSleep, a mock
// notification server on a private session bus shows the warning, and a
// pseudo-terminal nobody holds is the port, so the line is free from the
// first probe. The time window is the whole day; the window shows on the
// offscreen platform.

#include "mock_logind.h"
#include "mock_notifications.h"
#include "offscreen_watcher.h"
#include "pty_port.h"
#include "wait_for.h"

#include <QElapsedTimer>
#include <QTest>

using testsupport::MockLogind;
using testsupport::MockNotifications;
using testsupport::waitFor;

namespace {

constexpr int Idle = 2;
constexpr int Quit = 15;

QString warning(int seconds)
{
    return QStringLiteral("回線が空きました。あと %1 秒で電源を切ります。").arg(seconds);
}

} // namespace

class TestWatcherSleep : public QObject {
    Q_OBJECT

private slots:
    void wakeUpStartsTheFreeCountAfresh();
};

// The line is free from the first probe; some seconds before the power-off
// the machine sleeps and wakes. The free seconds before the sleep are
// dropped: the warning is taken away and given again with the whole count,
// and the power-off comes QuitTime seconds after the wake-up at the soonest
// (ticks only ever stretch), not the few seconds the count still lacked.
void TestWatcherSleep::wakeUpStartsTheFreeCountAfresh()
{
    MockLogind logind;
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
    MockNotifications server;
    QVERIFY2(server.start({QStringLiteral("actions"), QStringLiteral("body")}), qPrintable(server.errorString()));
    testsupport::PtyPort port;
    QVERIFY2(port.isValid(), qPrintable(port.errorString()));

    QProcessEnvironment env = logind.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), server.busAddress());
    testsupport::OffscreenWatcher run(QStringLiteral(TOVANEL_WATCHER), env);
    QVERIFY(run.start(testsupport::wholeDaySettings(QStringLiteral("/bin/true"), Idle, Quit, port.path())));

    const auto notices = [&] { return server.calls(QStringLiteral("Notify")); };
    QVERIFY(waitFor([&] { return notices().size() == 1; }));
    QCOMPARE(notices().constFirst().args.value(4).toString(), warning(Quit));
    QVERIFY(waitFor([&] { return logind.hasListener(QStringLiteral("PrepareForSleep")); }));
    // Part of the count goes by before the sleep; most of it is still to come.
    QTest::qWait(5000);
    QVERIFY2(logind.powerOffCalls().isEmpty(), "power-off before the sleep");
    QVERIFY2(logind.emitPrepareForSleep(true), qPrintable(logind.errorString()));
    QVERIFY2(logind.emitPrepareForSleep(false), qPrintable(logind.errorString()));
    QElapsedTimer sinceWake;
    sinceWake.start();

    QVERIFY(waitFor([&] { return server.calls(QStringLiteral("CloseNotification")).size() == 1; }));
    QVERIFY(waitFor([&] { return notices().size() == 2; }));
    QCOMPARE(notices().at(1).args.value(4).toString(), warning(Quit));

    QVERIFY(waitFor([&] { return !logind.powerOffCalls().isEmpty(); }));
    // A tick may come up to a twentieth early.
    QVERIFY2(sinceWake.elapsed() >= Quit * 950, qPrintable(QString::number(sinceWake.elapsed())));
    QVERIFY(run.endsCleanly());
    QCOMPARE(logind.powerOffCalls(), QList<bool>{false});
}

QTEST_GUILESS_MAIN(TestWatcherSleep)
#include "tst_watcher_sleep.moc"

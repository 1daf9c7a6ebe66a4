// Whole runs of the built watcher across a suspend, as logind tells of one:
// a mock logind on a private system bus sends PrepareForSleep, a mock
// notification server on a private session bus shows the warning, and a
// pseudo-terminal nobody holds is the port, so the line is free from the
// first probe. The time window is the whole day; the window shows on the
// offscreen platform.

#include "mock_logind.h"
#include "mock_notifications.h"
#include "pty_port.h"
#include "wait_for.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using testsupport::MockLogind;
using testsupport::MockNotifications;

namespace {

constexpr int Deadline = 60000;
constexpr int Idle = 2;
constexpr int Quit = 15;

template <typename Predicate>
bool waitFor(Predicate predicate, int timeoutMs = Deadline)
{
    return testsupport::waitFor(predicate, timeoutMs);
}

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

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("config/tovanel")));
    const QByteArray ini = "[Options]\r\nFile=/bin/true\r\nStartHour=0\r\nStartMinute=0\r\nEndHour=0\r\nEndMinute=0\r\n"
                           "IdleMinutes=" + QByteArray::number(Idle) + "\r\nQuitTime=" + QByteArray::number(Quit)
        + "\r\nComPort=" + port.path().toLocal8Bit() + "\r\nVisible=0\r\n"
        + "[Week]\r\nMonday=1\r\nTuesday=1\r\nWednesday=1\r\nThursday=1\r\nFriday=1\r\nSaturday=1\r\nSunday=1\r\n";
    QFile file(dir.filePath(QStringLiteral("config/tovanel/Tovanel.Ini")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size());
    file.close();

    QProcessEnvironment env = logind.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), server.busAddress());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess watcher;
    watcher.setProcessEnvironment(env);
    watcher.setWorkingDirectory(dir.path());
    watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watcher.start(QStringLiteral(TOVANEL_WATCHER), {});
    QVERIFY(watcher.waitForStarted(Deadline));
    const auto stop = qScopeGuard([&] {
        if (watcher.state() != QProcess::NotRunning) {
            watcher.kill();
            watcher.waitForFinished(5000);
        }
    });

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
    // waitForFinished() is false for a process that has already ended.
    QVERIFY(watcher.state() == QProcess::NotRunning || watcher.waitForFinished(Deadline));
    QCOMPARE(watcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watcher.exitCode(), 0);
    QCOMPARE(logind.powerOffCalls(), QList<bool>{false});
}

QTEST_GUILESS_MAIN(TestWatcherSleep)
#include "tst_watcher_sleep.moc"

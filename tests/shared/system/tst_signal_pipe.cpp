/*
 * Raises signals in the test's own process and watches them come out of SignalPipe as its caught
 * signal, once the event loop runs. Several raised before the loop reads are reported once, as the
 * last of them. The old dispositions return when a pipe is destroyed, and a second pipe catches
 * nothing while the first lives. Each raise of SIGUSR1 or SIGUSR2 needs a catching pipe, as their
 * default action ends the process.
 */
#include "signal_pipe.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

using tovanel::SignalPipe;

namespace {

// The disposition of `signal` now.
void (*handlerOf(int signal))(int)
{
    struct sigaction now = {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

} // namespace

class TestSignalPipe : public QObject {
    Q_OBJECT

private slots:
    void reachesTheLoop();
    void manyAtOnceAreTheLast();
    void putsBackWhatWasThere();
    void oneCatchesAtATime();
};

void TestSignalPipe::reachesTheLoop()
{
    SignalPipe pipe({SIGUSR1, SIGUSR2});
    QVERIFY(pipe.isCatching());
    QSignalSpy caught(&pipe, &SignalPipe::caught);
    QCOMPARE(::raise(SIGUSR2), 0);
    // The handler only writes: nothing is heard before the loop reads.
    QCOMPARE(caught.count(), 0);
    QVERIFY(caught.wait(10000));
    QCOMPARE(caught.takeFirst().at(0).toInt(), SIGUSR2);
    QCOMPARE(::raise(SIGUSR1), 0);
    QVERIFY(caught.wait(10000));
    QCOMPARE(caught.takeFirst().at(0).toInt(), SIGUSR1);
}

void TestSignalPipe::manyAtOnceAreTheLast()
{
    SignalPipe pipe({SIGUSR1, SIGUSR2});
    QSignalSpy caught(&pipe, &SignalPipe::caught);
    for (int signal : {SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR2})
        QCOMPARE(::raise(signal), 0);
    QVERIFY(caught.wait(10000));
    // Gives a second report the chance to arrive, so that the count of 1 means something.
    QCoreApplication::processEvents();
    QCOMPARE(caught.count(), 1);
    QCOMPARE(caught.at(0).at(0).toInt(), SIGUSR2);
}

void TestSignalPipe::putsBackWhatWasThere()
{
    // Two different dispositions, so that putting back one fixed value would fail below.
    std::signal(SIGUSR1, SIG_IGN);
    std::signal(SIGUSR2, SIG_DFL);
    {
        SignalPipe pipe({SIGUSR1, SIGUSR2});
        QVERIFY(handlerOf(SIGUSR1) != SIG_IGN);
        QVERIFY(handlerOf(SIGUSR2) != SIG_DFL);
        // One that came and was never read goes with the pipe.
        QCOMPARE(::raise(SIGUSR1), 0);
    }
    QVERIFY(handlerOf(SIGUSR1) == SIG_IGN);
    QVERIFY(handlerOf(SIGUSR2) == SIG_DFL);
    std::signal(SIGUSR1, SIG_DFL);
}

void TestSignalPipe::oneCatchesAtATime()
{
    SignalPipe first({SIGUSR1});
    QSignalSpy caught(&first, &SignalPipe::caught);
    {
        SignalPipe second({SIGUSR1});
        QVERIFY(!second.isCatching());
    }
    // The second took nothing from the first as it went.
    QCOMPARE(::raise(SIGUSR1), 0);
    QVERIFY(caught.wait(10000));
    QCOMPARE(caught.at(0).at(0).toInt(), SIGUSR1);
    {
        // Another signal is refused too: the limit is one pipe, not one per signal.
        SignalPipe later({SIGUSR2});
        QVERIFY(!later.isCatching());
    }
}

QTEST_GUILESS_MAIN(TestSignalPipe)
#include "tst_signal_pipe.moc"

#include "caption_table.h"
#include "cp932.h"
#include "fake_services.h"
#include "job_checks.h"
#include "settings_file.h"
#include "watch_sequence.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <stdexcept>

using testsupport::FakeSystemServices;
using testsupport::ScriptedJob;
using watcher::CaptionTable;
using watcher::WindowEvent;
using tovanel::Settings;
using watcher::WatchSequence;

namespace {

// Captions and settings hold CP932 bytes, not Unicode, so expected Japanese text goes through here
// before it is compared or stored.
QByteArray sjis(const QString &text)
{
    // The result is taken without a check, so this helper is meant for text CP932 can hold;
    // putSnapshot() below has a date text that it cannot.
    return tovanel::cp932::encode(text).value();
}

/// Settings of a typical run: 4:00 to 7:00, every day, seen, monitoring after
/// 30 ticks, power-off on the eleventh free tick.
Settings typicalSettings()
{
    Settings s;
    s.File = "comm --user=me --password=secret";
    s.StartHour = 4;
    s.StartMinute = 0;
    s.EndHour = 7;
    s.EndMinute = 0;
    s.IdleMinutes = 30;
    s.QuitTime = 10;
    s.ComPort = "COM1";
    s.Visible = false;
    s.IosFile = "IOSFILE";
    return s;
}

/// A start-up on weekday `day` (1 = Sunday, 2026-12-20); 4 is a Wednesday.
QDateTime at(int hour, int minute, int day = 4)
{
    // Days 1 to 7 become 20 to 26 December, so day 4 is the 23rd and no day leaves the month. The
    // 30 seconds take no part in the time window, which compares hours and minutes.
    return QDateTime(QDate(2026, 12, 19 + day), QTime(hour, minute, 30));
}

// Gives the words that appear in the expected traces, so a change here has to be made in the trace
// strings of the data tables too.
QString eventName(WindowEvent event)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new WindowEvent; a value outside the list gives an empty name.
    switch (event) {
    case WindowEvent::Hide: return QStringLiteral("hide");
    case WindowEvent::Show: return QStringLiteral("show");
    case WindowEvent::Normal: return QStringLiteral("normal");
    case WindowEvent::Splash: return QStringLiteral("splash");
    case WindowEvent::Close: return QStringLiteral("close");
    }
    return {};
}

/// An observer that notes each event in `journal`, when one is set:
/// "free(N)" when told the line is free with N free ticks left, "inuse" when
/// told it is in use again, "refused(off)" or "refused(restart)" with the
/// words after a colon.
struct RecordingEvents final : watcher::WatchEvents {
    // Borrowed, not owned. Tests that check the observer point it at the fake's call list, so that
    // notes and calls keep their common order; while it is null the notes are dropped and the
    // traces hold none.
    QStringList *journal = nullptr;

    void lineFree(int freeTicksLeft) override { note(QStringLiteral("free(%1)").arg(freeTicksLeft)); }
    void lineInUseAgain() override { note(QStringLiteral("inuse")); }
    void sessionEndRefused(watcher::SessionEnd kind, const QString &why) override
    {
        // Both values go into one arg() call, which replaces the markers in a single pass, so a
        // reason that itself contains "%1" comes out unchanged.
        note(QStringLiteral("refused(%1:%2)")
                 .arg(kind == watcher::SessionEnd::Restart ? QStringLiteral("restart") : QStringLiteral("off"), why));
    }

    void note(const QString &event)
    {
        if (journal)
            *journal << event;
    }
};

/// One run of the sequence over a CaptionTable and a fresh fake, recording
/// what happened on which tick. The job is the line alone unless `checks`
/// are given.
struct Course {
    FakeSystemServices services;
    CaptionTable window;
    RecordingEvents events;
    ScriptedJob job;
    WatchSequence sequence{window, services, job, &events};

    // Entries carry the tick number because the order inside a tick matters too: "2:close
    // 2:splash" says that the close was asked for before the splash event of the same tick.
    QStringList trace;   ///< "tick:event" for every call and window operation but probes, in order
    QList<int> probeTicks;
    QList<int> logTicks; ///< one entry per log line
    int ticksRun = 0;
    // Set when Timer1Timer() returns false, which it does after an accepted power-off or restart.
    // A window closed for another reason leaves this false.
    bool ended = false;
    // Stays true for a run that did not end, so a test can check it without asking first how the
    // run went.
    bool quietAfterEnd = true; ///< a call after the end did nothing

    Course(const Settings &settings, const QDateTime &snapshot, const QList<ScriptedJob::Check> &checks = {})
        : job(checks.isEmpty() ? ScriptedJob::portAlone(tovanel::cp932::decode(settings.ComPort)) : ScriptedJob(checks))
    {
        window.onEvent = [this](WindowEvent event) { services.calls << eventName(event); };
        watcher::putSettings(window, settings);
        watcher::putSnapshot(window, snapshot, QStringLiteral("12/16/26"));
    }

    /// The port's answers, one letter per probe (F free, U in use), and free
    /// after them.
    void answerPorts(const QString &letters)
    {
        for (QChar c : letters)
            services.portAnswers << (c == QLatin1Char('F'));
        services.portFreeByDefault = true;
    }

    /// Runs until the window closes, the run ends or `maxTicks` ticks have
    /// run. `before` is called with the tick number ahead of each tick.
    void run(int maxTicks, const std::function<void(int)> &before = {})
    {
        // The limit counts ticks since the Course was built, not since this call: run(33) followed
        // by run(200) goes on with tick 33 and stops after tick 199 at the latest.
        while (ticksRun < maxTicks && !window.closed && !ended) {
            // The count goes up ahead of the tick, so tick numbers start at 0 and ticksRun - 1 is
            // the last tick that ran.
            const int tick = ticksRun++;
            if (before)
                before(tick);
            // The sizes are taken after the hook has run, so what the hook itself adds to the
            // lists is not put down to the tick.
            const qsizetype calls = services.calls.size();
            const qsizetype logs = services.log.size();
            ended = !sequence.Timer1Timer();
            // An accepted request closes the window as it ends the run.
            qsizetype last = services.calls.size();
            // The last "close" belongs to the accepted request and is left out, which is why an
            // accepted run reads "3:exit" and not "3:exit 3:close". A close followed by other
            // calls stays in the trace.
            if (ended && last > calls && services.calls[last - 1] == QLatin1String("close"))
                --last;
            // Probes come once a tick and would drown the trace, so they are kept apart as bare
            // tick numbers.
            for (qsizetype i = calls; i < last; ++i) {
                if (services.calls[i] == QLatin1String("probe"))
                    probeTicks << tick;
                else
                    trace << QStringLiteral("%1:%2").arg(tick).arg(services.calls[i]);
            }
            // One tick can log several lines and then appears several times, as in "4 30 30 40".
            for (qsizetype i = logs; i < services.log.size(); ++i)
                logTicks << tick;
        }
        if (ended) {
            // Copies of the state are taken first, then one more tick is sent. The && chain runs
            // from left to right, so the comparisons see the state after that extra tick; with the
            // window still open the chain stops before the tick is sent and the result is false.
            const QStringList calls = services.calls, log = services.log;
            const QList<WindowEvent> events = window.events;
            const QByteArray ticks = window.caption("Label1");
            quietAfterEnd = window.closed && !sequence.Timer1Timer() && services.calls == calls && window.events == events
                            && services.log == log && window.caption("Label1") == ticks;
        }
    }

    QString outcome() const
    {
        // The ended case has to come first: an accepted request closes the window as well, and
        // would otherwise be reported as "closed".
        if (ended)
            return QStringLiteral("ended@%1").arg(ticksRun - 1);
        if (window.closed)
            return QStringLiteral("closed@%1").arg(ticksRun - 1);
        return QStringLiteral("on");
    }

    QString traceText() const { return trace.join(QLatin1Char(' ')); }
};

// Turns the ticks into text, so that a failed comparison prints both lists whole and the data rows
// can give them as one string.
QString joinTicks(const QList<int> &ticks)
{
    QStringList parts;
    for (int t : ticks)
        parts << QString::number(t);
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestWatchSequence : public QObject {
    Q_OBJECT

private slots:
    void numberCaption_data();
    void numberCaption();
    void putSettingsFillsTheWindow();
    void putSnapshot();

    void gates_data();
    void gates();
    void weekdayBoxes_data();
    void weekdayBoxes();
    void weekdayBoxReadOnTick3();
    void closeLetsTheTickRunToItsEnd();

    void monitoring_data();
    void monitoring();
    void probeBeforeTheExitIsAskedAsSuch();
    void captionsTickByTick_data();
    void captionsTickByTick();
    void longRun_data();
    void longRun();
    void watchEvents_data();
    void watchEvents();
    void countdownToThePowerOff_data();
    void countdownToThePowerOff();
    void refusedPowerOffIsAskedAgain_data();
    void refusedPowerOffIsAskedAgain();
    void repeatedRefusalsAreToldOncePerReason();
    void wakeUpStartsTheCountAfresh_data();
    void wakeUpStartsTheCountAfresh();
    void decidingTickWaitsForItsLook_data();
    void decidingTickWaitsForItsLook();
    void liftingIsDecidedOnItsOwnLook();
    void wakeUpDropsTheDecisionThatWaits_data();
    void wakeUpDropsTheDecisionThatWaits();

    void jobDecidesTheTick_data();
    void jobDecidesTheTick();
    void longTextsAreUsedWhole();
    void decisionsAreLoggedWithTheirValues();
    void unfilledWindowThrows();
};

// A number caption holds five characters and the rest is cut from the end: 32767 and -9999 just
// fit, while -10000 becomes "-1000" and -32768 becomes "-3276".
void TestWatchSequence::numberCaption_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("caption");
    QTest::newRow("zero") << 0 << QByteArray("0");
    QTest::newRow("largest") << 32767 << QByteArray("32767");
    QTest::newRow("minus one") << -1 << QByteArray("-1");
    QTest::newRow("-9999 fits") << -9999 << QByteArray("-9999");
    QTest::newRow("-10000 loses its last digit") << -10000 << QByteArray("-1000");
    QTest::newRow("smallest") << -32768 << QByteArray("-3276");
}

void TestWatchSequence::numberCaption()
{
    QFETCH(int, value);
    QFETCH(QByteArray, caption);
    // The rows stay within the 16-bit range, so the cast changes none of them; -32768 and 32767
    // are its two ends.
    QCOMPARE(watcher::numberCaption(qint16(value)), caption);
}

void TestWatchSequence::putSettingsFillsTheWindow()
{
    Settings s = typicalSettings();
    s.File = sjis(QStringLiteral("C:\\通信\\comm.exe /x"));
    s.StartMinute = 15;
    s.IdleMinutes = -10000;
    s.QuitTime = -12345;
    s.Tuesday = false;
    s.Sunday = false;
    s.Visible = true;
    CaptionTable window;
    watcher::putSettings(window, s);

    const QList<QPair<const char *, QByteArray>> captions = {
        {"Label11", s.File}, {"Label12", "4"},     {"Label13", "15"},     {"Label14", "7"},
        {"Label15", "0"},    {"Label16", "-1000"}, {"Label32", "-1234"},  {"Label17", "COM1"},
        {"Label35", "IOSFILE"}};
    for (const auto &[label, text] : captions)
        QCOMPARE(window.caption(label), text);
    const QList<QPair<const char *, bool>> checks = {
        {"CheckBox1", true}, {"CheckBox2", false}, {"CheckBox3", true}, {"CheckBox4", true},
        {"CheckBox5", true}, {"CheckBox6", true},  {"CheckBox7", false}, {"CheckBox8", true}};
    for (const auto &[box, checked] : checks)
        QCOMPARE(window.isChecked(box), checked);

    // The sequence reads back the shortened text, not the setting.
    FakeSystemServices services;
    ScriptedJob job = ScriptedJob::portAlone(QStringLiteral("COM1"));
    WatchSequence sequence(window, services, job);
    watcher::putSnapshot(window, at(5, 0), QStringLiteral("12/16/26"));
    sequence.Timer1Timer();
    QCOMPARE(window.caption("Label23"), QByteArray("-1000"));
}

void TestWatchSequence::putSnapshot()
{
    CaptionTable window;
    // Seconds do not count: 7:00:59 is minute 0.
    watcher::putSnapshot(window, QDateTime(QDate(2026, 12, 26), QTime(7, 0, 59)), QStringLiteral("2026年12月26日"));
    QCOMPARE(window.caption("Label25"), sjis(QStringLiteral("2026年12月26日")));
    QCOMPARE(window.caption("Label34"), window.caption("Label25"));
    // Days are numbered from Sunday as 1, so Saturday 26 December is 7. Hours and minutes are
    // written without a leading zero.
    QCOMPARE(window.caption("Label26"), QByteArray("7")); // Saturday
    QCOMPARE(window.caption("Label28"), QByteArray("7"));
    QCOMPARE(window.caption("Label29"), QByteArray("0"));

    // A date text CP932 cannot hold is shown in the C locale's form.
    watcher::putSnapshot(window, QDateTime(QDate(2026, 12, 20), QTime(23, 59)), QStringLiteral("20 \u0142 2026"));
    // The fallback is made from the date and not from the text that was passed in, so nothing of
    // the unencodable string is left in the caption.
    QCOMPARE(window.caption("Label25"), QByteArray("12/20/26"));
    QCOMPARE(window.caption("Label26"), QByteArray("1")); // Sunday
    QCOMPARE(window.caption("Label28"), QByteArray("23"));
    QCOMPARE(window.caption("Label29"), QByteArray("59"));
}

// Ticks 0 to 5 with monitoring far off: the time window, the weekday, the
// hidden restart and the two window modes.
void TestWatchSequence::gates_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("end");
    QTest::addColumn<QTime>("startUp");
    QTest::addColumn<bool>("dayEnabled");
    QTest::addColumn<bool>("unseen");
    QTest::addColumn<QByteArray>("iosFile");
    QTest::addColumn<bool>("iosExists");
    // One column answers both requests: the rows with a restart file use it for the restart on
    // tick 2, the others for the weekday power-off on tick 3.
    QTest::addColumn<bool>("accepted"); // answer to a restart or power-off
    QTest::addColumn<QString>("trace");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("logTicks");

    // The time window is judged on tick 2, the weekday on tick 3 and the launch comes on tick 4,
    // so six ticks are enough to see the three decisions.
    const QString goesOn = QStringLiteral("0:normal 2:splash 4:show 4:launch");
    // The splash event still follows the close, because asking to close does not cut the tick
    // short; ticks 3 and 4 then do not run, so there is no weekday check and no launch.
    const QString closes = QStringLiteral("0:normal 2:close 2:splash");
    // Both ends belong to the window: with 4 to 7, 4:00 and 7:00 go on while 3:59 and 7:01 close.
    // A start later than the end runs over midnight, so 22 to 2 takes in 23:30 and 1:00. A start
    // equal to the end means the whole day.
    const QTime t4(4, 0), t7(7, 0), t22(22, 0), t2(2, 0);
    // The names are ten and eleven bytes long, on either side of the limit: the first is not
    // looked up even though it exists, the second is. The restart comes before the time window, so
    // it is accepted at 3:00 too, and a refused restart closes the window even at 4:10.
    const QByteArray ios10 = "C:\\IOS.TXT", ios11 = "C:\\IOS2.TXT";
    // Returns a pointer because a lambda without a declared return type drops the reference that
    // newRow() gives, and would then have to copy the row.
    auto row = [](const char *name) { return &QTest::newRow(name); };

    *row("4-7 at 3:59") << t4 << t7 << QTime(3, 59) << true << false << QByteArray("IOSFILE") << false << false << closes << "closed@2" << "2";
    *row("4-7 at 4:00") << t4 << t7 << QTime(4, 0) << true << false << QByteArray("IOSFILE") << false << false << goesOn << "on" << "4";
    *row("4-7 at 7:00") << t4 << t7 << QTime(7, 0) << true << false << QByteArray("IOSFILE") << false << false << goesOn << "on" << "4";
    *row("4-7 at 7:01") << t4 << t7 << QTime(7, 1) << true << false << QByteArray("IOSFILE") << false << false << closes << "closed@2" << "2";
    *row("22-2 at 23:30") << t22 << t2 << QTime(23, 30) << true << false << QByteArray("IOSFILE") << false << false << goesOn << "on" << "4";
    *row("22-2 at 1:00") << t22 << t2 << QTime(1, 0) << true << false << QByteArray("IOSFILE") << false << false << goesOn << "on" << "4";
    *row("22-2 at 22:00") << t22 << t2 << QTime(22, 0) << true << false << QByteArray("IOSFILE") << false << false << goesOn << "on" << "4";
    *row("22-2 at 2:00") << t22 << t2 << QTime(2, 0) << true << false << QByteArray("IOSFILE") << false << false << goesOn << "on" << "4";
    *row("22-2 at 2:01") << t22 << t2 << QTime(2, 1) << true << false << QByteArray("IOSFILE") << false << false << closes << "closed@2" << "2";
    *row("22-2 at 21:59") << t22 << t2 << QTime(21, 59) << true << false << QByteArray("IOSFILE") << false << false << closes << "closed@2" << "2";
    *row("5:30-5:30 at 5:29") << QTime(5, 30) << QTime(5, 30) << QTime(5, 29) << true << false << QByteArray("IOSFILE") << false << false << goesOn << "on" << "4";
    *row("5:30-5:30 at 23:59") << QTime(5, 30) << QTime(5, 30) << QTime(23, 59) << true << false << QByteArray("IOSFILE") << false << false << goesOn << "on" << "4";
    *row("0:00-0:00 at 0:00") << QTime(0, 0) << QTime(0, 0) << QTime(0, 0) << true << false << QByteArray("IOSFILE") << false << false << goesOn << "on" << "4";

    *row("unseen, hidden until tick 4") << t4 << t7 << QTime(4, 10) << true << true << QByteArray("IOSFILE") << false << false
        << "0:hide 0:normal 2:splash 4:show 4:launch" << "on" << "4";
    *row("unseen, outside: never shown") << t4 << t7 << QTime(8, 0) << true << true << QByteArray("IOSFILE") << false << false
        << "0:hide 0:normal 2:close 2:splash" << "closed@2" << "2";

    *row("day disabled, power-off accepted") << t4 << t7 << QTime(4, 10) << false << false << QByteArray("IOSFILE") << false << true
        << "0:normal 2:splash 3:exit" << "ended@3" << "3";
    *row("day disabled, power-off refused: launches") << t4 << t7 << QTime(4, 10) << false << false << QByteArray("IOSFILE") << false << false
        << "0:normal 2:splash 3:exit 4:show 4:launch" << "on" << "3 4";
    *row("day disabled, outside: closes, no power-off") << t4 << t7 << QTime(3, 0) << false << false << QByteArray("IOSFILE") << false << true
        << closes << "closed@2" << "2";

    *row("IosFile of 10 characters, present") << t4 << t7 << QTime(4, 10) << true << false << ios10 << true << true << goesOn << "on" << "4";
    *row("IosFile of 11 characters, absent") << t4 << t7 << QTime(4, 10) << true << false << ios11 << false << true
        << "0:normal 2:exists 2:splash 4:show 4:launch" << "on" << "4";
    *row("IosFile of 11 characters, restart accepted") << t4 << t7 << QTime(3, 0) << false << false << ios11 << true << true
        << "0:normal 2:exists 2:restart" << "ended@2" << "2";
    *row("IosFile of 11 characters, restart refused") << t4 << t7 << QTime(4, 10) << false << false << ios11 << true << false
        << "0:normal 2:exists 2:restart 2:close 2:splash" << "closed@2" << "2";
    // Lengths count bytes: six double-byte characters are twelve.
    *row("IosFile of six kanji, restart accepted") << t4 << t7 << QTime(4, 10) << true << false << sjis(QStringLiteral("再起動要求書")) << true << true
        << "0:normal 2:exists 2:restart" << "ended@2" << "2";
}

void TestWatchSequence::gates()
{
    QFETCH(QTime, start);
    QFETCH(QTime, end);
    QFETCH(QTime, startUp);
    QFETCH(bool, dayEnabled);
    QFETCH(bool, unseen);
    QFETCH(QByteArray, iosFile);
    QFETCH(bool, iosExists);
    QFETCH(bool, accepted);
    QFETCH(QString, trace);
    QFETCH(QString, outcome);
    QFETCH(QString, logTicks);

    Settings s = typicalSettings();
    s.StartHour = qint16(start.hour());
    s.StartMinute = qint16(start.minute());
    s.EndHour = qint16(end.hour());
    s.EndMinute = qint16(end.minute());
    s.Wednesday = dayEnabled;
    s.Visible = unseen;
    s.IosFile = iosFile;
    Course course(s, at(startUp.hour(), startUp.minute()));
    if (iosExists)
        course.services.existingFiles << iosFile;
    course.services.exitAccepted = accepted;
    course.services.restartAccepted = accepted;

    QList<bool> visibleAfter;
    course.run(6, [&](int tick) {
        if (tick > 0)
            visibleAfter << course.window.visible();
    });
    visibleAfter << course.window.visible();

    QCOMPARE(course.traceText(), trace);
    QCOMPARE(course.outcome(), outcome);
    QCOMPARE(joinTicks(course.logTicks), logTicks);
    QVERIFY(course.probeTicks.isEmpty());
    QVERIFY(course.quietAfterEnd);
    if (course.ended) // the accepting tick stops at once: not even counted
        QCOMPARE(course.window.caption("Label1"), QByteArray::number(course.ticksRun - 1));
    else
        QCOMPARE(course.window.caption("Label1"), QByteArray::number(course.ticksRun));
    if (!course.services.launches.isEmpty())
        QCOMPARE(course.services.launches, QList<QByteArray>{s.File});
    if (unseen && outcome == QLatin1String("on"))
        QCOMPARE(visibleAfter, (QList<bool>{false, false, false, false, true, true}));
}

// For each weekday: only its own box unticked powers off on tick 3; only its
// own box ticked does not.
void TestWatchSequence::weekdayBoxes_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<bool>("onlyThisTicked");
    // Two rows for each day: the first finds a sequence that looks at another day's box, the
    // second one that asks for the power-off although its own box is ticked.
    for (int day = 1; day <= 7; ++day) {
        QTest::addRow("day %d unticked", day) << day << false;
        QTest::addRow("day %d alone ticked", day) << day << true;
    }
}

void TestWatchSequence::weekdayBoxes()
{
    QFETCH(int, day);
    QFETCH(bool, onlyThisTicked);
    // The index is the day number with 1 for Sunday, so CheckBox7 comes first and Monday is
    // CheckBox1; the null pointer only fills the place of day 0.
    static const char *const boxOfDay[] = {nullptr, "CheckBox7", "CheckBox1", "CheckBox2", "CheckBox3",
                                           "CheckBox4", "CheckBox5", "CheckBox6"};
    Course course(typicalSettings(), at(5, 0, day));
    // With onlyThisTicked the comparison ticks the one box whose day matches; without it, it
    // unticks that box and ticks the other six. It overrides the boxes that the Course constructor
    // has filled in.
    for (int d = 1; d <= 7; ++d)
        course.window.setChecked(boxOfDay[d], (d == day) == onlyThisTicked);
    // Four ticks are 0 to 3, so the run stops right after the weekday decision.
    course.run(4);
    QCOMPARE(course.services.exitCalls, onlyThisTicked ? 0 : 1);
    if (!onlyThisTicked)
        QCOMPARE(course.trace.last(), QStringLiteral("3:exit"));
}

// The weekday box is read on tick 3 itself: a click in the second before
// counts, one after it does not.
void TestWatchSequence::weekdayBoxReadOnTick3()
{
    Course clickedBefore(typicalSettings(), at(5, 0));
    clickedBefore.run(6, [&](int tick) {
        if (tick == 3)
            clickedBefore.window.setChecked("CheckBox3", false);
    });
    QCOMPARE(clickedBefore.services.exitCalls, 1);

    Settings off = typicalSettings();
    off.Wednesday = false;
    Course reticked(off, at(5, 0));
    reticked.run(6, [&](int tick) {
        if (tick == 3)
            reticked.window.setChecked("CheckBox3", true);
        if (tick == 4)
            reticked.window.setChecked("CheckBox3", false);
    });
    QCOMPARE(reticked.services.exitCalls, 0);
}

// A refused restart and the time window both ask to close on tick 2; the
// rest of that tick still runs, down to a power-off request, and then no
// later tick runs.
void TestWatchSequence::closeLetsTheTickRunToItsEnd()
{
    Settings s = typicalSettings();
    s.IosFile = "/tmp/restart.flag";
    s.IdleMinutes = 0;
    s.QuitTime = 2;
    Course course(s, at(8, 0));
    course.services.existingFiles << s.IosFile;
    course.services.portFreeByDefault = true;
    course.run(10);

    QCOMPARE(course.traceText(), QStringLiteral("0:normal 2:exists 2:restart 2:close 2:splash 2:exit"));
    QCOMPARE(course.outcome(), QStringLiteral("closed@2"));
    QCOMPARE(course.probeTicks, (QList<int>{0, 1, 2}));
    QCOMPARE(course.window.events.count(WindowEvent::Close), 1);
    QCOMPARE(course.window.caption("Label1"), QByteArray("3"));
    QCOMPARE(course.window.caption("Label31"), QByteArray("3"));

    // The window has not gone yet; a stray tick must not run.
    const QStringList calls = course.services.calls;
    QVERIFY(course.sequence.Timer1Timer());
    QCOMPARE(course.services.calls, calls);
    QCOMPARE(course.window.caption("Label1"), QByteArray("3"));
}

// Whole runs inside the window on an enabled day, from the delay to the
// power-off. `ports` scripts the probes ('F' free, 'U' in use); after it
// the port is free.
void TestWatchSequence::monitoring_data()
{
    QTest::addColumn<int>("idle");
    QTest::addColumn<int>("quit");
    QTest::addColumn<QString>("ports");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("maxTicks");
    // The tick of the first probe, equal to the delay; a delay of zero or below starts on tick 0.
    QTest::addColumn<int>("firstProbe");
    QTest::addColumn<QString>("trace");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("logTicks");

    const QString launched = QStringLiteral("0:normal 2:splash 4:show 4:launch");
    // The free count is 1 on tick 30 and 11 on tick 40, the first value above 10. The log ticks
    // stand for the launch, the start of monitoring, the first line state and the power-off.
    QTest::newRow("typical: eleventh free tick") << 30 << 10 << "" << true << 200 << 30
        << launched + " 40:exit" << "ended@40" << "4 30 30 40";
    // The 70 answers cover ticks 30 to 99, so the count starts on tick 100 and passes 10 on tick
    // 110. The change to a free line on tick 100 adds a log entry.
    QTest::newRow("typical: connected for 70 ticks first") << 30 << 10 << QString(70, QLatin1Char('U')) << true << 200 << 30
        << launched + " 110:exit" << "ended@110" << "4 30 30 100 110";
    // Time in use does not reset the count: it is 1 on tick 30, 2 on tick 33 and 3 on tick 34,
    // which is above 2.
    QTest::newRow("free, in use, free add up") << 30 << 2 << "FUUF" << true << 200 << 30
        << launched + " 34:exit" << "ended@34" << "4 30 30 31 33 34";
    QTest::newRow("QuitTime 0: first free tick") << 30 << 0 << "UU" << true << 200 << 30
        << launched + " 32:exit" << "ended@32" << "4 30 30 32 32";
    // A negative QuitTime turns the power-off off altogether, although any free count is larger
    // than it.
    QTest::newRow("QuitTime negative: never") << 30 << -1 << "" << true << 300 << 30
        << launched << "on" << "4 30 30";
    // After the request on tick 40 the next one comes 60 free ticks later, and so on up to tick
    // 340; tick 400 lies past the limit. The repeated refusals add no log ticks, so the list ends
    // with the 40.
    QTest::newRow("refused power-off is asked again once a minute") << 30 << 10 << "" << false << 400 << 30
        << launched + " 40:exit 100:exit 160:exit 220:exit 280:exit 340:exit" << "on" << "4 30 30 40";
    QTest::newRow("port never free") << 30 << 10 << QString(500, QLatin1Char('U')) << true << 400 << 30
        << launched << "on" << "4 30 30";
    // Counting from tick 0 reaches 3 on tick 2, two ticks before the launch, so the program is not
    // started at all.
    QTest::newRow("IdleMinutes 0, QuitTime 2: off before the launch") << 0 << 2 << "" << true << 100 << 0
        << "0:normal 2:splash 2:exit" << "ended@2" << "0 0 2";
    // The refusal does not hold up the rest of the start: the program is launched on tick 4 and
    // the power-off is asked for again on tick 62, 60 free ticks after the first.
    QTest::newRow("IdleMinutes 0, QuitTime 2 refused: launches later") << 0 << 2 << "" << false << 100 << 0
        << "0:normal 2:splash 2:exit 4:show 4:launch 62:exit" << "on" << "0 0 2 4";
    // Tick 4 is both the launch tick and the fifth free tick. The launch comes first within the
    // tick, so the program is started and the session is then ended.
    QTest::newRow("IdleMinutes 0, QuitTime 4: launch comes first") << 0 << 4 << "" << true << 100 << 0
        << "0:normal 2:splash 4:show 4:launch 4:exit" << "ended@4" << "0 0 4 4";
    // The negative delay counts as none. Tick 0 is in use, ticks 1 to 4 are free, and the fourth
    // free tick is above 3.
    QTest::newRow("IdleMinutes negative") << -5 << 3 << "U" << true << 100 << 0
        << "0:normal 2:splash 4:show 4:launch 4:exit" << "ended@4" << "0 0 1 4 4";
}

void TestWatchSequence::monitoring()
{
    QFETCH(int, idle);
    QFETCH(int, quit);
    QFETCH(QString, ports);
    QFETCH(bool, accepted);
    QFETCH(int, maxTicks);
    QFETCH(int, firstProbe);
    QFETCH(QString, trace);
    QFETCH(QString, outcome);
    QFETCH(QString, logTicks);

    Settings s = typicalSettings();
    s.IdleMinutes = qint16(idle);
    s.QuitTime = qint16(quit);
    Course course(s, at(5, 0));
    course.answerPorts(ports);
    course.services.exitAccepted = accepted;
    course.run(maxTicks);

    QCOMPARE(course.traceText(), trace);
    QCOMPARE(course.outcome(), outcome);
    QCOMPARE(joinTicks(course.logTicks), logTicks);
    QVERIFY(course.quietAfterEnd);
    // Probing runs on every tick from the first, up to the end.
    QVERIFY(!course.probeTicks.isEmpty());
    QCOMPARE(course.probeTicks.first(), firstProbe);
    QCOMPARE(course.probeTicks.size(), course.ticksRun - firstProbe);
    for (const QByteArray &port : course.services.probes)
        QCOMPARE(port, QByteArray("COM1"));
}

// Only the probe whose free answer ends the session is asked as such; one
// that then finds the line in use keeps it "[接続中]" and asks nothing, and so
// does every tick after it until the line is free.
void TestWatchSequence::probeBeforeTheExitIsAskedAsSuch()
{
    Settings s = typicalSettings();
    s.QuitTime = 2;
    Course course(s, at(5, 0));
    course.services.portFreeByDefault = true;
    course.services.beforeExitAnswers = {false, false};
    course.services.exitAccepted = true;
    course.run(33);
    QCOMPARE(course.services.exitCalls, 0);
    QCOMPARE(course.window.caption("Label30"), sjis(QStringLiteral("[接続中]")));
    QCOMPARE(course.window.caption("Label31"), QByteArray("2"));
    course.run(200);
    QCOMPARE(course.outcome(), QStringLiteral("ended@34"));
    QCOMPARE(course.services.exitCalls, 1);
    QCOMPARE(course.services.probesBeforeExit, (QList<bool>{false, false, true, true, true}));
    // Each probe is announced on the tick before it, as what it will be.
    QCOMPARE(course.services.probeCourse.join(u' '), QStringLiteral("a0 p0 a0 p0 a1 p1 a1 p1 a1 p1"));
}

// The captions of one run, tick by tick: the delay, the line states, a
// refused power-off that leaves the line state alone, the elapsed display.
// The port: in use on tick 30, free on 31, in use on 32, free from 33; with
// QuitTime 1 the power-off is asked (and refused) on tick 33.
void TestWatchSequence::captionsTickByTick_data()
{
    QTest::addColumn<int>("tick");
    QTest::addColumn<QString>("label24");
    QTest::addColumn<QString>("label30");
    QTest::addColumn<QByteArray>("minutes");
    QTest::addColumn<QByteArray>("seconds");
    QTest::addColumn<QByteArray>("remaining");
    QTest::addColumn<QString>("label27");
    QTest::addColumn<QByteArray>("freeCount");

    const QString wait = QStringLiteral("[未監視]"), watch = QStringLiteral("[監視中]");
    // The line state is six blanks until monitoring starts and is not touched before the first
    // probe on tick 30.
    const QString inUse = QStringLiteral("[接続中]"), free = QStringLiteral("[未接続]"), blank(6, QLatin1Char(' '));
    const QString p = QStringLiteral("P"), running = QStringLiteral("実行中");
    // Minutes and seconds show the ticks that have run, one more than the tick number: tick 0
    // gives second 1 and tick 59 gives 1 minute 0 seconds.
    QTest::newRow("tick 0") << 0 << wait << blank << QByteArray("0") << QByteArray("1") << QByteArray("30") << p << QByteArray("0");
    QTest::newRow("tick 3") << 3 << wait << blank << QByteArray("0") << QByteArray("4") << QByteArray("27") << p << QByteArray("0");
    QTest::newRow("tick 4") << 4 << wait << blank << QByteArray("0") << QByteArray("5") << QByteArray("26") << running << QByteArray("0");
    QTest::newRow("tick 29") << 29 << wait << blank << QByteArray("0") << QByteArray("30") << QByteArray("1") << running << QByteArray("0");
    QTest::newRow("tick 30, in use") << 30 << watch << inUse << QByteArray("0") << QByteArray("31") << QByteArray("0") << running << QByteArray("0");
    // The remaining time is 30 less the tick number and goes on below zero, -1 here and -89 on
    // tick 119.
    QTest::newRow("tick 31, free") << 31 << watch << free << QByteArray("0") << QByteArray("32") << QByteArray("-1") << running << QByteArray("1");
    QTest::newRow("tick 32, in use") << 32 << watch << inUse << QByteArray("0") << QByteArray("33") << QByteArray("-2") << running << QByteArray("1");
    // The count rises to 2 and passes QuitTime 1, so the power-off is asked for; the state text
    // still says in use, from tick 32, although this probe found the line free.
    QTest::newRow("tick 33, refused power-off") << 33 << watch << inUse << QByteArray("0") << QByteArray("34") << QByteArray("-3") << running << QByteArray("2");
    QTest::newRow("tick 34, free") << 34 << watch << free << QByteArray("0") << QByteArray("35") << QByteArray("-4") << running << QByteArray("3");
    QTest::newRow("tick 58") << 58 << watch << free << QByteArray("0") << QByteArray("59") << QByteArray("-28") << running << QByteArray("27");
    QTest::newRow("tick 59") << 59 << watch << free << QByteArray("1") << QByteArray("0") << QByteArray("-29") << running << QByteArray("28");
    QTest::newRow("tick 60") << 60 << watch << free << QByteArray("1") << QByteArray("1") << QByteArray("-30") << running << QByteArray("29");
    QTest::newRow("tick 119") << 119 << watch << free << QByteArray("2") << QByteArray("0") << QByteArray("-89") << running << QByteArray("88");
}

void TestWatchSequence::captionsTickByTick()
{
    QFETCH(int, tick);
    QFETCH(QString, label24);
    QFETCH(QString, label30);
    QFETCH(QByteArray, minutes);
    QFETCH(QByteArray, seconds);
    QFETCH(QByteArray, remaining);
    QFETCH(QString, label27);
    QFETCH(QByteArray, freeCount);

    Settings s = typicalSettings();
    s.QuitTime = 1;
    Course course(s, at(5, 0));
    course.services.portAnswers = {false, true, false};
    course.services.portFreeByDefault = true;
    course.run(tick + 1);
    QCOMPARE(course.services.exitCalls, tick >= 93 ? 2 : tick >= 33 ? 1 : 0);

    const CaptionTable &w = course.window;
    QCOMPARE(w.caption("Label1"), QByteArray::number(tick + 1));
    QCOMPARE(w.caption("Label24"), sjis(label24));
    QCOMPARE(w.caption("Label30"), sjis(label30));
    QCOMPARE(w.caption("Label2"), minutes);
    QCOMPARE(w.caption("Label3"), seconds);
    QCOMPARE(w.caption("Label23"), remaining);
    QCOMPARE(w.caption("Label27"), sjis(label27));
    QCOMPARE(w.caption("Label31"), freeCount);
}

// Past 32767 ticks the run goes on: the elapsed display keeps counting,
// monitoring keeps probing, nothing of ticks 0 to 4 comes round again, and
// FreeCount passes QuitTime only once, even past 65536 free ticks.
void TestWatchSequence::longRun_data()
{
    QTest::addColumn<int>("connectedProbes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("exitTick");
    QTest::addColumn<int>("ticks");
    // The refused run keeps counting: 70000 - 30 gives 69970 free ticks, more than a 16-bit
    // counter can hold, signed or not.
    QTest::newRow("free at once, power-off refused") << 0 << false << 40 << 70000;
    // Ticks 30 to 40029 are in use, so the first free tick is 40030 and the eleventh is 40040,
    // well past the range of a signed 16-bit tick counter.
    QTest::newRow("connected past 32767, then free") << 40000 << true << 40040 << 70000;
}

void TestWatchSequence::longRun()
{
    QFETCH(int, connectedProbes);
    QFETCH(bool, accepted);
    QFETCH(int, exitTick);
    QFETCH(int, ticks);

    Course course(typicalSettings(), at(5, 0));
    for (int i = 0; i < connectedProbes; ++i)
        course.services.portAnswers << false;
    course.services.portFreeByDefault = true;
    course.services.exitAccepted = accepted;
    QByteArray minutesAt32768, secondsAt32768;
    // The hook reads the captions before tick 32768 runs, when exactly 32768 ticks are done: 546
    // minutes make 32760, and 8 seconds are left.
    course.run(ticks, [&](int tick) {
        if (tick == 32768) {
            minutesAt32768 = course.window.caption("Label2");
            secondsAt32768 = course.window.caption("Label3");
        }
    });

    // A refused power-off is asked again every RetryFreeTicks free ticks.
    QString exits = QStringLiteral(" %1:exit").arg(exitTick);
    // In the accepted run the condition is false at once and the single request stays; in the
    // refused run the list goes 40, 100, 160 and so on below the tick limit.
    for (int t = exitTick + 60; !accepted && t < ticks; t += 60)
        exits += QStringLiteral(" %1:exit").arg(t);
    QCOMPARE(course.traceText(), QStringLiteral("0:normal 2:splash 4:show 4:launch") + exits);
    QCOMPARE(minutesAt32768, QByteArray("546"));
    QCOMPARE(secondsAt32768, QByteArray("8"));
    QCOMPARE(course.probeTicks.size(), course.ticksRun - 30);
    if (accepted) {
        QCOMPARE(course.outcome(), QStringLiteral("ended@%1").arg(exitTick));
    } else {
        QCOMPARE(course.outcome(), QStringLiteral("on"));
        QCOMPARE(course.window.caption("Label1"), QByteArray::number(ticks));
        QCOMPARE(course.window.caption("Label2"), QByteArray::number(ticks / 60));
        QCOMPARE(course.window.caption("Label3"), QByteArray::number(ticks % 60));
        QCOMPARE(course.window.caption("Label24"), sjis(QStringLiteral("[監視中]")));
        QCOMPARE(course.window.caption("Label31"), QByteArray::number(ticks - 30));
    }
}

// No 125-byte cut: the command line and the port name go out whole, up to
// the zero that would end them as C strings.
// What the observer hears, in order with the calls of the tick: that the line
// is free, once per change of state and never before the splash is gone, with
// the free ticks still missing; that it is in use again; each refusal, in
// words, and a repeated refusal only when its words change.
void TestWatchSequence::watchEvents_data()
{
    QTest::addColumn<int>("idle");
    QTest::addColumn<int>("quit");
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QString>("gate"); // "", "day" (not enabled) or "restart" (restart file present)
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("maxTicks");
    QTest::addColumn<QString>("trace");

    const QString launched = QStringLiteral("0:normal 2:splash 4:show 4:launch");
    // The words shown to the user for a plain refusal; the Refusal kinds with words of their own
    // are in repeatedRefusalsAreToldOncePerReason().
    const QString refused = QStringLiteral("logind が断りました");
    // The number told is QuitTime + 1 less the free count: 10 + 1 - 1 gives 10 on tick 30, and the
    // power-off follows ten ticks later.
    QTest::newRow("first free tick, QuitTime ticks ahead") << 30 << 10 << "" << "" << true << 200
        << launched + " 30:free(10) 40:exit";
    // Tick 33 is the second free tick, so 2 + 1 - 2 leaves one more, and tick 34 ends the run.
    QTest::newRow("free, in use, free: withdrawn, then the ticks still missing") << 30 << 2 << "FUUF" << "" << true << 200
        << launched + " 30:free(2) 31:inuse 33:free(1) 34:exit";
    // Two free ticks, 30 and 31, are kept over the 50 ticks in use from 32 to 81. On tick 82 the
    // count is 3, so 5 + 1 - 3 gives three ticks, and the power-off comes on tick 85.
    QTest::newRow("in use for long: withdrawn once, told again once") << 30 << 5 << "FF" + QString(50, QLatin1Char('U'))
        << "" << true << 200 << launched + " 30:free(5) 32:inuse 82:free(3) 85:exit";
    QTest::newRow("QuitTime 0: told before the power-off of the same tick") << 30 << 0 << "UU" << "" << true << 200
        << launched + " 32:free(0) 32:exit";
    QTest::newRow("QuitTime negative: nothing to tell") << 30 << -1 << "" << "" << true << 100 << launched;
    QTest::newRow("refused free-port power-off, asked again: told once") << 30 << 1 << "" << "" << false << 100
        << launched + " 30:free(1) 31:exit 31:refused(off:" + refused + ") 91:exit";
    // Once the refusal has been told, the line going in use on tick 32 and free again on tick 34
    // brings no further notes, since the promised power-off was already reported as refused.
    QTest::newRow("after the refusal: in use and free again, nothing more") << 30 << 1 << "FFUUF" << "" << false << 40
        << launched + " 30:free(1) 31:exit 31:refused(off:" + refused + ")";
    // The line is free from tick 0, but the note waits for the splash on tick 2. The count is then
    // 3, so 4 + 1 - 3 leaves two ticks.
    QTest::newRow("IdleMinutes 0: told once the splash is gone") << 0 << 4 << "" << "" << true << 100
        << "0:normal 2:splash 2:free(2) 4:show 4:launch 4:exit";
    QTest::newRow("IdleMinutes 0, QuitTime 1: off under the splash, untold") << 0 << 1 << "" << "" << true << 100
        << "0:normal 1:exit";
    // The negative delay starts the probes on tick 0, which is in use. Tick 1 is free but still
    // under the splash; on tick 2 the count is 2 and 3 + 1 - 2 gives two ticks.
    QTest::newRow("IdleMinutes negative: free under the splash, told on tick 2") << -5 << 3 << "UF" << "" << true << 100
        << "0:normal 2:splash 2:free(2) 4:show 4:launch 4:exit";
    // Ticks 0 and 1 are free under the splash and count without being told. Tick 4 is the third
    // free tick, so 6 + 1 - 3 gives four, and the note comes after the launch of the same tick.
    QTest::newRow("in use when the splash goes: told when free") << 0 << 6 << "FFUU" << "" << true << 100
        << "0:normal 2:splash 4:show 4:launch 4:free(4) 8:exit";
    // A delay of 600 keeps monitoring out of the ten ticks, so the one refusal in the trace is
    // that of the weekday.
    QTest::newRow("refused weekday power-off") << 600 << 10 << "" << "day" << false << 10
        << "0:normal 2:splash 3:exit 3:refused(off:" + refused + ") 4:show 4:launch";
    QTest::newRow("refused restart") << 30 << 10 << "" << "restart" << false << 10
        << "0:normal 2:exists 2:restart 2:refused(restart:" + refused + ") 2:close 2:splash";
}

void TestWatchSequence::watchEvents()
{
    QFETCH(int, idle);
    QFETCH(int, quit);
    QFETCH(QString, ports);
    QFETCH(QString, gate);
    QFETCH(bool, accepted);
    QFETCH(int, maxTicks);
    QFETCH(QString, trace);

    Settings s = typicalSettings();
    s.IdleMinutes = qint16(idle);
    s.QuitTime = qint16(quit);
    if (gate == QLatin1String("day"))
        s.Wednesday = false;
    if (gate == QLatin1String("restart"))
        s.IosFile = "/tmp/restart.flag";
    Course course(s, at(5, 0));
    course.events.journal = &course.services.calls;
    if (gate == QLatin1String("restart"))
        course.services.existingFiles.insert(s.IosFile);
    course.answerPorts(ports);
    course.services.exitAccepted = accepted;
    course.services.restartAccepted = accepted;
    course.run(maxTicks);

    QCOMPARE(course.traceText(), trace);
}

// While the job reads free and a power-off comes, the window is told the
// seconds left on each tick, the same N as the warning's: one fewer a tick,
// taken away while the line is in use (the count goes on from where it
// was), never shown for a QuitTime that never powers off, and after a
// refusal left to the note that the power-off waits.
void TestWatchSequence::countdownToThePowerOff_data()
{
    QTest::addColumn<int>("quit");
    QTest::addColumn<QString>("ports"); // one letter per probe from tick 30, free after
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QList<int>>("countdown"); // each change; -1: none shown

    QTest::newRow("free from the first probe") << 3 << "" << true << QList<int>{3, 2, 1, 0};
    QTest::newRow("free, in use, free") << 2 << "FUUF" << true << QList<int>{2, -1, 1, 0};
    QTest::newRow("QuitTime 0") << 0 << "UU" << true << QList<int>{0};
    QTest::newRow("QuitTime negative") << -1 << "" << true << QList<int>{};
    QTest::newRow("refused: the waiting note instead") << 1 << "" << false << QList<int>{1, 0, -1};
}

void TestWatchSequence::countdownToThePowerOff()
{
    QFETCH(int, quit);
    QFETCH(QString, ports);
    QFETCH(bool, accepted);
    QFETCH(QList<int>, countdown);

    Settings s = typicalSettings();
    s.QuitTime = qint16(quit);
    Course course(s, at(5, 0));
    course.answerPorts(ports);
    course.services.exitAccepted = accepted;
    course.run(60);
    QCOMPARE(course.window.countdown, countdown);
}

// After a refused power-off, while the line stays free: asked again on the
// first free tick after the services report the block lifted, otherwise
// after 60 more free ticks; never while the line is in use, each time on a
// probe made then. QuitTime 2: the first request is made on tick 32.
// `ports`: one letter per probe from tick 30 (F free, U in use), free after;
// `lifts`: ticks before which the services report the block lifted.
void TestWatchSequence::refusedPowerOffIsAskedAgain_data()
{
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QList<int>>("lifts");
    QTest::addColumn<int>("acceptedAsk"); // the request that is accepted, 1 = the first; 0 none
    QTest::addColumn<int>("maxTicks");
    QTest::addColumn<QString>("exits");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("freshProbes"); // probes made for a request

    // The two probes are those of ticks 32 and 40: the lifted block makes tick 40 one that may end
    // the session, so it is probed as such.
    QTest::newRow("block lifted: asked again at once") << "" << QList<int>{40} << 2 << 300 << "32 40" << "ended@40" << 2;
    QTest::newRow("no news: once a minute of free ticks") << "" << QList<int>{} << 0 << 215 << "32 92 152 212" << "on" << 4;
    QTest::newRow("no news, accepted on the third") << "" << QList<int>{} << 3 << 300 << "32 92 152" << "ended@152" << 3;
    // The answers keep the line in use from tick 33 to 432, past the 430 ticks of the run. Each of
    // the two lifts costs one probe that finds it in use, which with the first request makes
    // three.
    QTest::newRow("line taken for good: never asked again")
        << "FFF" + QString(400, QLatin1Char('U')) << QList<int>{40, 100} << 2 << 430 << "32" << "on" << 3;
    // The line is in use on ticks 33 to 82. Counting starts with tick 83, and the sixtieth free
    // tick is 142.
    QTest::newRow("taken, then free: a minute of free ticks since the request")
        << "FFF" + QString(50, QLatin1Char('U')) << QList<int>{} << 2 << 300 << "32 142" << "ended@142" << 2;
    // The lift on tick 35 is used up by a probe that finds the line in use. Free ticks start at
    // 43, so the sixtieth is 102; the probes are those of ticks 32, 35 and 102.
    QTest::newRow("lifted while in use: does not count")
        << "FFF" + QString(10, QLatin1Char('U')) << QList<int>{35} << 2 << 300 << "32 102" << "ended@102" << 3;
    // Ticks 33 to 39 give seven free ticks since the request, tick 40 is in use, and the other 53
    // run from 41 to 93. The probe on tick 40 is the third one made for a request.
    QTest::newRow("lifted, but the probe made then finds the line taken")
        << "FFF" + QString(7, QLatin1Char('F')) + "U" << QList<int>{40} << 2 << 300 << "32 93" << "ended@93" << 3;
    QTest::newRow("lifted twice: asked twice") << "" << QList<int>{40, 45} << 3 << 300 << "32 40 45" << "ended@45" << 3;
}

void TestWatchSequence::refusedPowerOffIsAskedAgain()
{
    QFETCH(QString, ports);
    QFETCH(QList<int>, lifts);
    QFETCH(int, acceptedAsk);
    QFETCH(int, maxTicks);
    QFETCH(QString, exits);
    QFETCH(QString, outcome);
    QFETCH(int, freshProbes);

    Settings s = typicalSettings();
    s.QuitTime = 2;
    Course course(s, at(5, 0));
    course.answerPorts(ports);
    for (int ask = 1; ask < 10; ++ask)
        course.services.exitAnswers << FakeSystemServices::answer(ask == acceptedAsk);
    QList<int> exitTicks;
    course.run(maxTicks, [&](int tick) {
        if (lifts.contains(tick))
            course.services.blockLifted = true;
    });

    QStringList got;
    for (const QString &entry : course.trace) {
        if (entry.endsWith(QLatin1String(":exit")))
            got << entry.section(QLatin1Char(':'), 0, 0);
    }
    QCOMPARE(got.join(QLatin1Char(' ')), exits);
    QCOMPARE(course.outcome(), outcome);
    // Each request rests on a probe made for it.
    QCOMPARE(int(std::count(course.services.probesBeforeExit.begin(), course.services.probesBeforeExit.end(), true)),
             freshProbes);
}

// The free answer that ends the session comes from a look that may outlast
// a tick. The deciding tick begins it and leaves; the window goes on
// counting the ticks, nothing else is probed or announced, and the tick is
// decided once the look is in: at the services' ready call, or else on the
// next tick. A busy answer decides nothing, and the next tick looks again.
void TestWatchSequence::decidingTickWaitsForItsLook_data()
{
    QTest::addColumn<bool>("lookFree");
    QTest::addColumn<int>("ticksWaiting");
    QTest::addColumn<bool>("readyCall");
    QTest::newRow("free, in before the next tick") << true << 0 << true;
    QTest::newRow("free, in after three more ticks") << true << 3 << true;
    QTest::newRow("free, the ready call lost: the next tick takes it") << true << 2 << false;
    QTest::newRow("held, found by the look") << false << 3 << true;
}

void TestWatchSequence::decidingTickWaitsForItsLook()
{
    QFETCH(bool, lookFree);
    QFETCH(int, ticksWaiting);
    QFETCH(bool, readyCall);
    Settings s = typicalSettings();
    s.QuitTime = 2;
    Course course(s, at(5, 0));
    course.services.portFreeByDefault = true;
    course.services.deferLooks = true;
    course.services.exitAccepted = true;
    bool endedByLook = false;
    course.services.lookReady = [&] {
        if (readyCall)
            endedByLook = !course.sequence.LookIn();
    };

    course.run(33); // free on ticks 30 and 31; tick 32 decides
    QVERIFY(course.services.lookUnderWay);
    QCOMPARE(course.services.probeCourse.join(u' '), QStringLiteral("a0 p0 a0 p0 a1 s1"));
    course.run(33 + ticksWaiting);
    QCOMPARE(course.window.caption("Label1"), QByteArray::number(33 + ticksWaiting));
    QCOMPARE(course.window.caption("Label3"), QByteArray::number(33 + ticksWaiting));
    QCOMPARE(course.services.probeCourse.join(u' '), QStringLiteral("a0 p0 a0 p0 a1 s1"));
    QCOMPARE(course.window.caption("Label31"), QByteArray("2"));
    QCOMPARE(course.services.exitCalls, 0);

    course.services.beforeExitAnswers = {lookFree};
    course.services.endLook();
    if (!readyCall)
        course.run(34 + ticksWaiting);
    QCOMPARE(course.services.exitCalls, lookFree ? 1 : 0);
    QCOMPARE(readyCall ? endedByLook : course.ended, lookFree);
    if (lookFree)
        return;
    QCOMPARE(course.window.caption("Label30"), sjis(QStringLiteral("[接続中]")));
    QCOMPARE(course.window.caption("Label31"), QByteArray("2"));
    course.run(34 + ticksWaiting);
    QVERIFY(course.services.probeCourse.join(u' ').endsWith(QLatin1String("s1 p1 s1")));
    QVERIFY(course.sequence.LookIn()); // the look is not in: nothing is decided, the run goes on
    QCOMPARE(course.services.exitCalls, 0);
}

// A suspend while the deciding tick waits for its look: once awake, the look
// that comes in decides nothing, whether it comes before the next tick or
// after it, and the count starts afresh.
void TestWatchSequence::wakeUpDropsTheDecisionThatWaits_data()
{
    QTest::addColumn<bool>("beforeTheNextTick");
    QTest::newRow("look in before the next tick") << true;
    QTest::newRow("look in after the next tick") << false;
}

void TestWatchSequence::wakeUpDropsTheDecisionThatWaits()
{
    QFETCH(bool, beforeTheNextTick);
    Settings s = typicalSettings();
    s.QuitTime = 2;
    Course course(s, at(5, 0));
    course.services.portFreeByDefault = true;
    course.services.deferLooks = true;
    course.services.exitAccepted = true;
    course.services.lookReady = [&] { QVERIFY(course.sequence.LookIn()); };
    course.run(33); // tick 32 decides and waits for its look
    QVERIFY(course.services.lookUnderWay);
    course.services.wakeUp = tovanel::WakeUp{tovanel::WakeUp::Source::Clock, 3600 * 1000};
    if (!beforeTheNextTick)
        course.run(34);
    course.services.beforeExitAnswers = {true};
    course.services.endLook();
    QCOMPARE(course.services.exitCalls, 0);
    QCOMPARE(course.window.caption("Label31"), QByteArray(beforeTheNextTick ? "0" : "1"));
    QVERIFY(course.services.log.filter(QStringLiteral("Woke from a suspend")).size() == 1);
    // The power-off comes QuitTime free ticks after the wake-up, on a
    // look of its own.
    course.services.deferLooks = false;
    course.run(100);
    QCOMPARE(course.services.exitCalls, 1);
}

// After a refused power-off, a lifting of the block makes the next tick a
// deciding one: it begins its own look, and the request follows when that
// look is in, however many ticks that takes. The lifting is not lost to a
// look that comes late.
void TestWatchSequence::liftingIsDecidedOnItsOwnLook()
{
    Settings s = typicalSettings();
    s.QuitTime = 2;
    Course course(s, at(5, 0));
    course.services.portFreeByDefault = true;
    course.services.deferLooks = true;
    course.services.exitAnswers = {FakeSystemServices::refusal(tovanel::SessionEndResult::Refusal::Inhibited,
                                                               QStringLiteral("inhibited"), QStringLiteral("apt")),
                                   FakeSystemServices::answer(true)};
    bool ended = false;
    course.services.lookReady = [&] { ended = !course.sequence.LookIn(); };
    course.run(33);
    course.services.endLook();
    QCOMPARE(course.services.exitCalls, 1);
    QVERIFY(!ended);

    course.run(40, [&](int tick) {
        if (tick == 38)
            course.services.blockLifted = true;
    });
    QVERIFY(course.services.lookUnderWay);
    QVERIFY2(course.services.probeCourse.join(u' ').endsWith(QLatin1String("a0 p0 a0 s1")),
             qPrintable(course.services.probeCourse.join(u' ')));
    QCOMPARE(course.services.exitCalls, 1);
    course.run(45);
    QCOMPARE(course.services.exitCalls, 1);
    course.services.endLook();
    QCOMPARE(course.services.exitCalls, 2);
    QVERIFY(ended);
    QVERIFY(course.window.closed);
}

// Tried again and again, a refusal is logged and told once per reason, the
// notice carries the reason in words, and the window says that the power-off
// waits and why until the line is taken again or the request is accepted.
void TestWatchSequence::repeatedRefusalsAreToldOncePerReason()
{
    using Refusal = tovanel::SessionEndResult::Refusal;
    Settings s = typicalSettings();
    s.QuitTime = 2;
    Course course(s, at(5, 0));
    course.events.journal = &course.services.calls;
    const QString inhibited = QStringLiteral("shutdown is inhibited by apt (upgrade), pid 77");
    course.services.exitAnswers = {
        FakeSystemServices::refusal(Refusal::Inhibited, inhibited, QStringLiteral("apt")),       // tick 32
        FakeSystemServices::refusal(Refusal::Inhibited, inhibited, QStringLiteral("apt")),       // 92
        FakeSystemServices::refusal(Refusal::NotPermitted, QStringLiteral("PowerOff refused: "   // 152
                                                                          "org.freedesktop.DBus.Error.AccessDenied")),
        FakeSystemServices::refusal(Refusal::NotPermitted, QStringLiteral("PowerOff refused: "   // 212
                                                                          "org.freedesktop.DBus.Error.AccessDenied")),
        FakeSystemServices::answer(true),                                                       // 282
    };
    // Free throughout, but in use on ticks 230 to 239.
    course.services.portAnswers = QList<bool>(200, true) + QList<bool>(10, false);
    course.services.portFreeByDefault = true;
    course.run(400);

    QCOMPARE(course.outcome(), QStringLiteral("ended@282"));
    QStringList told;
    for (const QString &entry : course.trace) {
        if (entry.contains(QLatin1String("refused(")) || entry.endsWith(QLatin1String(":exit")))
            told << entry;
    }
    QCOMPARE(told, (QStringList{"32:exit", "32:refused(off:apt が止めています)", "92:exit", "152:exit",
                                "152:refused(off:許可されていません)", "212:exit", "282:exit"}));
    const QStringList refusals = course.services.log.filter(QStringLiteral("refused"));
    QCOMPARE(refusals.size(), 2);
    QVERIFY2(refusals[0].contains(inhibited), qPrintable(refusals[0]));
    QVERIFY2(refusals[1].contains(QLatin1String("AccessDenied")), qPrintable(refusals[1]));
    QVERIFY2(course.services.log.last().endsWith(QLatin1String("accepted")), qPrintable(course.services.log.last()));
    QCOMPARE(course.window.waitingNotes,
             (QStringList{"apt が止めています", "apt が止めています", "許可されていません", "許可されていません", ""}));
}

// A wake-up from a suspend drops the free ticks counted before it: the
// power-off comes QuitTime free ticks after the wake-up at the soonest, the
// warning is taken away and given again with the whole count, and a refused
// request no longer waits to be asked again but is asked anew. QuitTime 10:
// without a wake-up the line, free from tick 30, powers off on tick 40.
// `ports`: one letter per probe from tick 30 (F free, U in use), free after;
// `wakes`: ticks before which the services report a wake-up.
void TestWatchSequence::wakeUpStartsTheCountAfresh_data()
{
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QList<int>>("wakes");
    QTest::addColumn<bool>("firstAccepted");
    QTest::addColumn<QString>("trace"); // events and requests from tick 30 on
    QTest::addColumn<QString>("dropped"); // TOVANEL_FREE_COUNT of each wake-up logged
    QTest::addColumn<QStringList>("waitingNotes");

    const QString refused = QStringLiteral("logind が断りました");
    QTest::newRow("two free ticks short of the power-off")
        << "" << QList<int>{38} << true << "30:free(10) 38:inuse 38:free(10) 48:exit" << "8" << QStringList{};
    QTest::newRow("on the deciding tick itself")
        << "" << QList<int>{40} << true << "30:free(10) 40:inuse 40:free(10) 50:exit" << "10" << QStringList{};
    QTest::newRow("while the line is in use: no warning to take away")
        << "FFFFF" + QString(10, QLatin1Char('U')) << QList<int>{37} << true
        << "30:free(10) 35:inuse 45:free(10) 55:exit" << "5" << QStringList{};
    QTest::newRow("woken twice")
        << "" << QList<int>{35, 42} << true << "30:free(10) 35:inuse 35:free(10) 42:inuse 42:free(10) 52:exit"
        << "5 7" << QStringList{};
    QTest::newRow("before monitoring: nothing to drop")
        << "" << QList<int>{10} << true << "30:free(10) 40:exit" << "0" << QStringList{};
    QTest::newRow("after a refusal: asked anew, not a minute later")
        << "" << QList<int>{70} << false
        << "30:free(10) 40:exit 40:refused(off:" + refused + ") 70:free(10) 80:exit" << "40"
        << QStringList{refused, QString()};
}

void TestWatchSequence::wakeUpStartsTheCountAfresh()
{
    QFETCH(QString, ports);
    QFETCH(QList<int>, wakes);
    QFETCH(bool, firstAccepted);
    QFETCH(QString, trace);
    QFETCH(QString, dropped);
    QFETCH(QStringList, waitingNotes);

    Course course(typicalSettings(), at(5, 0));
    course.events.journal = &course.services.calls;
    course.answerPorts(ports);
    course.services.exitAnswers = {FakeSystemServices::answer(firstAccepted), FakeSystemServices::answer(true)};
    course.run(300, [&](int tick) {
        if (wakes.contains(tick))
            course.services.wakeUp = tovanel::WakeUp{tovanel::WakeUp::Source::Clock, 3600000};
    });

    QStringList got;
    for (const QString &entry : course.trace) {
        if (entry.section(QLatin1Char(':'), 0, 0).toInt() >= 30)
            got << entry;
    }
    QCOMPARE(got.join(QLatin1Char(' ')), trace);
    QStringList counts;
    for (const tovanel::Decision &decision : course.services.decisions) {
        if (decision.kind == tovanel::Decision::Kind::WokeUp) {
            counts << decision.field("TOVANEL_FREE_COUNT");
            QCOMPARE(decision.field("TOVANEL_SOURCE"), QStringLiteral("clock"));
            QCOMPARE(decision.field("TOVANEL_SLEPT_SECONDS"), QStringLiteral("3600"));
        }
    }
    QCOMPARE(counts.join(QLatin1Char(' ')), dropped);
    QCOMPARE(course.window.waitingNotes, waitingNotes);
}

// With the job's checks, a tick is free only when every check that is on is
// free: traffic on ticks 30 to 32 keeps the line "[接続中]" and the free count
// where it was, whether the port is watched too (and free) or not at all.
// The job hears of the launch around it, is asked once a monitored tick with
// the tick's probe of the line when it watches the line, and before the exit
// on the deciding tick; the line is neither probed nor announced when the job
// leaves it out. Its changes are the checks' to log: the sequence logs the
// job's description when monitoring begins and when the job is first found
// free, and no change of the line.
void TestWatchSequence::jobDecidesTheTick_data()
{
    QTest::addColumn<bool>("port");
    QTest::newRow("port and network") << true;
    QTest::newRow("network alone") << false;
}

void TestWatchSequence::jobDecidesTheTick()
{
    QFETCH(bool, port);
    QList<ScriptedJob::Check> checks;
    if (port)
        checks << ScriptedJob::Check{QStringLiteral("port"), QStringLiteral("COM1"), {}};
    checks << ScriptedJob::Check{QStringLiteral("network"), QStringLiteral("tst0"), QStringLiteral("BBBF")};

    Settings s = typicalSettings();
    s.QuitTime = 2;
    Course course(s, at(5, 0), checks);
    course.services.portFreeByDefault = true;
    course.services.exitAccepted = true;
    course.job.journal = &course.services.calls;
    course.run(200);
    QCOMPARE(course.outcome(), QStringLiteral("ended@35"));
    QCOMPARE(course.services.exitCalls, 1);
    QCOMPARE(course.services.probes.size(), port ? 6 : 0);
    QCOMPARE(course.services.probeCourse.filter(QStringLiteral("a")).size(), port ? 6 : 0);
    QVERIFY2(course.traceText().contains(QLatin1String("4:show 4:about 4:launch 4:launched comm")),
             qPrintable(course.traceText()));
    const QString f = port ? QStringLiteral(" F") : QString();
    QCOMPARE(course.trace.filter(QStringLiteral(":ask")),
             QStringList({"30:ask" + f, "31:ask" + f, "32:ask" + f, "33:ask" + f, "34:ask" + f, "35:ask!" + f}));

    const QString description = port ? QStringLiteral("port COM1, network tst0") : QStringLiteral("network tst0");
    QCOMPARE(course.services.log.filter(QStringLiteral("Monitoring")),
             QStringList{QStringLiteral("Monitoring %1 begun").arg(description)});
    QCOMPARE(course.services.log.filter(QStringLiteral("Job found free")),
             QStringList{QStringLiteral("Job found free (%1)").arg(description)});
    QCOMPARE(course.services.log.filter(QStringLiteral("Line ")),
             QStringList{QStringLiteral("Line found free 3 times: power-off accepted")});
    // With two checks the window is told which one holds: the interface
    // while the traffic lasts, then none. With one, the port's place shows
    // that one already.
    QCOMPARE(course.window.holders, port ? QStringList({QStringLiteral("network tst0"), QString()}) : QStringList());
}

void TestWatchSequence::longTextsAreUsedWhole()
{
    Settings s = typicalSettings();
    s.File = sjis(QStringLiteral("/opt/通信/comm ") + QString(200, QLatin1Char('x')) + QStringLiteral(" 終"));
    s.ComPort = "/dev/serial/by-id/" + QByteArray(180, 'p');
    s.IdleMinutes = 4;
    Course course(s, at(5, 0));
    course.run(5);
    QVERIFY(s.File.size() > 200);
    QCOMPARE(course.services.launches, QList<QByteArray>{s.File});
    QCOMPARE(course.services.probes, QList<QByteArray>{s.ComPort});

    Settings z = typicalSettings();
    z.File = QByteArray("comm\0 --rest", 12);
    z.IdleMinutes = 4;
    Course zero(z, at(5, 0));
    zero.run(5);
    QCOMPARE(zero.services.launches, QList<QByteArray>{"comm"});
}

// A decision as "kind FIELD=value …", the fields without their prefix.
QString describe(const tovanel::Decision &decision)
{
    // The fields keep the order in which the decision lists them, so the expected strings below
    // fix that order as well.
    QStringList parts{QString::fromLatin1(tovanel::decisionName(decision.kind))};
    for (const auto &[name, value] : decision.fields)
        parts << QString::fromLatin1(name).remove(QStringLiteral("TOVANEL_")) + QLatin1Char('=') + value;
    return parts.join(QLatin1Char(' '));
}

// The log tells each decision once, with its kind and the values that decided
// it, and never the command line's options.
void TestWatchSequence::decisionsAreLoggedWithTheirValues()
{
    struct Case {
        const char *name;
        std::function<void(Settings &, FakeSystemServices &)> set;
        QDateTime startUp;
        int ticks;
        QStringList decisions;
    };
    const QString held = QStringLiteral("REASON=held by the script");
    const Case cases[] = {
        {"outside the window", {}, at(8, 0), 10,
         {"outside-window TIME=8:00 WINDOW_START=4:00 WINDOW_END=7:00 OUTCOME=closed"}},
        {"day disabled, power-off accepted",
         [](Settings &s, FakeSystemServices &f) { s.Wednesday = false; f.exitAccepted = true; }, at(5, 0), 10,
         {"disabled-weekday WEEKDAY=4 OUTCOME=accepted"}},
        {"day disabled, power-off refused", [](Settings &s, FakeSystemServices &) { s.Wednesday = false; },
         at(5, 0), 5,
         {"disabled-weekday WEEKDAY=4 OUTCOME=refused REASON=refused by the script REFUSAL=other",
          "launched PROGRAM=comm PID=0"}},
        {"restart file, restart accepted",
         [](Settings &s, FakeSystemServices &f) {
             s.IosFile = "/tmp/restart.flag";
             f.existingFiles << s.IosFile;
             f.restartAccepted = true;
         },
         at(5, 0), 10, {"restart-file RESTART_FILE=/tmp/restart.flag OUTCOME=accepted"}},
        {"launch failed", [](Settings &s, FakeSystemServices &) { s.File.clear(); }, at(5, 0), 5,
         {"launch-failed PROGRAM= ERROR="}},
        // Held, free, held, free: each change once; the refused power-off
        // is asked once and the free ticks after it change nothing.
        {"a monitored run, power-off refused",
         [](Settings &s, FakeSystemServices &f) {
             s.QuitTime = 1;
             f.portAnswers = {false, true, false, true};
             f.portFreeByDefault = true;
         },
         at(5, 0), 200,
         {"launched PROGRAM=comm PID=0", "monitoring-begun PORT=COM1 IDLE_SECONDS=30",
          "line-busy PORT=COM1 DEVICE=COM1 FREE_COUNT=0 " + held, "line-free PORT=COM1 DEVICE=COM1 FREE_COUNT=1",
          "line-busy PORT=COM1 DEVICE=COM1 FREE_COUNT=1 " + held, "line-free PORT=COM1 DEVICE=COM1 FREE_COUNT=2",
          "power-off PORT=COM1 FREE_COUNT=2 QUIT_TIME=1 OUTCOME=refused REASON=refused by the script REFUSAL=other"}},
        // A block: its kind and holder, for the history's "why not".
        {"power-off refused by a block",
         [](Settings &s, FakeSystemServices &f) {
             s.QuitTime = 0;
             f.portFreeByDefault = true;
             f.exitAnswers = {FakeSystemServices::refusal(tovanel::SessionEndResult::Refusal::Inhibited,
                                                          QStringLiteral("inhibited by backup"), QStringLiteral("backup"))};
         },
         at(5, 0), 36,
         {"launched PROGRAM=comm PID=0", "monitoring-begun PORT=COM1 IDLE_SECONDS=30",
          "line-free PORT=COM1 DEVICE=COM1 FREE_COUNT=1",
          "power-off PORT=COM1 FREE_COUNT=1 QUIT_TIME=0 OUTCOME=refused REASON=inhibited by backup REFUSAL=inhibited "
          "INHIBITOR=backup"}},
        {"power-off accepted",
         [](Settings &s, FakeSystemServices &f) {
             s.QuitTime = 0;
             f.portFreeByDefault = true;
             f.exitAccepted = true;
         },
         at(5, 0), 200,
         {"launched PROGRAM=comm PID=0", "monitoring-begun PORT=COM1 IDLE_SECONDS=30",
          "line-free PORT=COM1 DEVICE=COM1 FREE_COUNT=1", "power-off PORT=COM1 FREE_COUNT=1 QUIT_TIME=0 OUTCOME=accepted"}},
    };
    for (const Case &c : cases) {
        Settings s = typicalSettings();
        FakeSystemServices script;
        if (c.set)
            c.set(s, script);
        Course course(s, c.startUp);
        course.services.portAnswers = script.portAnswers;
        course.services.portFreeByDefault = script.portFreeByDefault;
        course.services.exitAccepted = script.exitAccepted;
        course.services.restartAccepted = script.restartAccepted;
        course.services.existingFiles = script.existingFiles;
        course.services.exitAnswers = script.exitAnswers;
        course.run(c.ticks);

        QStringList described;
        for (const tovanel::Decision &decision : course.services.decisions)
            described << describe(decision);
        QVERIFY2(described == c.decisions, qPrintable(QStringLiteral("%1:\n  %2").arg(QLatin1String(c.name),
                                                                                       described.join("\n  "))));
        // Every line logged is a decision's.
        QCOMPARE(course.services.log.size(), course.services.decisions.size());
        for (const tovanel::Decision &decision : course.services.decisions) {
            QVERIFY2(!decision.message.contains(QLatin1String("secret")) && !decision.message.contains(QLatin1String("--user")),
                     qPrintable(decision.message));
            for (const auto &field : decision.fields)
                QVERIFY2(!field.second.contains(QLatin1String("secret")) && !field.second.contains(QLatin1String("--user")),
                         qPrintable(field.second));
        }
    }
}

// Only a window that was never filled holds a non-number where a number
// belongs; the tick reports it rather than guessing.
void TestWatchSequence::unfilledWindowThrows()
{
    CaptionTable window;
    FakeSystemServices services;
    ScriptedJob job = ScriptedJob::portAlone(QStringLiteral("COM1"));
    WatchSequence sequence(window, services, job);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, sequence.Timer1Timer());
}

// Runs the tests under a QCoreApplication, without a display, which is enough because CaptionTable
// stands in for the window.
QTEST_GUILESS_MAIN(TestWatchSequence)
#include "tst_watch_sequence.moc"

// tovanel-wake's rules, driven through its command with a set clock, a real
// settings file and an ordinary file standing for the kernel's wake alarm.

#include "wake_test_files.h"
#include "fake_services.h"
#include "rtc_alarm.h"
#include "wake_alarm.h"
#include "wake_command.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Every Fixture puts this into its alarm file, so a test that finds it again afterwards knows the
// command wrote nothing there. The trailing newline also sets it apart from what arm and clear
// write, which is bare digits.
const QByteArray OldAlarm = "1700000000\n";

// "2026-12-21T04:00:00" is local time, a trailing Z makes it UTC.
QDateTime moment(const QString &text)
{
    const QDateTime at = QDateTime::fromString(text, Qt::ISODate);
    // Where assertions are compiled in, a mistyped moment in a data row stops here instead of
    // becoming an invalid time that is compared later.
    Q_ASSERT(at.isValid());
    return at;
}

struct Result {
    // No test expects -1; the codes checked below are 0 for success, 1 for a refusal or failure
    // and 2 for a wrong call.
    int code = -1;
    QString out;
    QString err;
};

// A settings file and an alarm file in a private directory.
struct Fixture {
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared. Its destructor removes the directory with what
    // the test left in it.
    QTemporaryDir dir;
    // Just a path. Nothing is created here until a test writes it, so a missing settings file is
    // the starting state.
    QString settings = dir.filePath(QStringLiteral("Tovanel.Ini"));
    QString rtc = dir.filePath(QStringLiteral("wakealarm"));

    Fixture() { writeFile(rtc, OldAlarm); }

    // Runs the command in this process with the clock held at `now`. The program's name goes in
    // front because argument lists start with it. Tests whose result does not depend on the time
    // leave `now` at its default.
    Result run(const QStringList &args, const QDateTime &now = QDateTime::currentDateTime()) const
    {
        const testsupport::FakeClock clock(now);
        Result result;
        QTextStream out(&result.out);
        QTextStream err(&result.err);
        result.code = wake::runWake(QStringList{QStringLiteral("tovanel-wake")} + args, clock, out, err);
        return result;
    }

    // Names both files outright, so that neither the user's settings nor the machine's own alarm
    // is involved. A test of the settings lookup has to call run() itself and leave --settings
    // out.
    Result arm(const QDateTime &now) const
    {
        return run({QStringLiteral("--settings"), settings, QStringLiteral("--rtc"), rtc, QStringLiteral("arm")}, now);
    }
};

// These are the key names of the [Week] section. onlyOn() can tick only a name listed here; any
// other spelling would be dropped silently and leave a week with fewer ticks than meant.
const QByteArray Weekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A [Week] section with only `ticked` set.
QByteArray onlyOn(std::initializer_list<const char *> ticked)
{
    // All seven keys are written, the unticked ones as 0, so no day is left to a default:
    // {"Thursday"} gives Thursday=1 and six zeros, and an empty list gives seven zeros. The
    // section is meant to be appended to an [Options] text, which therefore has to end with a line
    // break.
    QByteArray week = "[Week]\r\n";
    for (const QByteArray &day : Weekdays)
        week += day + '=' + (std::find_if(ticked.begin(), ticked.end(), [&](const char *t) { return day == t; })
                                     != ticked.end() ? "1" : "0") + "\r\n";
    return week;
}

} // namespace

class TestWakeCommand : public QObject {
    Q_OBJECT

private slots:
    void armsTheNextStart_data();
    void armsTheNextStart();
    void followsDaylightSaving_data();
    void followsDaylightSaving();
    void armsARepeatedStartOnce_data();
    void armsARepeatedStartOnce();
    void refusesToArm_data();
    void refusesToArm();
    void armsFromTheSiteWideFile();
    void showAndClear();
    void readsTheAlarmFile_data();
    void readsTheAlarmFile();
    void wrongCalls_data();
    void wrongCalls();
    void helpAndVersion();

private:
    // These two are not slots, so Qt Test does not run them as tests. The three arming tests share
    // them: their _data functions call addArmColumns() and add rows, and their bodies are
    // checkArm() alone.
    void addArmColumns();
    void checkArm();
};

void TestWakeCommand::addArmColumns()
{
    QTest::addColumn<QByteArray>("settings"); // "-" for no file
    // Both times are texts for moment(), so a row may give either as local time or, with a
    // trailing Z, as UTC. The daylight saving rows use Z where local time would be ambiguous or
    // would hide the offset under test.
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("expected");
}

// Runs one row: arms from the given settings at the given time, then checks the alarm file, the
// printed line and that the directory is otherwise untouched. The Fixture is new for each row, so
// no row sees another's alarm.
void TestWakeCommand::checkArm()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, now);
    QFETCH(QString, expected);

    Fixture f;
    if (settings != "-")
        QVERIFY(writeFile(f.settings, settings));
    // Listed after the settings are in place and before the command runs. Hidden and system
    // entries are included so that a leftover temporary or lock file would show up too.
    const QStringList before = QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

    const Result r = f.arm(moment(now));
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // Comparing seconds since 1970 makes the notation of the expected time irrelevant: in Berlin
    // "2026-03-29T04:00:00" and "2026-03-29T02:00:00Z" are the same number.
    const qint64 epoch = moment(expected).toSecsSinceEpoch();
    QCOMPARE(readAll(f.rtc), QByteArray::number(epoch));
    QCOMPARE(r.out, QStringLiteral("armed: %1, epoch %2\n").arg(wake::localText(epoch)).arg(epoch));
    // Nothing but the alarm is written.
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    // Byte for byte, so rewriting the settings with the same values but other line ends or key
    // order would fail as well.
    if (settings != "-")
        QCOMPARE(readAll(f.settings), settings);
}

void TestWakeCommand::armsTheNextStart_data()
{
    addArmColumns();
    const QByteArray at630 = "[Options]\r\nStartHour=6\r\nStartMinute=30\r\nEndHour=9\r\n";
    // A window that ends on the day after it starts, from 22:00 to 02:00.
    const QByteArray night = "[Options]\r\nStartHour=22\r\nStartMinute=0\r\nEndHour=2\r\nEndMinute=0\r\n";

    // 2026-12-21 is a Monday.
    QTest::newRow("no file: the watcher's 4:00") << QByteArray("-") << "2026-12-21T03:00:00" << "2026-12-21T04:00:00";
    QTest::newRow("keys missing: the watcher's 4:00") << QByteArray("[Options]\r\nFile=x\r\n")
                                                      << "2026-12-21T12:00:00" << "2026-12-22T04:00:00";
    QTest::newRow("before today's window") << at630 << "2026-12-21T05:00:00" << "2026-12-21T06:30:00";
    // This row and the next fix the margin to the second: from 06:28:00 to 06:30:00 is 120 seconds
    // and is still armed, while 119 seconds is too close and moves the alarm to the next day.
    QTest::newRow("exactly two minutes ahead") << at630 << "2026-12-21T06:28:00" << "2026-12-21T06:30:00";
    QTest::newRow("a second inside the margin") << at630 << "2026-12-21T06:28:01" << "2026-12-22T06:30:00";
    QTest::newRow("at today's start") << at630 << "2026-12-21T06:30:00" << "2026-12-22T06:30:00";
    QTest::newRow("inside today's window") << at630 << "2026-12-21T07:00:00" << "2026-12-22T06:30:00";
    QTest::newRow("after today's window") << at630 << "2026-12-21T22:00:00" << "2026-12-22T06:30:00";
    QTest::newRow("year's end") << at630 << "2026-12-31T23:59:00" << "2027-01-01T06:30:00";
    // From Monday the 21st the search passes over Tuesday and Wednesday and stops at Thursday the
    // 24th.
    QTest::newRow("unticked days skipped") << at630 + onlyOn({"Thursday"}) << "2026-12-21T05:00:00"
                                           << "2026-12-24T06:30:00";
    QTest::newRow("Sunday alone") << at630 + onlyOn({"Sunday"}) << "2026-12-26T12:00:00" << "2026-12-27T06:30:00";
    QTest::newRow("today alone, still ahead") << at630 + onlyOn({"Monday"}) << "2026-12-21T05:00:00"
                                              << "2026-12-21T06:30:00";
    // The search has to look a full seven days ahead: with Monday alone ticked and its start gone,
    // the next candidate is Monday the 28th. Stopping after six days would find nothing.
    QTest::newRow("today alone, passed: a week on") << at630 + onlyOn({"Monday"}) << "2026-12-21T07:00:00"
                                                    << "2026-12-28T06:30:00";
    QTest::newRow("today alone, inside the margin: a week on") << at630 + onlyOn({"Monday"})
                                                               << "2026-12-21T06:29:00" << "2026-12-28T06:30:00";
    QTest::newRow("across midnight, before the start") << night << "2026-12-21T21:00:00" << "2026-12-21T22:00:00";
    // The window that opened at 22:00 is still running, but its start has passed, so the alarm
    // goes to the next evening.
    QTest::newRow("across midnight, inside before midnight") << night << "2026-12-21T23:30:00"
                                                             << "2026-12-22T22:00:00";
    // At 01:00 on the 22nd the window of the evening before is still open. The next start is later
    // on that same date, not a day further.
    QTest::newRow("across midnight, inside after midnight") << night << "2026-12-22T01:00:00"
                                                            << "2026-12-22T22:00:00";
    // Monday's window runs into Tuesday, yet only the day it starts on needs the tick. At 23:30 on
    // Monday that start is past, and Tuesday is not ticked, so a week goes by.
    QTest::newRow("across midnight, the start's day counts") << night + onlyOn({"Monday"}) << "2026-12-21T23:30:00"
                                                              << "2026-12-28T22:00:00";
    // Start and end are equal here. That is no empty window: its start is armed like any other.
    QTest::newRow("whole day: its start") << QByteArray("[Options]\r\nStartHour=9\r\nStartMinute=15\r\nEndHour=9\r\nEndMinute=15\r\n")
                                          << "2026-12-21T10:00:00" << "2026-12-22T09:15:00";
    // The coming midnight is only 90 seconds away, inside the two-minute margin, so the alarm
    // skips the 22nd and lands on the 23rd.
    QTest::newRow("midnight start") << QByteArray("[Options]\r\nStartHour=0\r\n") << "2026-12-21T23:58:30"
                                    << "2026-12-23T00:00:00";
    // 0x0A is 10; a decimal reader that stopped at the x would arm for midnight instead.
    QTest::newRow("hexadecimal hour") << QByteArray("[Options]\r\nStartHour=0x0A\r\n") << "2026-12-21T05:00:00"
                                      << "2026-12-21T10:00:00";
}

void TestWakeCommand::armsTheNextStart()
{
    checkArm();
}

void TestWakeCommand::followsDaylightSaving_data()
{
    addArmColumns();
    // Local times in the rows mean different moments in each zone, so the rows are chosen by the
    // TZ the test was started with. In any other zone the test is skipped, not passed.
    const QByteArray zone = qgetenv("TZ");
    auto at = [](int hour, int minute) {
        return "[Options]\r\nStartHour=" + QByteArray::number(hour) + "\r\nStartMinute=" + QByteArray::number(minute)
            + "\r\n";
    };
    if (zone == "Europe/Berlin") {
        // 2026-03-29 02:00 CET becomes 03:00 CEST; 2026-10-25 03:00 CEST becomes 02:00 CET.
        QTest::newRow("spring: the target day's offset") << at(4, 0) << "2026-03-28T12:00:00" << "2026-03-29T02:00:00Z";
        QTest::newRow("autumn: the target day's offset") << at(4, 0) << "2026-10-24T12:00:00" << "2026-10-25T03:00:00Z";
        // From Sunday 04:00 CET to the next Sunday 04:00 CEST is 167 hours, so adding seven times
        // 86400 seconds would overshoot by one hour.
        QTest::newRow("a week across the change") << at(4, 0) + onlyOn({"Sunday"}) << "2026-03-22T05:00:00"
                                                  << "2026-03-29T02:00:00Z";
        // 02:30 does not exist on that night. The clock goes from 02:00 CET straight to 03:00
        // CEST, which is 01:00Z, and the alarm is set there. The two rows below, 02:00 and 03:00,
        // must give the same moment.
        QTest::newRow("skipped start: the end of the gap") << at(2, 30) << "2026-03-28T12:00:00"
                                                           << "2026-03-29T01:00:00Z";
        QTest::newRow("skipped start at the gap's first minute") << at(2, 0) << "2026-03-28T12:00:00"
                                                                 << "2026-03-29T01:00:00Z";
        QTest::newRow("start at the gap's end") << at(3, 0) << "2026-03-28T12:00:00" << "2026-03-29T01:00:00Z";
        // 02:30 comes twice on that night, at 00:30Z in CEST and at 01:30Z in CET; the earlier one
        // is armed.
        QTest::newRow("repeated start: the first") << at(2, 30) << "2026-10-24T12:00:00" << "2026-10-25T00:30:00Z";
        // It is 02:29 CEST, one minute before the first 02:30. The second 02:30 is 61 minutes off
        // and would satisfy the margin, but arming it would start the same day's window a second
        // time, so the 26th is expected, 02:30 CET or 01:30Z.
        QTest::newRow("repeated start: the first inside the margin, the next day")
            << at(2, 30) << "2026-10-25T00:29:00Z" << "2026-10-26T01:30:00Z";
        QTest::newRow("repeated start: both passed") << at(2, 30) << "2026-10-25T01:30:00Z" << "2026-10-26T01:30:00Z";
    } else if (zone == "America/New_York") {
        // 2026-03-08 02:00 EST becomes 03:00 EDT; 2026-11-01 02:00 EDT becomes 01:00 EST.
        QTest::newRow("spring: the target day's offset") << at(4, 0) << "2026-03-07T12:00:00" << "2026-03-08T08:00:00Z";
        QTest::newRow("skipped start: the end of the gap") << at(2, 30) << "2026-03-07T12:00:00"
                                                           << "2026-03-08T07:00:00Z";
        QTest::newRow("autumn: the target day's offset") << at(4, 0) << "2026-10-31T12:00:00" << "2026-11-01T09:00:00Z";
        // The repeated hour here runs from 01:00 to 01:59, so the start is 01:30, first read in
        // EDT at 05:30Z.
        QTest::newRow("repeated start: the first") << at(1, 30) << "2026-10-31T12:00:00" << "2026-11-01T05:30:00Z";
    } else {
        QSKIP("runs with TZ=Europe/Berlin or TZ=America/New_York (see CMakeLists.txt)");
    }
}

void TestWakeCommand::followsDaylightSaving()
{
    checkArm();
}

void TestWakeCommand::armsARepeatedStartOnce_data()
{
    addArmColumns();
    if (qgetenv("TZ") != "Europe/Berlin")
        QSKIP("runs with TZ=Europe/Berlin (see CMakeLists.txt)");
    // On 2026-10-25 the clock reads 02:00 to 02:59 twice: CEST from 00:00 to
    // 00:59 UTC, CET from 01:00 to 01:59 UTC. Minute by minute from 01:50 CEST
    // to 03:10 CET, a start in the repeated hour is armed at its first
    // reading while that is at least two minutes ahead, and otherwise on the
    // next day, never at its second reading.
    const QDateTime first = moment(QStringLiteral("2026-10-24T23:50:00Z"));
    const QDateTime last = moment(QStringLiteral("2026-10-25T02:10:00Z"));
    // Minute 0 puts the start on the very edge of the repeated hour, where the clock is set back
    // to, and minute 30 puts it in the middle.
    for (const int minute : {0, 30}) {
        const QByteArray settings = "[Options]\r\nStartHour=2\r\nStartMinute=" + QByteArray::number(minute) + "\r\n";
        const QDateTime firstReading = moment(QStringLiteral("2026-10-25T00:%1:00Z").arg(minute, 2, 10, QLatin1Char('0')));
        // On the 26th Berlin is on CET all day, so 02:mm local is 01:mm UTC.
        const QString nextDay = QStringLiteral("2026-10-26T01:%1:00Z").arg(minute, 2, 10, QLatin1Char('0'));
        // Both ends are included, which makes 141 rows for each of the two starts.
        for (QDateTime now = first; now <= last; now = now.addSecs(60)) {
            // For a start at 02:00 the first reading is 00:00Z: at 23:58Z it is 120 seconds ahead
            // and is expected, from 23:59Z on the next day is. Both values are UTC texts ending in
            // Z, so moment() reads them back without the ambiguity of local time.
            const QString expected = now.secsTo(firstReading) >= 120 ? firstReading.toString(Qt::ISODate) : nextDay;
            // The zone's abbreviation in the row name tells the two passes through the same clock
            // time apart.
            QTest::addRow("start 02:%02d, at %s", minute,
                          qPrintable(now.toLocalTime().toString(QStringLiteral("HH:mm t"))))
                << settings << now.toString(Qt::ISODate) << expected;
        }
    }
}

void TestWakeCommand::armsARepeatedStartOnce()
{
    checkArm();
}

void TestWakeCommand::refusesToArm_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("message");
    // What the alarm file must hold after the refusal. With no weekday ticked there is no next
    // start, so an alarm set earlier is removed; for settings that cannot be used the old alarm
    // stays.
    QTest::addColumn<QByteArray>("alarmAfter");

    QTest::newRow("no weekday ticked") << onlyOn({}) << "no weekday is ticked" << QByteArray("0");
    QTest::newRow("hour 24") << QByteArray("[Options]\r\nStartHour=24\r\n") << "which no clock reads" << OldAlarm;
    QTest::newRow("hour -1") << QByteArray("[Options]\r\nStartHour=-1\r\n") << "which no clock reads" << OldAlarm;
    QTest::newRow("minute 60") << QByteArray("[Options]\r\nStartMinute=60\r\n") << "which no clock reads" << OldAlarm;
    // 65560 keeps its low 16 bits, 24, as the watcher keeps them.
    QTest::newRow("hour held in 16 bits") << QByteArray("[Options]\r\nStartHour=65560\r\n")
                                          << "StartHour 24," << OldAlarm;
    // "dir", "fifo" and, further down, "no rtc" are not settings texts but words refusesToArm()
    // acts on to build the obstacle.
    QTest::newRow("a directory") << QByteArray("dir") << "is not a regular file" << OldAlarm;
    // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
    // here does. The kind of file has to be found out without such an open, or this row would
    // hang.
    QTest::newRow("a FIFO") << QByteArray("fifo") << "is not a regular file" << OldAlarm;
    // The last value is what readAll() has to give for a file that is not there.
    QTest::newRow("the alarm file missing") << QByteArray("no rtc") << "cannot open" << QByteArray("(unreadable)");
}

void TestWakeCommand::refusesToArm()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, message);
    QFETCH(QByteArray, alarmAfter);

    Fixture f;
    if (settings == "dir")
        QVERIFY(QDir().mkdir(f.settings));
    else if (settings == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(f.settings).constData(), 0600), 0);
    else if (settings == "no rtc")
        QVERIFY(QFile::remove(f.rtc));
    else
        QVERIFY(writeFile(f.settings, settings));

    const Result r = f.arm(moment(QStringLiteral("2026-12-21T05:00:00")));
    // A refusal is 1, kept apart from the 2 that wrongCalls() expects for a faulty command line.
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(readAll(f.rtc), alarmAfter);
    // Reads as: in the "no rtc" row the alarm file must still be missing. An open that creates the
    // file would leave an ordinary file where the kernel's should be.
    QVERIFY(!QFile::exists(f.rtc) || settings != "no rtc"); // never created
}

void TestWakeCommand::armsFromTheSiteWideFile()
{
    // No file of the user's: the watcher reads the administrator's, and so
    // the alarm must follow it.
    Fixture f;
    QTemporaryDir home, site;
    QVERIFY(QDir(site.path()).mkpath(QStringLiteral("tovanel")));
    QVERIFY(writeFile(site.filePath(QStringLiteral("tovanel/Tovanel.Ini")),
                      "[Options]\r\nStartHour=6\r\nStartMinute=30\r\n"));
    const QByteArray oldHome = qgetenv("XDG_CONFIG_HOME"), oldDirs = qgetenv("XDG_CONFIG_DIRS");
    // The checks below return from the function when they fail, so the variables are put back by a
    // guard; otherwise later tests would run with these directories.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_CONFIG_HOME", oldHome);
        qputenv("XDG_CONFIG_DIRS", oldDirs);
    });
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    // The search has to get past a relative entry and a directory that does not exist before it
    // reaches the one holding the file.
    qputenv("XDG_CONFIG_DIRS", "relative/ignored:" + QFile::encodeName(home.filePath(QStringLiteral("none"))) + ':'
                                   + QFile::encodeName(site.path()));
    // Without --settings, since naming a file would bypass the lookup under test.
    const QStringList arm{QStringLiteral("--rtc"), f.rtc, QStringLiteral("arm")};

    Result r = f.run(arm, moment(QStringLiteral("2026-12-21T05:00:00")));
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(readAll(f.rtc), QByteArray::number(moment(QStringLiteral("2026-12-21T06:30:00")).toSecsSinceEpoch()));
    // Arming succeeds and still says on the error stream which site-wide file it used; with the
    // user's own file, further down, that stream must be empty.
    QVERIFY2(r.err.contains(QStringLiteral("site-wide ") + site.filePath(QStringLiteral("tovanel/Tovanel.Ini"))),
             qPrintable(r.err));

    // The user's own file, once there, wins; a file named is read as it is.
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("tovanel")));
    QVERIFY(writeFile(home.filePath(QStringLiteral("tovanel/Tovanel.Ini")), "[Options]\r\nStartHour=8\r\n"));
    r = f.run(arm, moment(QStringLiteral("2026-12-21T05:00:00")));
    QVERIFY2(r.code == 0 && r.err.isEmpty(), qPrintable(r.err));
    // The user's file gives no StartMinute and the site-wide one says 30. 08:00 shows that the two
    // are not merged, as a merge would give 08:30.
    QCOMPARE(readAll(f.rtc), QByteArray::number(moment(QStringLiteral("2026-12-21T08:00:00")).toSecsSinceEpoch()));
    // f.settings was not written in this test. A named file that is missing yields the default
    // 4:00, not a fall back to either of the other two; at 05:00 that is the next day's.
    r = f.run(QStringList{QStringLiteral("--settings"), f.settings} + arm, moment(QStringLiteral("2026-12-21T05:00:00")));
    QCOMPARE(r.code, 0);
    QCOMPARE(readAll(f.rtc), QByteArray::number(moment(QStringLiteral("2026-12-22T04:00:00")).toSecsSinceEpoch()));
}

// The steps build on each other: show reports the old alarm and leaves it, clear writes 0, show
// takes that 0 as none, and once the file is gone both commands fail.
void TestWakeCommand::showAndClear()
{
    Fixture f;
    const QStringList rtc{QStringLiteral("--rtc"), f.rtc};
    const qint64 old = OldAlarm.trimmed().toLongLong();

    Result r = f.run(rtc + QStringList{QStringLiteral("show")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("alarm: %1, epoch %2\n").arg(wake::localText(old)).arg(old));
    QCOMPARE(readAll(f.rtc), OldAlarm);

    r = f.run(rtc + QStringList{QStringLiteral("clear")});
    QCOMPARE(r.code, 0);
    QCOMPARE(readAll(f.rtc), QByteArray("0"));

    r = f.run(rtc + QStringList{QStringLiteral("show")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("alarm: none\n"));

    QVERIFY(QFile::remove(f.rtc));
    r = f.run(rtc + QStringList{QStringLiteral("show")});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("cannot read")), qPrintable(r.err));
    r = f.run(rtc + QStringList{QStringLiteral("clear")});
    QCOMPARE(r.code, 1);
    // A failed clear must not create the file it could not find.
    QVERIFY(!QFile::exists(f.rtc));
}

void TestWakeCommand::readsTheAlarmFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<qint64>("epoch"); // 0: none

    // The kernel's file reads empty when no alarm is set.
    QTest::newRow("empty") << QByteArray("") << true << qint64(0);
    QTest::newRow("newline only") << QByteArray("\n") << true << qint64(0);
    QTest::newRow("zero") << QByteArray("0") << true << qint64(0);
    QTest::newRow("an alarm") << QByteArray("1797735600\n") << true << qint64(1797735600);
    // Larger than 2147483647, the most a signed 32-bit number holds, so the value has to be kept
    // in 64 bits all the way.
    QTest::newRow("past 2038") << QByteArray("4102444800\n") << true << qint64(4102444800);
    QTest::newRow("words") << QByteArray("soon\n") << false << qint64(0);
    QTest::newRow("negative") << QByteArray("-5\n") << false << qint64(0);
    // Many number parsers accept a leading plus and would return 60, a moment in 1970. Only plain
    // digits count as an alarm.
    QTest::newRow("relative") << QByteArray("+60\n") << false << qint64(0);
    // A hundred digits fit no 64-bit number; the reading must fail and not return a cut or wrapped
    // value.
    QTest::newRow("too long") << QByteArray(100, '1') << false << qint64(0);
}

void TestWakeCommand::readsTheAlarmFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    QFETCH(qint64, epoch);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wakealarm"));
    QVERIFY(writeFile(path, content));
    const wake::AlarmReading reading = wake::readAlarm(path);
    QCOMPARE(reading.readable, readable);
    // An absent epoch is compared as 0, so 0 in a row stands both for no alarm and for a failed
    // reading; `readable` tells the two apart.
    QCOMPARE(reading.epoch.value_or(0), epoch);
    // The error text is empty exactly when the reading succeeded.
    QCOMPARE(reading.error.isEmpty(), readable);

    QVERIFY(!wake::readAlarm(dir.filePath(QStringLiteral("missing"))).readable);
    // A directory can exist at the path and still must not count as readable.
    QVERIFY(!wake::readAlarm(dir.path()).readable);
}

void TestWakeCommand::wrongCalls_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // Ends the messages about commands and about options the parser rejects. The last two rows, on
    // an empty and a repeated value, expect their message without it.
    const QString see = QStringLiteral(" (see tovanel-wake --help)");
    QTest::newRow("no command") << QStringList{} << QStringLiteral("say arm, show or clear") + see;
    QTest::newRow("two commands") << QStringList{QStringLiteral("arm"), QStringLiteral("show")}
                                  << QStringLiteral("unknown command: arm show") + see;
    QTest::newRow("a command and more") << QStringList{QStringLiteral("clear"), QStringLiteral("now")}
                                        << QStringLiteral("unknown command: clear now") + see;
    QTest::newRow("unknown command") << QStringList{QStringLiteral("wake")}
                                     << QStringLiteral("unknown command: wake") + see;
    QTest::newRow("a command's name in capitals") << QStringList{QStringLiteral("ARM")}
                                                  << QStringLiteral("unknown command: ARM") + see;
    // This wording and that of the next row come from Qt's command line parser, so a Qt release
    // that rephrases them would break these rows.
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--now"), QStringLiteral("arm")}
                                    << QStringLiteral("Unknown option 'now'.") + see;
    // wrongCalls() has already put --rtc with a value in front, so the option appears twice here;
    // the missing value is what must be reported.
    QTest::newRow("option without its value") << QStringList{QStringLiteral("arm"), QStringLiteral("--rtc")}
                                              << QStringLiteral("Missing value after '--rtc'.") + see;
    QTest::newRow("empty value") << QStringList{QStringLiteral("--settings="), QStringLiteral("arm")}
                                 << QStringLiteral("--settings needs a value");
    QTest::newRow("option twice") << QStringList{QStringLiteral("--settings=a"), QStringLiteral("--settings=b"),
                                                 QStringLiteral("arm")}
                                  << QStringLiteral("--settings given twice");
}

void TestWakeCommand::wrongCalls()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    Fixture f;
    // The fixture's alarm file is named first, so a call wrongly carried out would change that
    // file, where the last check sees it.
    const Result r = f.run(QStringList{QStringLiteral("--rtc=") + f.rtc} + args);
    QCOMPARE(r.code, 2);
    // The whole text is compared, not a part of it: one line, with the program's name in front and
    // nothing after it.
    QCOMPARE(r.err, QStringLiteral("tovanel-wake: ") + error + QLatin1Char('\n'));
    QCOMPARE(r.out, QString());
    QCOMPARE(readAll(f.rtc), OldAlarm);
}

void TestWakeCommand::helpAndVersion()
{
    Fixture f;
    // The command beside --help must not turn the call into an error or take the place of the help
    // text.
    Result r = f.run({QStringLiteral("--help"), QStringLiteral("arm")});
    QCOMPARE(r.code, 0);
    // Only fragments are looked for, which leaves the layout of the option list free. The block
    // with the three commands is the exception: its spacing and line breaks must match.
    for (const char *part : {"arm|show|clear", "\n  arm    set the alarm to the next start of the window on a ticked weekday\n"
                             "  show   print the alarm now set\n  clear  remove the alarm\n",
                             "arm, show or clear.", "--settings <FILE>", "--rtc <FILE>", "--user <NAME>", "--version"})
        QVERIFY2(r.out.contains(QLatin1String(part)), part);
    r = f.run({QStringLiteral("--version")});
    QCOMPARE(r.code, 0);
    // Has to be changed together with the program's version.
    QCOMPARE(r.out, QStringLiteral("tovanel-wake 1.02\n"));
}

QTEST_GUILESS_MAIN(TestWakeCommand)
#include "tst_wake_command.moc"

// The day numbering and the short date of the real clock.

#include "clock.h"

#include <QTest>

class TestClock : public QObject {
    Q_OBJECT

private slots:
    void dayOfWeek_data();
    void dayOfWeek();
    void shortDateInTheCLocale();
    void shortDateFollowsTheLocale();
};

void TestClock::dayOfWeek_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("day");
    QTest::newRow("Sunday") << QDate(2026, 12, 20) << 1;
    QTest::newRow("Monday") << QDate(2026, 12, 21) << 2;
    QTest::newRow("Saturday") << QDate(2026, 12, 26) << 7;
    QTest::newRow("leap day") << QDate(2024, 2, 29) << 5;
    QTest::newRow("invalid") << QDate() << 0;
}

void TestClock::dayOfWeek()
{
    QFETCH(QDate, date);
    QFETCH(int, day);
    QCOMPARE(tovanel::dayOfWeek(date), day);
}

void TestClock::shortDateInTheCLocale()
{
    // The test runs with LC_ALL=C (see CMakeLists.txt).
    const tovanel::SystemClock clock;
    QCOMPARE(clock.shortDateFormat(), QStringLiteral("M/d/yy"));
    QCOMPARE(clock.shortDate(QDate(2026, 1, 5)), QStringLiteral("1/5/26"));
    QCOMPARE(clock.shortDate(QDate(2026, 12, 20)), QStringLiteral("12/20/26"));
    QCOMPARE(clock.shortDate(QDate(2000, 3, 9)), QStringLiteral("3/9/00"));
}

void TestClock::shortDateFollowsTheLocale()
{
    // Registered a second time (tst_clock_ja) with a Japanese locale: the
    // system locale is read once per process, so it needs a process of its own.
    const QString expected = qEnvironmentVariable("TOVANEL_EXPECT_SHORT_DATE");
    if (expected.isEmpty())
        QSKIP("runs as tst_clock_ja, in a Japanese locale");
    const tovanel::SystemClock clock;
    QCOMPARE(clock.shortDate(QDate(2026, 12, 20)), expected);
}

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"

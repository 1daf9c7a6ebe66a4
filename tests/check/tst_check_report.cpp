#include "check_report.h"
#include "fake_services.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using check::Report;

namespace {

// Sunday 20 December 2026.
const QDate sunday(2026, 12, 20);

QString writeIni(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("Tovanel.Ini"));
    QFile file(path);
    if (!content.isNull()) {
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the fixture");
    }
    return path;
}

} // namespace

class TestCheckReport : public QObject {
    Q_OBJECT

private slots:
    void decisions_data();
    void decisions();
    void sourcesAndReadings();
    void json();
    void escapesBytesThatAreNotCp932();
};

void TestCheckReport::decisions_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("portFree");
    QTest::addColumn<bool>("restartFileExists");
    QTest::addColumn<QString>("expected"); // hidden_restart inside_window day_enabled outcome
    QTest::addColumn<int>("exitCode");

    const QByteArray restartFile = "[HiddenFunction]\r\nIosFile=/tmp/restart-now\r\n";
    QTest::newRow("no file, inside the default window")
        << QByteArray() << QTime(5, 0) << false << false << "no yes yes launch" << 0;
    QTest::newRow("no file, before the default window")
        << QByteArray() << QTime(3, 59) << false << false << "no no yes close" << 1;
    QTest::newRow("window across midnight")
        << QByteArray("[Options]\r\nStartHour=22\r\nEndHour=2\r\n") << QTime(23, 30) << false << false
        << "no yes yes launch" << 0;
    QTest::newRow("Sunday not enabled")
        << QByteArray("[Week]\r\nSunday=0\r\n") << QTime(5, 0) << false << false << "no yes no power off" << 1;
    QTest::newRow("Sunday not enabled, outside the window: closes only")
        << QByteArray("[Week]\r\nSunday=0\r\n") << QTime(8, 0) << false << false << "no no no close" << 1;
    QTest::newRow("hidden restart file exists")
        << restartFile << QTime(5, 0) << false << true << "yes yes yes restart" << 1;
    QTest::newRow("hidden restart name, no such file")
        << restartFile << QTime(5, 0) << false << false << "no yes yes launch" << 0;
    QTest::newRow("monitoring from the start on a free port ends before the launch")
        << QByteArray("[Options]\r\nIdleMinutes=0\r\nQuitTime=0\r\n") << QTime(5, 0) << true << false
        << "no yes yes power off" << 1;
}

void TestCheckReport::decisions()
{
    QFETCH(QByteArray, ini);
    QFETCH(QTime, time);
    QFETCH(bool, portFree);
    QFETCH(bool, restartFileExists);
    QFETCH(QString, expected);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    const QString path = writeIni(dir, ini);
    testsupport::FakeSystemServices services;
    services.portFreeByDefault = portFree;
    if (restartFileExists)
        services.existingFiles.insert("/tmp/restart-now");
    const testsupport::FakeClock clock(QDateTime(sunday, time));

    const Report report = check::buildReport(path, services, clock);
    const QString outcome = QString::fromLatin1(QJsonDocument::fromJson(check::formatJson(report))
                                                    .object()[QStringLiteral("decision")]
                                                    .toObject()[QStringLiteral("outcome")]
                                                    .toString()
                                                    .toLatin1());
    const auto yesNo = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
    QCOMPARE(QStringList({yesNo(report.hiddenRestart), yesNo(report.insideWindow), yesNo(report.dayEnabled), outcome})
                 .join(QLatin1Char(' ')),
             expected);
    QCOMPARE(check::exitCode(report), exitCode);
    // It asks; it never acts.
    QCOMPARE(services.exitCalls, 0);
    QCOMPARE(services.restartCalls, 0);
    QVERIFY(services.launches.isEmpty());
}

void TestCheckReport::sourcesAndReadings()
{
    QTemporaryDir dir;
    const QString path = writeIni(dir, "[Options]\r\nStartHour=0x0A\r\nEndHour=abc\r\nIdleMinutes=-10000\r\n"
                                       "QuitTime=65541\r\nComPort=\r\n[Week]\r\nMonday=yes\r\n");
    testsupport::FakeSystemServices services;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(12, 0)));
    const Report report = check::buildReport(path, services, clock);
    const QString text = QString::fromUtf8(check::formatText(report));

    for (const char *line : {"StartHour: 10 (file)", "EndHour: 7 (default: \"abc\" is not a number)",
                             // The window holds at most five characters of a number.
                             "IdleMinutes: -1000 (file)", "QuitTime: 5 (file)", "ComPort: \"\" (file)",
                             "Monday: true (default: \"yes\" is not a number)", "File: \"\" (default)",
                             "IosFile: \"IOSFILE\" (default)", "StartMinute: 0 (default)"})
        QVERIFY2(text.contains(QLatin1String(line) + QLatin1Char('\n')), line);
    QVERIFY(text.startsWith(QStringLiteral("file: ") + path + QLatin1Char('\n')));
}

void TestCheckReport::json()
{
    QTemporaryDir dir;
    const QString missing = writeIni(dir, QByteArray());
    testsupport::FakeSystemServices services;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(5, 0)));
    const QJsonObject root = QJsonDocument::fromJson(check::formatJson(check::buildReport(missing, services, clock))).object();

    QCOMPARE(root[QStringLiteral("file")].toObject()[QStringLiteral("exists")].toBool(true), false);
    const QJsonObject settings = root[QStringLiteral("settings")].toObject();
    QCOMPARE(settings.size(), 17);
    QCOMPARE(settings[QStringLiteral("IdleMinutes")].toObject()[QStringLiteral("value")].toVariant(), QVariant(20));
    QCOMPARE(settings[QStringLiteral("Visible")].toObject()[QStringLiteral("value")].toVariant(), QVariant(true));
    QCOMPARE(settings[QStringLiteral("ComPort")].toObject()[QStringLiteral("value")].toString(), QStringLiteral("COM1"));
    QCOMPARE(settings[QStringLiteral("File")].toObject()[QStringLiteral("source")].toString(), QStringLiteral("default"));
    const QJsonObject port = root[QStringLiteral("port")].toObject();
    QCOMPARE(port[QStringLiteral("name")].toString(), QStringLiteral("COM1"));
    QCOMPARE(port[QStringLiteral("state")].toString(), QStringLiteral("in use"));
    QCOMPARE(root[QStringLiteral("now")].toObject()[QStringLiteral("day_of_week")].toInt(), 1);
    QCOMPARE(root[QStringLiteral("decision")].toObject()[QStringLiteral("inside_window")].toBool(), true);
}

void TestCheckReport::escapesBytesThatAreNotCp932()
{
    QTemporaryDir dir;
    // "通信" in CP932, then a lone lead byte and a control byte.
    const QString path = writeIni(dir, "[Options]\r\nFile=/opt/\x92\xca\x90\x4d -p \x81 x\x01y\r\n");
    testsupport::FakeSystemServices services;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(5, 0)));
    const Report report = check::buildReport(path, services, clock);
    QVERIFY(QString::fromUtf8(check::formatText(report)).contains(QStringLiteral("File: \"/opt/通信 -p \\x81 x\\x01y\" (file)")));
    QCOMPARE(report.program, QStringLiteral("/opt/通信"));
}

QTEST_GUILESS_MAIN(TestCheckReport)
#include "tst_check_report.moc"

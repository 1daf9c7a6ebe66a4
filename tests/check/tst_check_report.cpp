/*
 * Checks the answer tovanel-check gives for a settings file: what the watcher would do if it
 * started now, and why. The tests put a real settings file, or deliberately something else, in a
 * temporary folder, pass its path to buildReport with a fake clock and fake system services, then
 * compare the Report with what formatText, formatJson and exitCode make of it. The fixture must be
 * complete on disk before buildReport runs. The clock stands on a Sunday, so of the weekday flags
 * it is Sunday's that decides. Rows of expected text pin wording and order, so a changed message
 * means a changed row here.
 */
#include "check_report.h"
#include "fake_services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using check::Report;

namespace {

// Sunday 20 December 2026.
const QDate sunday(2026, 12, 20);

// Returns the path whether or not a file was written, so a null `content` gives a test the path of
// a settings file that does not exist. The file closes as the function returns, so its bytes are
// on disk before a report reads them. A second call with the same folder replaces the first file.
QString writeIni(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("Tovanel.Ini"));
    QFile file(path);
    // Null and empty differ here: QByteArray() leaves no file at all, while a non-null empty array
    // would create a file of zero bytes.
    if (!content.isNull()) {
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the fixture");
    }
    return path;
}

// The lines of the text output that hold a byte no terminal should get raw:
// C0 controls but the line ends, DEL, and C1 controls in their UTF-8 form.
QStringList linesWithControls(const QByteArray &text)
{
    // Splitting at '\n' takes the line ends out first, so each control byte still met in a line
    // counts, a tab or a carriage return included.
    QStringList found;
    for (const QByteArray &line : text.split('\n')) {
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto byte = static_cast<unsigned char>(line[i]);
            // U+0080 to U+009F are the two bytes C2 80 to C2 9F in UTF-8, so the lead byte has to
            // be tested too. The character 通 is E9 80 9A: its last two bytes lie in the same range
            // but do not follow C2, and it passes. The length test keeps a C2 at the end of a line
            // from reading past it.
            const bool c1 = byte == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80
                && static_cast<unsigned char>(line[i + 1]) <= 0x9F;
            if (byte < 0x20 || byte == 0x7F || c1) {
                // Percent-encoding lets a failed comparison name the bytes without sending them
                // raw to the terminal that runs the test. One entry per line is enough, hence the
                // break.
                found << QString::fromUtf8(line.toPercentEncoding(" /:\"()[]=,"));
                break;
            }
        }
    }
    return found;
}

} // namespace

// Qt Test runs the private slots as test functions, and a slot whose name ends in _data fills the
// table for the slot of the same name without the ending. Renaming one of a pair therefore means
// renaming both.
class TestCheckReport : public QObject {
    Q_OBJECT

private slots:
    void decisions_data();
    void decisions();
    void sourcesAndReadings();
    void json();
    void escapesBytesThatAreNotCp932();
    void warnings_data();
    void warnings();
    void settingsPathThatIsNoFile_data();
    void settingsPathThatIsNoFile();
    void controlBytesNeverPrintedRaw();
    void rootWarnsOfWhatOthersCanPlant();
    void editorRewrites_data();
    void editorRewrites();
    void quitTimeBelowZeroNeverPowersOff();
    void skipFile_data();
    void skipFile();
};

// The rows fix which rule wins when several could apply: the hidden restart, then the window, then
// the weekday, then a port that is free from the start. Only the outcome "launch" goes with exit
// code 0 here.
void TestCheckReport::decisions_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("portFree");
    QTest::addColumn<bool>("restartFileExists");
    QTest::addColumn<QString>("expected"); // hidden_restart inside_window day_enabled outcome
    QTest::addColumn<int>("exitCode");

    // The name alone restarts nothing. Two rows share this text and differ only in whether the
    // file is there: with it the outcome is a restart, without it a normal launch.
    const QByteArray restartFile = "[HiddenFunction]\r\nIosFile=/tmp/restart-now\r\n";
    QTest::newRow("no file, inside the default window")
        << QByteArray() << QTime(5, 0) << false << false << "no yes yes launch" << 0;
    QTest::newRow("no file, before the default window")
        << QByteArray() << QTime(3, 59) << false << false << "no no yes close" << 1;
    // The end hour is smaller than the start hour, so a plain test of start <= now < end would put
    // 23:30 outside. The window has to run from 22:00 over midnight to 2:00.
    QTest::newRow("window across midnight")
        << QByteArray("[Options]\r\nStartHour=22\r\nEndHour=2\r\n") << QTime(23, 30) << false << false
        << "no yes yes launch" << 0;
    // This row and the next hold the same settings and differ in the time. At 5:00, inside the
    // window, a disabled day powers off; at 8:00 the window is already over and the watcher only
    // closes. Testing the day before the window would power off in both.
    QTest::newRow("Sunday not enabled")
        << QByteArray("[Week]\r\nSunday=0\r\n") << QTime(5, 0) << false << false << "no yes no power off" << 1;
    QTest::newRow("Sunday not enabled, outside the window: closes only")
        << QByteArray("[Week]\r\nSunday=0\r\n") << QTime(8, 0) << false << false << "no no no close" << 1;
    QTest::newRow("hidden restart file exists")
        << restartFile << QTime(5, 0) << false << true << "yes yes yes restart" << 1;
    QTest::newRow("hidden restart name, no such file")
        << restartFile << QTime(5, 0) << false << false << "no yes yes launch" << 0;
    // With IdleMinutes=0 the port is watched at once, and with QuitTime=0 the first free reading
    // is enough, so on a free port the power-off comes before any launch.
    QTest::newRow("monitoring from the start on a free port ends before the launch")
        << QByteArray("[Options]\r\nIdleMinutes=0\r\nQuitTime=0\r\n") << QTime(5, 0) << true << false
        << "no yes yes power off" << 1;
}

// Builds one report per row and folds its three flags and the outcome into one string, so that a
// failure shows all four at once.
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
    // What the fake answers when asked about the port, so no real device has to be free or in use.
    services.portFreeByDefault = portFree;
    // The restart file exists only in the fake's set; nothing is created in /tmp, and a real file
    // of that name does not count.
    if (restartFileExists)
        services.existingFiles.insert("/tmp/restart-now");
    const testsupport::FakeClock clock(QDateTime(sunday, time));

    const Report report = check::buildReport(path, services, clock);
    // The outcome is taken from the JSON because that holds it as words, such as "power off",
    // which can be compared with the row directly.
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
    // A report that reaches the restart or power-off outcome must still leave the fake's records
    // empty: no exit, no restart and no launched program.
    QCOMPARE(services.restartCalls, 0);
    QVERIFY(services.launches.isEmpty());
}

// Each setting is shown with the value the watcher works with and where it came from. A text that
// is not a number falls back to the default and is quoted in the reason.
void TestCheckReport::sourcesAndReadings()
{
    QTemporaryDir dir;
    // Traced: 0x0A is read as hexadecimal, 10. -10000 has six characters and is cut to -1000.
    // 65541 has five, so it is not cut, but keeps only its low 16 bits: 65541 - 65536 = 5. An
    // empty ComPort= is still a value from the file and does not turn into COM1.
    const QString path = writeIni(dir, "[Options]\r\nStartHour=0x0A\r\nEndHour=abc\r\nIdleMinutes=-10000\r\n"
                                       "QuitTime=65541\r\nComPort=\r\n[Week]\r\nMonday=yes\r\n");
    testsupport::FakeSystemServices services;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(12, 0)));
    const Report report = check::buildReport(path, services, clock);
    const QString text = QString::fromUtf8(check::formatText(report));

    // The line end is part of the search, so "StartHour: 10 (file)" cannot be matched by a longer
    // line that merely begins the same way.
    for (const char *line : {"StartHour: 10 (file)", "EndHour: 7 (default: \"abc\" is not a number)",
                             // The window holds at most five characters of a number.
                             "IdleMinutes: -1000 (file)", "QuitTime: 5 (file)", "ComPort: \"\" (file)",
                             "Monday: true (default: \"yes\" is not a number)", "File: \"\" (default)",
                             "IosFile: \"IOSFILE\" (default)", "StartMinute: 0 (default)"})
        QVERIFY2(text.contains(QLatin1String(line) + QLatin1Char('\n')), line);
    QVERIFY(text.startsWith(QStringLiteral("file: ") + path + QLatin1Char('\n')));
}

// A settings file that does not exist still gives a full report, with the defaults as its values.
void TestCheckReport::json()
{
    QTemporaryDir dir;
    const QString missing = writeIni(dir, QByteArray());
    testsupport::FakeSystemServices services;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(5, 0)));
    const QJsonObject root = QJsonDocument::fromJson(check::formatJson(check::buildReport(missing, services, clock))).object();

    // toBool(true) answers true when the key is absent or is no boolean, so this fails unless the
    // JSON really holds false.
    QCOMPARE(root[QStringLiteral("file")].toObject()[QStringLiteral("exists")].toBool(true), false);
    const QJsonObject settings = root[QStringLiteral("settings")].toObject();
    // Each setting the report knows has its own entry even when no file sets it. Adding or
    // removing a setting means changing this count.
    QCOMPARE(settings.size(), 17);
    QCOMPARE(settings[QStringLiteral("IdleMinutes")].toObject()[QStringLiteral("value")].toVariant(), QVariant(20));
    QCOMPARE(settings[QStringLiteral("Visible")].toObject()[QStringLiteral("value")].toVariant(), QVariant(true));
    QCOMPARE(settings[QStringLiteral("ComPort")].toObject()[QStringLiteral("value")].toString(), QStringLiteral("COM1"));
    QCOMPARE(settings[QStringLiteral("File")].toObject()[QStringLiteral("source")].toString(), QStringLiteral("default"));
    const QJsonObject port = root[QStringLiteral("port")].toObject();
    QCOMPARE(port[QStringLiteral("name")].toString(), QStringLiteral("COM1"));
    // The fake was told nothing about the port here, and then it reads as in use.
    QCOMPARE(port[QStringLiteral("state")].toString(), QStringLiteral("in use"));
    // Days count from Sunday as 1. QDate::dayOfWeek() gives 7 for the same day, so its number
    // cannot be passed on as it is.
    QCOMPARE(root[QStringLiteral("now")].toObject()[QStringLiteral("day_of_week")].toInt(), 1);
    QCOMPARE(root[QStringLiteral("decision")].toObject()[QStringLiteral("inside_window")].toBool(), true);
}

// Text that CP932 can decode is shown as characters, and bytes it cannot decode as \xNN. The
// second byte of 信 is 4D, an ASCII "M", so reading byte by byte would split it. The lone lead byte
// 81 is followed by a space, which cannot complete a character, so 81 is escaped and the space
// stays.
void TestCheckReport::escapesBytesThatAreNotCp932()
{
    QTemporaryDir dir;
    // "通信" in CP932, then a lone lead byte and a control byte.
    const QString path = writeIni(dir, "[Options]\r\nFile=/opt/\x92\xca\x90\x4d -p \x81 x\x01y\r\n");
    testsupport::FakeSystemServices services;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(5, 0)));
    const Report report = check::buildReport(path, services, clock);
    QVERIFY(QString::fromUtf8(check::formatText(report)).contains(QStringLiteral("File: \"/opt/通信 -p \\x81 x\\x01y\" (file)")));
    // The program is the first word of the command line, cut at the space before -p.
    QCOMPARE(report.program, QStringLiteral("/opt/通信"));
}

// In each row the watcher would start at 5:00 on Sunday with the port in use, so the outcome stays
// "launch" and only the warnings and the "then" line vary. A row that changes the outcome belongs
// in decisions_data, as warnings() compares the outcome with Launch.
void TestCheckReport::warnings_data()
{
    QTest::addColumn<QByteArray>("ini");      // %DIR% stands for a folder holding notes.txt (not executable)
    QTest::addColumn<QStringList>("warnings"); // a part of each warning, in order
    QTest::addColumn<QString>("then");

    const QString launchSh = QStringLiteral("launch /bin/sh and watch COM1");
    const QString nothing = QStringLiteral("launch (nothing: the command line is empty) and watch COM1");
    QTest::newRow("all well") << QByteArray("[Options]\r\nFile=/bin/sh -c true\r\n") << QStringList() << launchSh;
    // A name without a slash is looked up in the PATH of the test's own environment, so this row
    // needs an sh there. The next row uses a name that should be in no PATH.
    QTest::newRow("bare name found through PATH")
        << QByteArray("[Options]\r\nFile=sh -c \"exit 0\"\r\n") << QStringList() << "launch sh and watch COM1";
    QTest::newRow("bare name not in PATH")
        << QByteArray("[Options]\r\nFile=tovanel-no-such-dialer -x\r\n")
        << QStringList{"the program \"tovanel-no-such-dialer\" is not found in PATH: the watcher would launch nothing "
                       "and still power off"}
        << "launch tovanel-no-such-dialer and watch COM1";
    // A name with a slash is taken as a path and not searched for in PATH, hence the different
    // wording from the row above.
    QTest::newRow("missing program")
        << QByteArray("[Options]\r\nFile=%DIR%/no-such-dialer -x\r\n")
        << QStringList{"the program \"%DIR%/no-such-dialer\" does not exist: the watcher would launch nothing"}
        << "launch %DIR%/no-such-dialer and watch COM1";
    QTest::newRow("program not executable")
        << QByteArray("[Options]\r\nFile=%DIR%/notes.txt\r\n")
        << QStringList{"the program \"%DIR%/notes.txt\" is not executable"} << "launch %DIR%/notes.txt and watch COM1";
    QTest::newRow("program is a directory")
        << QByteArray("[Options]\r\nFile=%DIR% -x\r\n") << QStringList{"the program \"%DIR%\" is a directory"}
        << "launch %DIR% and watch COM1";
    // The quote that opens before /opt is never closed, so no program can be split off. The line
    // then says why nothing is launched and names no half-read program.
    QTest::newRow("unbalanced double quote")
        << QByteArray("[Options]\r\nFile=\"/opt/my dialer/dial -x\r\n")
        << QStringList{"the command line \"\"/opt/my dialer/dial -x\" has an unbalanced quote: the watcher would "
                       "launch nothing and still power off once the port reads free"}
        << "launch (nothing: the command line has an unbalanced quote) and watch COM1";
    QTest::newRow("unbalanced single quote")
        << QByteArray("[Options]\r\nFile=/bin/echo 'a b\r\n")
        << QStringList{"the command line \"/bin/echo 'a b\" has an unbalanced quote"}
        << "launch (nothing: the command line has an unbalanced quote) and watch COM1";
    QTest::newRow("trailing backslash")
        << QByteArray("[Options]\r\nFile=/bin/echo a\\\r\n")
        << QStringList{"the command line \"/bin/echo a\\\" ends in a backslash"}
        << "launch (nothing: the command line ends in a backslash) and watch COM1";
    // The quotes make a first word of no characters, so the command line is not empty but its
    // program is. This needs a message of its own, apart from the one for an empty command line.
    QTest::newRow("empty program name")
        << QByteArray("[Options]\r\nFile=\"\" -x\r\n") << QStringList{"the command line \"\"\" -x\" names an empty program"}
        << "launch (nothing: the program name is empty) and watch COM1";
    QTest::newRow("no command line") << QByteArray("[Week]\r\nMonday=1\r\n")
                                     << QStringList{"the command line (File) is empty"} << nothing;
    // The mark's three bytes stand before the "[", so the line is no header and File below it
    // belongs to no section. That gives two warnings, the cause first and the empty command line
    // that follows from it second.
    QTest::newRow("byte order mark hides [Options]")
        << QByteArray("\xEF\xBB\xBF[Options]\r\nFile=/bin/sh\r\n")
        << QStringList{"%PATH% begins with a UTF-8 byte order mark, so its first section header [Options] is not found",
                       "the command line (File) is empty"}
        << nothing;
    // Sunday=0 is lost with its header, so the watcher would launch.
    QTest::newRow("byte order mark hides [Week]")
        << QByteArray("\xEF\xBB\xBF [Week] \r\nSunday=0\r\n[Options]\r\nFile=/bin/sh\r\n")
        << QStringList{"first section header [Week] is not found: the keys under it read as defaults"} << launchSh;
    // Here the mark spoils only a line that holds nothing else. The header stands at the start of
    // the second line and is found, so there is nothing to warn of.
    QTest::newRow("byte order mark on a blank first line loses nothing")
        << QByteArray("\xEF\xBB\xBF\r\n[Options]\r\nFile=/bin/sh\r\n") << QStringList() << launchSh;
    // The escaping has to reach the warning and the "then" line as well, since both repeat the
    // program's name from the file.
    QTest::newRow("control bytes in the program's name")
        << QByteArray("[Options]\r\nFile=%DIR%/\x1b[31mdial\x07\r\n")
        << QStringList{"the program \"%DIR%/\\x1b[31mdial\\x07\" does not exist"}
        << "launch %DIR%/\\x1b[31mdial\\x07 and watch COM1";
}

// Runs one row and checks that the Report, the text and the JSON carry the same warnings.
void TestCheckReport::warnings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, warnings);
    QFETCH(QString, then);

    QTemporaryDir dir;
    const QByteArray dirPath = QFile::encodeName(dir.path());
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    // Sets the mode outright, so that whatever the umask, notes.txt is readable and has no execute
    // bit, which the row "program not executable" rests on.
    QVERIFY(::chmod(QFile::encodeName(notes.fileName()).constData(), 0644) == 0);
    const QString path = writeIni(dir, ini.replace("%DIR%", dirPath));
    // Takes its text by value because QString::replace changes the string in place, while the
    // expected rows have to stay as they are.
    const auto expand = [&](QString text) {
        return text.replace(QLatin1String("%DIR%"), dir.path()).replace(QLatin1String("%PATH%"), path);
    };

    testsupport::FakeSystemServices services;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(5, 0)));
    const Report report = check::buildReport(path, services, clock);

    // Comes before the loop: a report with fewer warnings than expected stops the test here,
    // before an index runs past its end, and one with more is caught too.
    QCOMPARE(report.warnings.size(), warnings.size());
    for (qsizetype i = 0; i < warnings.size(); ++i)
        QVERIFY2(report.warnings[i].contains(expand(warnings[i])), qPrintable(report.warnings[i]));
    const QByteArray text = check::formatText(report);
    // The line ends on both sides make this a match of a whole line, so extra words after the
    // expected ones fail.
    QVERIFY2(text.contains("\nthen: " + expand(then).toUtf8() + '\n'), text.constData());
    for (const QString &warning : report.warnings)
        QVERIFY(text.contains("\nwarning: " + warning.toUtf8() + '\n'));
    // The loop above shows that each warning is printed; the count shows that no other is printed
    // beside them.
    QCOMPARE(text.count("warning: "), report.warnings.size());
    const QJsonArray json = QJsonDocument::fromJson(check::formatJson(report)).object()[QStringLiteral("warnings")].toArray();
    QCOMPARE(json.toVariantList(), QVariant(report.warnings).toList());
    // A warning never changes the answer.
    QCOMPARE(report.outcome, Report::Outcome::Launch);
    QCOMPARE(check::exitCode(report), 0);
}

void TestCheckReport::settingsPathThatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("shown");
    QTest::newRow("directory") << "directory" << "(a directory, not a file)";
    QTest::newRow("fifo") << "fifo" << "(a FIFO, not a file)";
}

// Something other than a regular file at the settings path is named as what it is, and its content
// is left alone. For a FIFO this matters most: opening one to read normally blocks until a writer
// comes, so a report that simply opened it would hang.
void TestCheckReport::settingsPathThatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, shown);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tovanel.Ini"));
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
        // Even a file of settings inside the directory is not read.
        QFile inside(path + QStringLiteral("/Tovanel.Ini"));
        // If this file were read by mistake, IdleMinutes would be 5; the text is checked for the
        // default, 20, further down.
        QVERIFY(inside.open(QIODevice::WriteOnly) && inside.write("[Options]\r\nIdleMinutes=5\r\n") > 0);
    } else {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    }
    testsupport::FakeSystemServices services;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(5, 0)));
    const Report report = check::buildReport(path, services, clock);
    const QByteArray text = check::formatText(report);

    QVERIFY2(text.startsWith("file: " + path.toUtf8() + ' ' + shown.toUtf8() + '\n'), text.constData());
    QVERIFY(text.contains("\nIdleMinutes: 20 (default)\n"));
    // value(0) gives an empty string when there is no warning, so the comparison fails without an
    // out-of-range access. mid() drops the parentheses: "(a FIFO, not a file)" becomes "a FIFO,
    // not a file".
    QCOMPARE(report.warnings.value(0), QStringLiteral("the settings file %1 is %2: every value is a default")
                                           .arg(path, shown.mid(1, shown.size() - 2)));
    const QJsonObject file = QJsonDocument::fromJson(check::formatJson(report)).object()[QStringLiteral("file")].toObject();
    QCOMPARE(file[QStringLiteral("kind")].toString(), kind);
    // "exists" speaks of a settings file, not of the path: something is there, yet the answer is
    // false, and "kind" tells the two cases apart.
    QCOMPARE(file[QStringLiteral("exists")].toBool(true), false);
    QCOMPARE(file[QStringLiteral("readable")].toBool(true), false);
}

// Each value that reaches the text from outside is given escape sequences, since printed raw they
// could retitle, clear or recolour the terminal. linesWithControls looks over the whole output,
// and the checks after it pin the escaped form in some of the places.
void TestCheckReport::controlBytesNeverPrintedRaw()
{
    QTemporaryDir dir;
    // The path itself, every text value, a number that is not one, the port
    // (the fake names its device after it) and the program.
    const QString folder = dir.filePath(QStringLiteral("\x1b]0;title\x07\u009b2J"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/Tovanel.Ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Options]\r\nFile=/opt/\x1b[2Jdial\x7f \x1b[31m\r\nEndHour=\x1b[H\x08\r\n"
               "ComPort=/dev/\x1b[5mtty\x0b\r\n[HiddenFunction]\r\nIosFile=\x1b\\\x0c\r\n");
    // QFile buffers what is written, so without this the report could read an empty or partial
    // file.
    file.close();

    testsupport::FakeSystemServices services;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(5, 0)));
    const Report report = check::buildReport(path, services, clock);
    const QByteArray text = check::formatText(report);
    QCOMPARE(linesWithControls(text), QStringList());
    QVERIFY2(text.contains("\nFile: \"/opt/\\x1b[2Jdial\\x7f \\x1b[31m\" (file)\n"), text.constData());
    QVERIFY(text.contains("\nport.device: /dev/\\x1b[5mtty\\x0b\n"));
    // The folder's U+009B is two bytes in UTF-8 but one character, and it is shown as one escape,
    // \x9b. The "2J" after it is plain text and stays.
    QVERIFY(text.startsWith("file: " + QFile::encodeName(dir.path()) + "/\\x1b]0;title\\x07\\x9b2J/Tovanel.Ini\n"));
    // The command line has a second word, \x1b[31m, after the space. Only the program is named
    // here, so that word is absent.
    QVERIFY(text.contains("\nthen: launch /opt/\\x1b[2Jdial\\x7f and watch /dev/\\x1b[5mtty\\x0b\n"));
}

// Run as root, the watcher refuses a settings file another user owns or may
// write; the check must not answer "launch" without saying so.
void TestCheckReport::rootWarnsOfWhatOthersCanPlant()
{
    // The warnings depend on the user who runs the check, and the chown below needs root as well.
    if (::geteuid() != 0)
        QSKIP("only root refuses such files");
    QTemporaryDir dir;
    const QString path = writeIni(dir, "[Options]\r\nFile=/bin/sh -c true\r\n");
    const QByteArray name = QFile::encodeName(path);
    testsupport::FakeSystemServices services;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(5, 0)));

    QCOMPARE(::chmod(name.constData(), 0666), 0);
    Report report = check::buildReport(path, services, clock);
    // The whole list is compared, so this must be the only warning. arg() fills both places marked
    // %1 with the path.
    QCOMPARE(report.warnings, QStringList{QStringLiteral("run as root, the watcher refuses the settings file %1, since "
                                                         "%1 is writable by group or others: it would show an error "
                                                         "and launch nothing").arg(path)});
    QVERIFY(check::formatText(report).contains("\nwarning: run as root, the watcher refuses"));

    // Takes away the first reason before the second is tried: with mode 0600 the owner alone is
    // left to complain of. Root can still read the file.
    QCOMPARE(::chmod(name.constData(), 0600), 0);
    QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
    report = check::buildReport(path, services, clock);
    QCOMPARE(report.warnings.size(), 1);
    QVERIFY2(report.warnings[0].contains(path + QStringLiteral(" is owned by a user other than root")),
             qPrintable(report.warnings[0]));
    // Like the other warnings, a refusal by root leaves the exit code at 0; the warning is the
    // only sign of it.
    QCOMPARE(check::exitCode(report), 0);
}

// Values the settings editor could not keep on its next save, with what it would write instead. A
// number out of range goes to the nearer bound, as -5 to 5, 25 to 23 and 40 to 30; a text that is
// no number goes to the editor's own default. Each warning also says what the change would do to
// the watcher's run.
void TestCheckReport::editorRewrites_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("warnings"); // whole, in order
    QTest::addColumn<QString>("json");          // editor_rewrites as key:file:written:reason, joined by " "

    const QString lead = QStringLiteral("the settings editor would write ");
    QTest::newRow("QuitTime below 0")
        << QByteArray("[Options]\r\nQuitTime=-5\r\n")
        << QStringList{lead + "QuitTime=5 instead of -5 on its next save (its field takes 5 to 30): the watcher would "
                              "then power off once the port has read free for 5 s, where now it never powers off "
                              "(QuitTime below 0)"}
        << "QuitTime:-5:5:out of range";
    // Despite the key's name the value counts as seconds in the message: 6 means 6 s after the
    // start, and 30 means 30 s.
    QTest::newRow("IdleMinutes below the range")
        << QByteArray("[Options]\r\nIdleMinutes=6\r\n")
        << QStringList{lead + "IdleMinutes=30 instead of 6 on its next save (its field takes 30 to 180): the watcher "
                              "would then begin to watch the port 30 s after its start instead of 6 s"}
        << "IdleMinutes:6:30:out of range";
    QTest::newRow("IdleMinutes at or below 0")
        << QByteArray("[Options]\r\nIdleMinutes=0\r\n")
        << QStringList{lead + "IdleMinutes=30 instead of 0 on its next save (its field takes 30 to 180): the watcher "
                              "would then begin to watch the port 30 s after its start, where now it watches from the "
                              "start (IdleMinutes 0)"}
        << "IdleMinutes:0:30:out of range";
    // The watcher takes its own default, 20; the editor writes its own, 30.
    QTest::newRow("IdleMinutes not a number")
        << QByteArray("[Options]\r\nIdleMinutes=abc\r\n")
        << QStringList{lead + "IdleMinutes=30 instead of abc on its next save (it is not a number): the watcher would "
                              "then begin to watch the port 30 s after its start instead of 20 s"}
        << "IdleMinutes:abc:30:not a number";
    // Two keys in one file give two warnings and two JSON entries in the same order. The old
    // window is shown as 25:00, the number in the file, not a corrected one.
    QTest::newRow("StartHour above the range, QuitTime above")
        << QByteArray("[Options]\r\nStartHour=25\r\nEndHour=6\r\nQuitTime=40\r\n")
        << QStringList{lead + "StartHour=23 instead of 25 on its next save (its field takes 0 to 23): the watcher's "
                              "time window would then be 23:00 to 6:00 instead of 25:00 to 6:00",
                       lead + "QuitTime=30 instead of 40 on its next save (its field takes 5 to 30): the watcher would "
                              "then power off once the port has read free for 30 s instead of 40 s"}
        << "StartHour:25:23:out of range QuitTime:40:30:out of range";
    // COM7 gets its device from the [Ports] section of the same file, and COM1 has /dev/ttyS0
    // without an entry there. The message names both devices, so the reader sees which line would
    // be watched after the save.
    QTest::newRow("a port of [Ports] the editor does not offer")
        << QByteArray("[Options]\r\nComPort=COM7\r\n[Ports]\r\nCOM7=/dev/ttyUSB3\r\n")
        << QStringList{lead + "ComPort=COM1 instead of COM7 on its next save (it offers COM1 to COM4 only): the "
                              "watcher would then watch the port \"COM1\" (/dev/ttyS0) instead of \"COM7\" (/dev/ttyUSB3)"}
        << "ComPort:COM7:COM1:other port";
    // The two colons in a row in the expected JSON string are the empty value from the file
    // between the key and the value to be written.
    QTest::newRow("empty port")
        << QByteArray("[Options]\r\nComPort=\r\n")
        << QStringList{lead + "ComPort=COM1 instead of an empty value on its next save (it offers COM1 to COM4 only): "
                              "the watcher would then watch the port \"COM1\" (/dev/ttyS0) instead of \"\" (no device)"}
        << "ComPort::COM1:other port";
    // A rewrite that changes the file but not the run: "no" is not a number, so the watcher
    // already takes its default, 1, which is also what the editor would write.
    QTest::newRow("flag not a number")
        << QByteArray("[Week]\r\nMonday=no\r\n")
        << QStringList{lead + "Monday=1 instead of no on its next save (it is not a number): the watcher already works "
                              "with 1, so its run stays the same"}
        << "Monday:no:1:not a number";
    // Another spelling of the same value, an in-range value off the step, a
    // device path, a flag of 2, a missing key: the save changes no value.
    QTest::newRow("nothing to rewrite")
        << QByteArray("[Options]\r\nStartHour=0x0A\r\nIdleMinutes=35\r\nQuitTime=+5\r\nComPort=/dev/ttyUSB0\r\n"
                      "[Week]\r\nMonday=2\r\n")
        << QStringList() << QString();
}

// Compares both forms of the same finding, the sentence among the warnings and the entry in
// editor_rewrites. The row's settings get a program to launch: after their own [Options] header if
// they begin with one, otherwise in an [Options] section put in front.
void TestCheckReport::editorRewrites()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, warnings);
    QFETCH(QString, json);

    QTemporaryDir dir;
    // A program to launch, in the one [Options] section.
    const QString path = writeIni(dir, ini.startsWith("[Options]") ? ini.replace("[Options]\r\n", "[Options]\r\nFile=/bin/sh\r\n")
                                                                   : "[Options]\r\nFile=/bin/sh\r\n" + ini);
    testsupport::FakeSystemServices services;
    services.portFreeByDefault = true;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(5, 0)));
    const Report report = check::buildReport(path, services, clock);

    // Only the editor's warnings are compared, so one about the program or the port would not
    // upset a row. The filter rests on the words each of these warnings begins with.
    QCOMPARE(report.warnings.filter(QStringLiteral("the settings editor would")), warnings);
    const QByteArray text = check::formatText(report);
    for (const QString &warning : warnings)
        QVERIFY(text.contains("\nwarning: " + warning.toUtf8() + '\n'));
    QStringList rewrites;
    for (const QJsonValue &value : QJsonDocument::fromJson(check::formatJson(report)).object()[QStringLiteral("editor_rewrites")].toArray()) {
        const QJsonObject o = value.toObject();
        rewrites << QStringList{o[QStringLiteral("key")].toString(), o[QStringLiteral("file")].toString(),
                                o[QStringLiteral("written")].toString(), o[QStringLiteral("reason")].toString()}
                        .join(u':');
    }
    QCOMPARE(rewrites.join(u' '), json);
}

// A negative QuitTime is a countdown that never ends. The report still answers "launch", but has
// to add that no power-off will follow.
void TestCheckReport::quitTimeBelowZeroNeverPowersOff()
{
    QTemporaryDir dir;
    const QString path = writeIni(dir, "[Options]\r\nFile=/bin/sh\r\nQuitTime=-1\r\n");
    testsupport::FakeSystemServices services;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(5, 0)));
    const Report report = check::buildReport(path, services, clock);
    QVERIFY2(check::formatText(report).contains(
                 "\nthen: launch /bin/sh and watch COM1; it never powers off, since QuitTime is below 0\n"),
             check::formatText(report).constData());
    const QJsonObject decision =
        QJsonDocument::fromJson(check::formatJson(report)).object()[QStringLiteral("decision")].toObject();
    QCOMPARE(decision[QStringLiteral("never_powers_off")].toBool(), true);
    QCOMPARE(check::exitCode(report), 0);

    // 0 powers off on the first free tick.
    const Report zero = check::buildReport(writeIni(dir, "[Options]\r\nFile=/bin/sh\r\nQuitTime=0\r\n"), services, clock);
    // The file was overwritten with QuitTime=0, which pins the boundary: -1 never powers off, 0
    // does.
    QVERIFY(!zero.neverPowersOff);
    QVERIFY(!check::formatText(zero).contains("never powers off"));
}

// The skip file counts by being there, not by what it holds: the file row leaves it empty, and the
// link row points at nothing.
void TestCheckReport::skipFile_data()
{
    QTest::addColumn<QString>("skip"); // "", "file", "dangling link"
    QTest::newRow("none") << QString();
    QTest::newRow("file") << QStringLiteral("file");
    QTest::newRow("dangling link") << QStringLiteral("dangling link");
}

void TestCheckReport::skipFile()
{
    QFETCH(QString, skip);

    QTemporaryDir dir;
    const QString path = writeIni(dir, "[Options]\r\nFile=/bin/sh\r\n");
    // The skip file is looked for in the settings file's own folder, under this fixed name.
    const QString skipPath = dir.filePath(QStringLiteral("skip"));
    if (skip == u"file") {
        QFile file(skipPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (skip == u"dangling link") {
        // The target is never created. A test that follows links, as QFileInfo::exists() does,
        // would call this absent, yet the link itself has to count as the skip file.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), skipPath));
    }
    testsupport::FakeSystemServices services;
    const testsupport::FakeClock clock(QDateTime(sunday, QTime(5, 0)));
    const Report report = check::buildReport(path, services, clock);
    const QByteArray text = check::formatText(report);
    const QJsonObject decision =
        QJsonDocument::fromJson(check::formatJson(report)).object()[QStringLiteral("decision")].toObject();
    // The path is given in all three rows, so a reader learns where to put the file even when
    // there is none.
    QCOMPARE(decision[QStringLiteral("skip_file")].toString(), skipPath);

    if (skip.isEmpty()) {
        QVERIFY(text.contains("\nskip_file: " + skipPath.toUtf8() + " (none)\noutcome: launch\n"));
        QCOMPARE(decision[QStringLiteral("skip")].toBool(true), false);
        // isNull() is false for a key that is absent, so the JSON must carry after_skip with an
        // explicit null when nothing is skipped.
        QVERIFY(decision[QStringLiteral("after_skip")].isNull());
        QCOMPARE(check::exitCode(report), 0);
        return;
    }
    QVERIFY2(text.contains("\nskip_file: " + skipPath.toUtf8() + " (there: the next start does nothing)\noutcome: skip\n"),
             text.constData());
    QVERIFY2(text.contains("\nthen: nothing: the skip file " + skipPath.toUtf8()
                           + " is there; the watcher removes it as it starts and ends at once, so only that start is "
                             "skipped, and the start after it would launch /bin/sh and watch COM1\n"),
             text.constData());
    QCOMPARE(decision[QStringLiteral("outcome")].toString(), QStringLiteral("skip"));
    QCOMPARE(decision[QStringLiteral("skip")].toBool(), true);
    // The answer for the start after the skipped one, worked out as if the file were gone: these
    // settings would launch. The exit code speaks of the next start only and is therefore 1.
    QCOMPARE(decision[QStringLiteral("after_skip")].toString(), QStringLiteral("launch"));
    QCOMPARE(check::exitCode(report), 1);
    // The check only looks: the file stays for the watcher.
    QVERIFY(QFileInfo(skipPath).isSymLink() || QFileInfo::exists(skipPath));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file has to be
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCheckReport)
#include "tst_check_report.moc"

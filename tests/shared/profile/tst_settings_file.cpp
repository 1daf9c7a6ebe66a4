// The typed settings access and the Settings record over real files in
// a temporary directory.

#include "file_replacements.h"
#include "private_profile.h"
#include "profile_file.h"
#include "settings_file.h"
#include "settings_load.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace tovanel;

namespace {

// Ends the whole run when a file cannot be opened: an empty result would pass for a valid empty
// settings file and give misleading comparisons further on.
QByteArray fixture(const char *name)
{
    // The two literals are joined at compile time, so TOVANEL_TEST_DATA_DIR must expand to a
    // quoted string.
    QFile file(QStringLiteral(TOVANEL_TEST_DATA_DIR "/settings/") + QLatin1StringView(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// An unreadable or absent file gives "<missing>", so a comparison can tell it from a file that
// exists but is empty.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes in binary mode, so CR, LF and CRLF reach the disk as given. The folder must already
// exist. A failed check here marks the test as failed but returns only from this helper: the
// caller goes on.
void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The names of everything in `dir`, to show that no temporary file is left.
QStringList entries(const QString &dir)
{
    // Hidden names are listed too, since a leftover with a leading dot would otherwise go unseen.
    // The fixed order lets the result be compared with a list.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// What the settings editor must load when there is no file. Fields not set here keep the initial
// values of Settings. loadDefaults derives the watcher's expected record from this one.
Settings editorDefaults()
{
    Settings s;
    s.StartHour = 4;
    s.EndHour = 7;
    s.IdleMinutes = 30;
    s.QuitTime = 10;
    s.ComPort = "COM1";
    return s;
}

} // namespace

// Most tests put exact bytes at m_path, act through SettingsFile or the load and save functions,
// then compare the bytes left on disk or the record read back. No test relies on what another one
// left behind.
class TestSettingsFile : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before each test function and again before each data row, so rows cannot
    // affect one another either.
    void init()
    {
        // Replacing the old QTemporaryDir destroys it, which also deletes its directory.
        m_dir.emplace(); // fresh for each test: some look at the whole directory
        QVERIFY(m_dir->isValid());
        // Only the path is set: the file does not exist until a test puts or saves it, and several
        // tests start from that state.
        m_path = m_dir->filePath("Tovanel.Ini");
    }

    // QTest fills the rows of a test from the slot with the same name plus "_data", so the two
    // must be renamed together.
    void parseNumber_data();
    void parseNumber();
    void readNumberFromFile_data();
    void readNumberFromFile();
    void readFlag_data();
    void readFlag();
    void readTextPresentMissing();
    void writeForms();
    void textReadsBackAsWritten_data();
    void textReadsBackAsWritten();
    void handEditedQuotes();
    void loadDefaults();
    void loadKeepsLow16Bits();
    void saveAfterLoad_data();
    void saveAfterLoad();
    void firstSaveIntoMissingFile();
    void saveMatchesKeyByKey_data();
    void saveMatchesKeyByKey();
    void saveReplacesTheFileOnce();
    void writeFailureAtComPortWritesNothing();
    void settingsPathFollowsXdg();

private:
    // Optional so that init can build a new directory in place of the old one for each test.
    std::optional<QTemporaryDir> m_dir;
    QString m_path;
};

// The accepted form is leading blanks, at most one sign, then decimal digits or "$" with hex
// digits, up to the end of the text. The rows with ok false carry 0 only to fill the column:
// parseNumber does not compare it.
void TestSettingsFile::parseNumber_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");

    QTest::newRow("decimal") << QByteArray("42") << true << 42;
    QTest::newRow("0x lower") << QByteArray("0x0A") << true << 10;
    QTest::newRow("0X mixed") << QByteArray("0X0a") << true << 10;
    QTest::newRow("dollar") << QByteArray("$a") << true << 10;
    QTest::newRow("plus") << QByteArray("+7") << true << 7;
    QTest::newRow("minus") << QByteArray("-1") << true << -1;
    QTest::newRow("leading zeros") << QByteArray("007") << true << 7;
    QTest::newRow("leading spaces") << QByteArray("  12") << true << 12;
    // Hex covers the full 32-bit pattern and is taken as two's complement, so all ones is -1.
    // Decimal text has to fit the signed range instead: 2147483648 is refused below, while
    // $80000000 is accepted.
    QTest::newRow("hex all ones") << QByteArray("$FFFFFFFF") << true << -1;
    // The sign applies to the hex value: $10 is 16, so the result is -16.
    QTest::newRow("negated hex") << QByteArray("-$10") << true << -16;
    QTest::newRow("plus hex") << QByteArray("+$10") << true << 16;
    QTest::newRow("hex min") << QByteArray("$80000000") << true << int(0x80000000u);
    // The limit is on the value, not on the number of digits: twelve digits are fine when the
    // value is 1.
    QTest::newRow("hex leading zeros") << QByteArray("$000000000001") << true << 1;
    QTest::newRow("int max") << QByteArray("2147483647") << true << 2147483647;
    // 2147483648 does not fit an int and the minus is applied after the literal is read, hence the
    // long long that is narrowed afterwards.
    QTest::newRow("int min") << QByteArray("-2147483648") << true << int(-2147483648LL);

    QTest::newRow("10h") << QByteArray("10h") << false << 0;
    QTest::newRow("empty") << QByteArray("") << false << 0;
    QTest::newRow("blanks") << QByteArray("   ") << false << 0;
    QTest::newRow("sign only") << QByteArray("-") << false << 0;
    QTest::newRow("dollar only") << QByteArray("$") << false << 0;
    QTest::newRow("0x only") << QByteArray("0x") << false << 0;
    // Blanks are skipped only in front. A trailing blank in a file still works when unquoted,
    // because the profile read trims it before the number rules apply.
    QTest::newRow("trailing blank") << QByteArray("7 ") << false << 0;
    QTest::newRow("blank after sign") << QByteArray("- 7") << false << 0;
    QTest::newRow("two signs") << QByteArray("+-7") << false << 0;
    QTest::newRow("above int max") << QByteArray("2147483648") << false << 0;
    QTest::newRow("below int min") << QByteArray("-2147483649") << false << 0;
    QTest::newRow("hex 33 bits") << QByteArray("$100000000") << false << 0;
    // "0x" counts only as the very first two characters.
    QTest::newRow("signed 0x") << QByteArray("-0x10") << false << 0;
    QTest::newRow("spaced 0x") << QByteArray(" 0x10") << false << 0;
    QTest::newRow("0x then sign") << QByteArray("0x-5") << false << 0;
    QTest::newRow("0x then dollar") << QByteArray("0x$5") << false << 0;
    QTest::newRow("bad hex digit") << QByteArray("$1G") << false << 0;
    QTest::newRow("word") << QByteArray("yes") << false << 0;
    QTest::newRow("fullwidth digit") << QByteArray("\x82\x50") << false << 0;
    // The literal is split because "\02" would be read as one octal escape. The length 3 is passed
    // because the constructor would otherwise stop at the NUL and see just "1", a valid number.
    QTest::newRow("nul inside") << QByteArray("1\0" "2", 3) << false << 0;
    // Overflow must be refused at any length, never wrapped round to some value that happens to
    // fit.
    QTest::newRow("long digits") << QByteArray(100000, '9') << false << 0;
}

void TestSettingsFile::parseNumber()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    // The qualification is needed: inside this class the plain name finds the test slot, which
    // takes no arguments.
    const std::optional<qint32> got = tovanel::parseNumber(text);
    QCOMPARE(got.has_value(), ok);
    if (ok)
        QCOMPARE(*got, value);
}

// ReadNumber through a real file: the value as the profile read gives it
// (trimmed, unquoted), then the number rules, the default on failure.
void TestSettingsFile::readNumberFromFile_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("expected");

    // The default passed by the test is 4, and no valid value in these rows is 4, so a 4 always
    // means that the default was used.
    QTest::newRow("0x0A") << QByteArray("StartHour=0x0A") << 10;
    QTest::newRow("0X0a") << QByteArray("StartHour=0X0a") << 10;
    QTest::newRow("$a") << QByteArray("StartHour=$a") << 10;
    QTest::newRow("+7") << QByteArray("StartHour=+7") << 7;
    QTest::newRow("10h") << QByteArray("StartHour=10h") << 4;
    QTest::newRow("empty") << QByteArray("StartHour=") << 4;
    QTest::newRow("blanks around") << QByteArray("StartHour =  9 \t") << 9;
    QTest::newRow("quoted") << QByteArray("StartHour=\"9\"") << 9;
    QTest::newRow("quoted leading space") << QByteArray("StartHour=\" 9\"") << 9;
    // The quotes shield the blank from trimming, so the number rules get "9 " and refuse it. In
    // the row above the blank is in front, where it is allowed.
    QTest::newRow("quoted trailing space") << QByteArray("StartHour=\"9 \"") << 4;
    QTest::newRow("missing key") << QByteArray("EndHour=9") << 4;
}

void TestSettingsFile::readNumberFromFile()
{
    QFETCH(QByteArray, line);
    QFETCH(int, expected);
    put(m_path, "[Options]\r\n" + line + "\r\n");
    QCOMPARE(SettingsFile(m_path).ReadNumber("Options", "StartHour", 4), expected);
}

void TestSettingsFile::readFlag_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<bool>("expected");

    // Where the value is a number, the fallback is the opposite of the expected result, so a read
    // that wrongly fell back to the default would fail the row.
    QTest::newRow("0") << QByteArray("0") << true << false;
    QTest::newRow("1") << QByteArray("1") << false << true;
    QTest::newRow("2") << QByteArray("2") << false << true;
    QTest::newRow("-1") << QByteArray("-1") << false << true;
    // The low 16 bits of 65536 are all zero. The flag must look at the whole number, unlike the
    // numeric fields in loadKeepsLow16Bits.
    QTest::newRow("65536 is not 0") << QByteArray("65536") << false << true;
    QTest::newRow("$0") << QByteArray("$0") << true << false;
    QTest::newRow("yes gives default true") << QByteArray("yes") << true << true;
    // Words are not numbers, so even "false" gives the default, here true.
    QTest::newRow("false gives default true") << QByteArray("false") << true << true;
    QTest::newRow("yes gives default false") << QByteArray("yes") << false << false;
    QTest::newRow("empty gives default") << QByteArray("") << true << true;
}

void TestSettingsFile::readFlag()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, fallback);
    QFETCH(bool, expected);
    put(m_path, "[Week]\r\nMonday=" + value + "\r\n");
    QCOMPARE(SettingsFile(m_path).ReadFlag("Week", "Monday", fallback), expected);
}

void TestSettingsFile::readTextPresentMissing()
{
    // One object serves the whole test while the file changes underneath it: each read must
    // reflect what is on disk at that moment.
    const SettingsFile file(m_path);
    QCOMPARE(file.ReadText("Options", "ComPort", "COM1"), QByteArray("COM1")); // no file
    QVERIFY(!QFileInfo::exists(m_path)); // a read never creates it

    put(m_path, "");
    QCOMPARE(file.ReadText("Options", "ComPort", "COM1"), QByteArray("COM1")); // empty file

    // A key that is present but empty gives an empty text, not the default. ReadNumber differs:
    // there an empty value counts as no number and gives the default.
    put(m_path, "[Options]\r\nComPort=\r\nFile=   \r\n[Week]\r\nMonday=1\r\n");
    QCOMPARE(file.ReadText("Options", "ComPort", "COM1"), QByteArray()); // present, empty
    QCOMPARE(file.ReadText("Options", "File", "x"), QByteArray());       // present, blanks
    QCOMPARE(file.ReadText("Options", "Missing", "dflt"), QByteArray("dflt"));
    QCOMPARE(file.ReadText("Nowhere", "ComPort", "COM1"), QByteArray("COM1"));

    // 300 bytes come back as their first 255; a double-byte character that
    // would straddle the limit is left out whole.
    const QByteArray ascii(300, 'a');
    // After 254 single bytes, the two halves of the double-byte character are bytes 255 and 256.
    // Cutting at 255 would leave half of it, so 254 bytes come back. The tail makes the total 300
    // bytes, as in the other value.
    const QByteArray kanji = QByteArray(254, 'b') + "\x8a\xbf" + QByteArray(44, 'c');
    put(m_path, "[Options]\r\nFile=" + ascii + "\r\nComPort=" + kanji + "\r\n");
    QCOMPARE(file.ReadText("Options", "File", ""), ascii.first(255));
    QCOMPARE(file.ReadText("Options", "ComPort", ""), QByteArray(254, 'b'));
}

// Starts with no file, so the first write has to create it, with CRLF line ends.
void TestSettingsFile::writeForms()
{
    const SettingsFile file(m_path);
    file.WriteNumber("Options", "QuitTime", -1);
    file.WriteNumber("Options", "StartHour", 0);
    // Written as a subtraction because 2147483648 alone does not fit an int.
    file.WriteNumber("Options", "EndHour", -2147483647 - 1);
    file.WriteFlag("Week", "Monday", true);
    file.WriteFlag("Week", "Sunday", false);
    // [Week] already follows by now, yet the key must land at the end of [Options], not at the end
    // of the file.
    file.WriteText("Options", "File", "");
    QCOMPARE(contents(m_path),
             QByteArray("[Options]\r\nQuitTime=-1\r\nStartHour=0\r\nEndHour=-2147483648\r\nFile=\r\n"
                        "[Week]\r\nMonday=1\r\nSunday=0\r\n"));
}

// A text written with WriteText reads back exactly, by either quote rule,
// and in a form that a read on the original platform gives back alike.
void TestSettingsFile::textReadsBackAsWritten_data()
{
    // Reading takes off one pair of matching outer quotes and trims blanks. A text that would lose
    // something that way is written inside an extra pair of double quotes; the others are written
    // bare, as the last three rows show.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("quoted program and argument") << QByteArray("\"/opt/my dialer/dial\" -x \"a b\"")
                                                 << QByteArray("File=\"\"/opt/my dialer/dial\" -x \"a b\"\"");
    QTest::newRow("whole text quoted") << QByteArray("\"/opt/my dialer/dial\"")
                                       << QByteArray("File=\"\"/opt/my dialer/dial\"\"");
    QTest::newRow("single quotes") << QByteArray("'a'") << QByteArray("File=\"'a'\"");
    QTest::newRow("empty quotes") << QByteArray("\"\"") << QByteArray("File=\"\"\"\"");
    // Here the outer characters are blanks, not quotes. Without the extra pair the read would trim
    // them away.
    QTest::newRow("blanks outside the quotes") << QByteArray(" \"a\" ") << QByteArray("File=\" \"a\" \"");
    // 1 + 253 + 1 makes 255 bytes, the longest text that reads back whole. The extra pair makes
    // the stored value 257 bytes, so the limit must apply after that pair is taken off.
    QTest::newRow("255 bytes") << "\"" + QByteArray(253, 'x') + "\"" << "File=\"\"" + QByteArray(253, 'x') + "\"\"";
    // A lone quote is both first and last character but not a pair, so there is nothing to strip
    // and nothing to protect.
    QTest::newRow("one quote") << QByteArray("\"") << QByteArray("File=\"");
    QTest::newRow("quoted program, plain argument") << QByteArray("\"/opt/a b\" -x")
                                                    << QByteArray("File=\"/opt/a b\" -x");
    QTest::newRow("different quotes") << QByteArray("'a\"") << QByteArray("File='a\"");
}

void TestSettingsFile::textReadsBackAsWritten()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, line);
    const SettingsFile file(m_path);
    file.WriteText("Options", "File", text);
    QCOMPARE(contents(m_path), "[Options]\r\n" + line + "\r\n");
    QCOMPARE(file.ReadText("Options", "File", "<missing>"), text);
    // The command line rule must take off the added pair as well, though it keeps quotes that
    // belong to the words.
    QCOMPARE(file.ReadText("Options", "File", "<missing>", profile::Quotes::CommandLine), text);

    // The whole record: the command line comes back as saved, by both readers.
    Settings s = editorDefaults();
    s.File = text;
    SaveSettings(s, file);
    QCOMPARE(LoadSettings(Reader::SettingsEditor, file), s);
    // Only File is compared: the watcher also fills IosFile, which the editor's record leaves
    // empty, so the full records would differ.
    QCOMPARE(LoadSettings(Reader::Watcher, file).File, text);
}

// Only the command line keeps quotes that belong to its words; every other
// text reads by the profile rule.
void TestSettingsFile::handEditedQuotes()
{
    // The first quote of File belongs to the program and the last to the argument. Stripping them
    // as a pair would give /opt/my dialer/dial" -x "a b, which no longer splits into the same
    // words. ComPort and IosFile have the same shape and do lose their outer quotes.
    put(m_path, "[Options]\r\nFile=\"/opt/my dialer/dial\" -x \"a b\"\r\nComPort=\"/dev/a\" \"b\"\r\n"
                "[HiddenFunction]\r\nIosFile=\"/tmp/a\" \"b\"\r\n");
    const Settings s = LoadSettings(Reader::Watcher, SettingsFile(m_path));
    QCOMPARE(s.File, QByteArray("\"/opt/my dialer/dial\" -x \"a b\""));
    QCOMPARE(s.ComPort, QByteArray("/dev/a\" \"b"));
    QCOMPARE(s.IosFile, QByteArray("/tmp/a\" \"b"));
    QCOMPARE(LoadSettings(Reader::SettingsEditor, SettingsFile(m_path)).File, s.File);
}

void TestSettingsFile::loadDefaults()
{
    // No file at all: each reader's own defaults.
    const SettingsFile file(m_path);
    QCOMPARE(LoadSettings(Reader::SettingsEditor, file), editorDefaults());

    // The two readers disagree on idle time, 20 against 30, and quit time, 20 against 10. Only the
    // watcher has a default for IosFile.
    Settings watcher = editorDefaults();
    watcher.IdleMinutes = 20;
    watcher.QuitTime = 20;
    watcher.IosFile = "IOSFILE";
    QCOMPARE(LoadSettings(Reader::Watcher, file), watcher);

    // The editor never reads IosFile, even when it is there.
    put(m_path, "[HiddenFunction]\r\nIosFile=/tmp/restart-now\r\n");
    QCOMPARE(LoadSettings(Reader::SettingsEditor, file).IosFile, QByteArray());
    QCOMPARE(LoadSettings(Reader::Watcher, file).IosFile, QByteArray("/tmp/restart-now"));
}

void TestSettingsFile::loadKeepsLow16Bits()
{
    // The fields are 16 bits wide and wrap without an error. 65541 is 65536 + 5 and gives 5; 32768
    // is 0x8000 and gives -32768; $12345 loses its top digit and gives 0x2345. $FFFF8000 is
    // already -32768 as a 32-bit number and is kept.
    put(m_path, "[Options]\r\nQuitTime=65541\r\nIdleMinutes=-1\r\nStartHour=$FFFF8000\r\n"
                "EndHour=32768\r\nEndMinute=$12345\r\n");
    const Settings s = LoadSettings(Reader::Watcher, SettingsFile(m_path));
    QCOMPARE(s.QuitTime, qint16(5));
    QCOMPARE(s.IdleMinutes, qint16(-1));
    QCOMPARE(s.StartHour, qint16(-32768));
    QCOMPARE(s.EndHour, qint16(-32768));
    QCOMPARE(s.EndMinute, qint16(0x2345));
}

// A load and a save with no change in between: every key written, missing
// ones added where they belong, lines already in the written form kept byte
// for byte, everything else untouched.
void TestSettingsFile::saveAfterLoad_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("hand edited, CRLF")
        << fixture("hand_edited.ini") << fixture("hand_edited.saved.ini");
    QTest::newRow("LF, no final newline")
        << fixture("lf_no_final_newline.ini") << fixture("lf_no_final_newline.saved.ini");
}

// Compares whole files, so a changed line ending, a moved line or a lost comment would fail it
// just as a wrong value would.
void TestSettingsFile::saveAfterLoad()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    put(m_path, before);
    const SettingsFile file(m_path);
    const Settings loaded = LoadSettings(Reader::SettingsEditor, file);
    SaveSettings(loaded, file);
    QCOMPARE(contents(m_path), after);
    QCOMPARE(LoadSettings(Reader::SettingsEditor, file), loaded);

    // A second save finds every key in its written form and changes nothing.
    SaveSettings(loaded, file);
    QCOMPARE(contents(m_path), after);
}

void TestSettingsFile::firstSaveIntoMissingFile()
{
    // The folder "new" does not exist either: the save has to create it along with the file.
    const QString path = m_dir->filePath("new/Tovanel.Ini");
    const SettingsFile file(path);
    // Loading from a missing file gives the editor's defaults, so those are what the new file must
    // hold.
    SaveSettings(LoadSettings(Reader::SettingsEditor, file), file);
    QCOMPARE(contents(path), fixture("first_save.ini"));
    QCOMPARE(entries(m_dir->filePath("new")), QStringList{"Tovanel.Ini"});
}

// One save's bytes are those its writes, one by one, would leave, over the
// files and values the write cases above use.
void TestSettingsFile::saveMatchesKeyByKey_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<bool>("changed");      // false: saved as loaded

    // A null array stands for no file and a non-null empty one for a file of no bytes; the test
    // tells them apart with isNull. The order must match the names below, which are paired by
    // index.
    const QByteArray files[] = {
        fixture("hand_edited.ini"),
        fixture("lf_no_final_newline.ini"),
        fixture("hand_edited.saved.ini"),
        QByteArray(),
        QByteArray(""),
        // CR endings, a second [Options], a key before any section, a
        // section that ends in blank lines.
        QByteArray("File=top\r[Week]\rMonday=0\r\r\r[Options]\rStartHour=9\r[Options]\rFile=second"),
    };
    const char *names[] = {"hand edited", "LF, no final newline", "already saved", "no file", "empty file",
                           "CR, doubled section"};
    for (int i = 0; i < int(std::size(files)); ++i) {
        QTest::addRow("%s, as loaded", names[i]) << files[i] << false;
        QTest::addRow("%s, all changed", names[i]) << files[i] << true;
    }
}

// Two folders start alike. One file gets each key through its own profile::writeString, the other
// gets them all in a single Write, and the results must agree byte for byte.
void TestSettingsFile::saveMatchesKeyByKey()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, changed);
    const QString oneByOne = m_dir->filePath("one/Tovanel.Ini");
    const QString atOnce = m_dir->filePath("all/Tovanel.Ini");
    QVERIFY(QDir(m_dir->path()).mkpath("one") && QDir(m_dir->path()).mkpath("all"));
    // Left without a value when there is no file, so that the load below sees a missing file
    // rather than an empty one.
    std::optional<QByteArray> file;
    if (!before.isNull()) {
        file = before;
        put(oneByOne, before);
        put(atOnce, before);
    }

    // Loaded from the bytes in memory, not from either copy on disk.
    Settings s = LoadSettings(Reader::SettingsEditor, SettingsContent(file));
    JobCheckSettings jobChecks;
    if (changed) {
        // Its first and last characters are both quotes, so this value also takes the path that
        // adds an extra pair.
        s.File = "\"/opt/my dialer/dial\" -x \"a b\"";
        s.StartHour = -1;
        s.StartMinute = 59;
        s.EndHour = -32768;
        s.IdleMinutes = 180;
        s.QuitTime = 5;
        s.ComPort = "COM4";
        // Flags are inverted rather than set, so they differ from the loaded ones whatever the
        // starting file holds.
        s.Monday = !s.Monday;
        s.Sunday = !s.Sunday;
        s.Visible = !s.Visible;
        jobChecks.Program = true;
        jobChecks.Network = "eth0";
    }
    // Saving into this object only collects the key writes. The disk changes at the Write below,
    // which the exists check in between confirms for the missing file.
    SettingsWrites writes;
    SaveSettings(s, writes);
    SaveJobCheckSettings(JobCheckSettings(), jobChecks, writes);

    QCOMPARE(QFileInfo::exists(atOnce), !before.isNull());
    // Applied in the order collected, since the position of newly added keys can depend on it.
    for (const profile::KeyWrite &write : writes.writes())
        QVERIFY(profile::writeString(oneByOne, write.section, write.key, write.value));
    SettingsFile(atOnce).Write(writes);
    QCOMPARE(contents(atOnce), contents(oneByOne));
    QCOMPARE(LoadSettings(Reader::SettingsEditor, SettingsFile(atOnce)), s);
    QCOMPARE(QFileInfo(atOnce).permissions(), QFileInfo(oneByOne).permissions());
}

// However many keys change, a save puts the file in place once: a kill at
// any moment leaves the old values or the new ones, never some of each.
void TestSettingsFile::saveReplacesTheFileOnce()
{
    put(m_path, fixture("hand_edited.ini"));
    const SettingsFile file(m_path);
    Settings s = LoadSettings(Reader::SettingsEditor, file);
    s.File = "/usr/bin/minicom";
    s.StartHour = 1;
    s.EndMinute = 4;
    s.QuitTime = 15;
    s.Tuesday = true;
    s.Visible = false;

    // Created after the put above, so that its count covers only the saves that follow.
    testsupport::FileReplacements replacements(m_path);
    SaveSettings(s, file);
    QCOMPARE(replacements.count(), 1);
    QCOMPARE(LoadSettings(Reader::SettingsEditor, file), s);

    // Nothing changed: nothing replaced.
    SaveSettings(s, file);
    // The count runs on from the first save, so still 1 means that the second save replaced
    // nothing.
    QCOMPARE(replacements.count(), 1);

    // The record and [Watch] together, into a new file.
    const QString fresh = m_dir->filePath("new/Tovanel.Ini");
    QVERIFY(QDir(m_dir->path()).mkdir("new"));
    testsupport::FileReplacements created(fresh);
    // Both records are gathered in one object and written together. Two separate saves would leave
    // a moment when the file held one without the other.
    SettingsWrites writes;
    SaveSettings(s, writes);
    JobCheckSettings jobChecks;
    jobChecks.Process = "rsync";
    SaveJobCheckSettings(JobCheckSettings(), jobChecks, writes);
    SettingsFile(fresh).Write(writes);
    QCOMPARE(created.count(), 1);
    QCOMPARE(LoadJobCheckSettings(SettingsFile(fresh)).Process, QByteArray("rsync"));
}

// A key that cannot be written fails the whole save: the file keeps every
// old value, the keys before that one included.
void TestSettingsFile::writeFailureAtComPortWritesNothing()
{
    const QByteArray original = fixture("hand_edited.ini");
    put(m_path, original);
    const SettingsFile file(m_path);
    Settings s = LoadSettings(Reader::SettingsEditor, file);
    s.File = "/usr/bin/minicom";
    // Other fields change along with the bad one, so a save that wrote keys until it hit the error
    // would leave traces in the file.
    s.StartHour = 1;
    s.StartMinute = 2;
    s.EndHour = 3;
    s.EndMinute = 4;
    s.IdleMinutes = 50;
    s.QuitTime = 15;
    // A line break would inject entries into the file: the write refuses it.
    s.ComPort = "COM3\r\n[Week]\r\nTuesday=1";
    s.Sunday = true;
    s.Visible = false;

    try {
        SaveSettings(s, file);
        QFAIL("the save went through");
    } catch (const SettingsWriteError &error) {
        // The same message is checked in both forms: as a QString, and as the bytes of what(),
        // which must be UTF-8.
        QCOMPARE(error.message(), QStringLiteral("Tovanel.Ini に書き込めません"));
        QCOMPARE(QByteArray(error.what()), QByteArray("Tovanel.Ini \xe3\x81\xab\xe6\x9b\xb8\xe3\x81\x8d"
                                                      "\xe8\xbe\xbc\xe3\x82\x81\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93"));
    }
    QCOMPARE(contents(m_path), original);
    // The failed save must not leave a temporary file beside the old one.
    QCOMPARE(entries(m_dir->path()), QStringList{"Tovanel.Ini"});
}

void TestSettingsFile::settingsPathFollowsXdg()
{
    // The environment belongs to the whole process. Both paths are taken first and the variables
    // put back before any comparison, because a failed QCOMPARE returns at once and would skip the
    // restoring.
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath("xdg")));
    const QString viaXdg = settingsFilePath();
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(m_dir->filePath("home")));
    const QString viaHome = settingsFilePath();
    qputenv("HOME", oldHome);
    // qgetenv gives a null array for a variable that was not set; it then stays unset instead of
    // becoming an empty one.
    if (!oldXdg.isNull())
        qputenv("XDG_CONFIG_HOME", oldXdg);

    QCOMPARE(viaXdg, m_dir->filePath("xdg/tovanel/Tovanel.Ini"));
    QCOMPARE(viaHome, m_dir->filePath("home/.config/tovanel/Tovanel.Ini"));
    QCOMPARE(SettingsFile().path(), settingsFilePath());
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settings_file.moc"

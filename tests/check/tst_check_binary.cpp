// The built tovanel-check on real settings files and a pseudo-terminal, free
// or held by a communications program.

#include "pty_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// exitCode stays -1 when the process does not start or finish in time, a value apart from the 0, 1
// and 2 the tests expect, so such a run fails their comparisons. json is filled from the same
// bytes as out and stays empty for a plain text report.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QJsonObject json;
};

// `denied`: a file the test made mode 000 must stay closed to the check, so
// under root it runs as nobody.
Run runCheck(const QString &configHome, const QStringList &args = {QStringLiteral("--json")}, bool denied = false)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")); // errno texts in English
    process.setProcessEnvironment(env);
    // Root passes over the permission bits, so a mode 000 file would still open for it; an
    // ordinary user is refused by the mode itself and needs no change of identity. setpriv drops
    // the supplementary groups too, then executes the check in its own place, so the exit code
    // read below is the check's. The "--" keeps the check's arguments from being read as setpriv's
    // options.
    if (denied && ::geteuid() == 0)
        process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                             QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                                             QStringLiteral(TOVANEL_CHECK_BINARY)}
                                                     + args);
    else
        process.start(QStringLiteral(TOVANEL_CHECK_BINARY), args);
    Run run;
    // Also false when the program could not be started. Returning here leaves the defaults of Run,
    // and the QProcess destructor kills a check that still runs after the minute.
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    // Text that is not JSON parses to a null document, whose object() is empty. A lookup in it
    // then gives empty strings and arrays instead of failing, so a caller that expects nothing
    // must first see that the key is there.
    run.json = QJsonDocument::fromJson(run.out).object();
    return run;
}

// Lets nobody reach the settings below `dir` (a QTemporaryDir is 0700).
void openToOthers(const QString &dir)
{
    // Others may now enter and list the directory, while writing stays with the owner. Without
    // this the check run as nobody would stop at the directory itself, before it reached the file
    // or device the test has closed.
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
}

// A report without a "warnings" array gives the same empty list as one whose array is empty. A
// test that expects no warnings therefore checks isArray() as well.
QStringList warningsOf(const Run &run)
{
    QStringList warnings;
    for (const QJsonValue &warning : run.json[QStringLiteral("warnings")].toArray())
        warnings << warning.toString();
    return warnings;
}

// The lines that hold a byte no terminal should get raw: C0 controls, DEL, C1
// controls in their UTF-8 form.
QList<QByteArray> linesWithControls(const QByteArray &text)
{
    QList<QByteArray> found;
    // The line feed is taken out by the split and so is not counted as a control, but a carriage
    // return stays in the line and is.
    for (const QByteArray &line : text.split('\n')) {
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto byte = static_cast<unsigned char>(line[i]);
            // The last byte of a line gets 0 as its follower, so a lone C2 at the end is not taken
            // for a C1 control.
            const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
            // U+009B is C2 9B in UTF-8 and is caught; U+00A0, C2 A0, lies just past the range, and
            // C3 A9 has another lead byte, so ordinary accented text passes.
            if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
                // Percent-encoded because a failed QCOMPARE prints the list to a terminal itself.
                // The characters in the argument are left as they are to keep paths and messages
                // readable.
                found << line.toPercentEncoding(" /:\"()[]=,");
                break;
            }
        }
    }
    return found;
}

// Writes the bytes as given, so a test chooses its own line ends and can put in bytes that are not
// valid text. The file is closed, and with that flushed, when the helper returns; the check
// started afterwards sees the whole content.
void writeSettings(const QString &configHome, const QByteArray &content)
{
    // mkpath makes the missing parents too, so configHome itself need not exist yet, as in
    // controlBytesInEveryField.
    QDir().mkpath(configHome + QStringLiteral("/tovanel"));
    QFile file(configHome + QStringLiteral("/tovanel/Tovanel.Ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// A port_holder process holding the port until the test ends.
class Holder {
public:
    // True means that the helper program runs, not that it holds the port yet. The caller has to
    // wait for readyFile to appear before it looks at the port.
    bool start(const QStringList &mode, const QString &device, const QString &readyFile)
    {
        m_process.start(QStringLiteral(TOVANEL_PORT_HOLDER),
                        mode + QStringList{QStringLiteral("--ready-file"), readyFile, device});
        return m_process.waitForStarted(10000);
    }
    qint64 pid() const { return m_process.processId(); }
    ~Holder()
    {
        // SIGTERM first, and SIGKILL if the holder is still there after ten seconds. For a holder
        // that was not started, as in the "free" row, both waits return at once and the signals go
        // nowhere.
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

} // namespace

// The slots share no state: each builds its own temporary settings home and starts the check anew,
// most of them once for --json and once for the text. QTest calls a slot once per row of the _data
// slot that bears its name.
class TestCheckBinary : public QObject {
    Q_OBJECT

private slots:
    void missingSettingsFile();
    void portFreeOrHeld_data();
    void portFreeOrHeld();
    void unusablePortWarns_data();
    void unusablePortWarns();
    void unreadableSettings_data();
    void unreadableSettings();
    void controlBytesInEveryField();
    void showsTheWakeAlarm_data();
    void showsTheWakeAlarm();
    void watchSection_data();
    void watchSection();
    void processMatches();
    void refusesOtherArguments();
};

void TestCheckBinary::missingSettingsFile()
{
    QTemporaryDir home;
    const Run run = runCheck(home.path(), {});
    QVERIFY(run.out.contains("file: " + home.path().toUtf8() + "/tovanel/Tovanel.Ini (missing)\n"));
    QVERIFY(run.out.contains("IdleMinutes: 20 (default)\n"));
    QVERIFY(run.out.contains("port.device: /dev/ttyS0\n"));
    // Nothing reads the file into being.
    QVERIFY(!QFile::exists(home.path() + QStringLiteral("/tovanel/Tovanel.Ini")));
    // The settings leave the program and the window at their defaults, so either answer is
    // accepted. The line still catches a check that did not finish (-1) or that refused its
    // arguments (2).
    QVERIFY(run.exitCode == 0 || run.exitCode == 1);
}

void TestCheckBinary::showsTheWakeAlarm_data()
{
    QTest::addColumn<QByteArray>("content"); // "-": no file; "dir": a directory
    QTest::addColumn<qint64>("epoch");       // 0: none
    QTest::addColumn<QString>("error");      // why the alarm is unknown: after "wake: unknown: %RTC%: "

    // The alarm is followed by a line feed here and "cleared" has none, so the number must be read
    // in both forms. An empty file and "0" both mean that no alarm is set.
    QTest::newRow("an alarm") << QByteArray("1797735600\n") << qint64(1797735600) << QString();
    QTest::newRow("none set") << QByteArray("") << qint64(0) << QString();
    QTest::newRow("cleared") << QByteArray("0") << qint64(0) << QString();
    // A file named with --rtc that cannot be read is no "none".
    QTest::newRow("no alarm file") << QByteArray("-") << qint64(0) << "No such file or directory";
    QTest::newRow("a directory") << QByteArray("dir") << qint64(0) << "not a regular file";
    QTest::newRow("not an alarm") << QByteArray("soon\n") << qint64(0) << "not a wake alarm: \"soon\"";
}

// Runs the check on the same alarm file in both forms and compares them. A null "wake" stands for
// no alarm as well as for an unknown one, and "wake_error" is what tells the two apart.
void TestCheckBinary::showsTheWakeAlarm()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, epoch);
    QFETCH(QString, error);

    QTemporaryDir home;
    // Just a path so far. The row "-" leaves it uncreated, which makes the missing file.
    const QString rtc = home.filePath(QStringLiteral("wakealarm"));
    if (content == "dir") {
        QVERIFY(QDir().mkdir(rtc));
    } else if (content != "-") {
        QFile file(rtc);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QStringList rtcArgs{QStringLiteral("--rtc"), rtc};
    const Run json = runCheck(home.path(), rtcArgs + QStringList{QStringLiteral("--json")});
    const Run text = runCheck(home.path(), rtcArgs);
    QVERIFY(json.json.contains(QStringLiteral("wake")));
    if (!error.isEmpty()) {
        QVERIFY(json.json.value(QStringLiteral("wake")).isNull());
        QCOMPARE(json.json.value(QStringLiteral("wake_error")).toString(), rtc + QStringLiteral(": ") + error);
        QVERIFY2(text.out.contains("\nwake: unknown: " + (rtc + QStringLiteral(": ") + error).toUtf8() + '\n'),
                 text.out.constData());
    } else if (epoch == 0) {
        QVERIFY(json.json.value(QStringLiteral("wake")).isNull());
        // The key has to be present and null: value() of an absent key is undefined, for which
        // isNull() is false.
        QVERIFY(json.json.value(QStringLiteral("wake_error")).isNull());
        QVERIFY2(text.out.contains("\nwake: none\n"), text.out.constData());
    } else {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(epoch);
        const QJsonObject wake = json.json.value(QStringLiteral("wake")).toObject();
        QCOMPARE(wake.value(QStringLiteral("epoch")).toInteger(), epoch);
        // The ISO text of a plain local time carries no offset; toOffsetFromUtc adds it. In a zone
        // nine hours ahead of UTC, 1797735600 reads 2026-12-20T12:00:00+09:00. The check inherits
        // the test's environment, so both work in the same time zone.
        QCOMPARE(wake.value(QStringLiteral("local")).toString(),
                 local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate));
        QVERIFY2(text.out.contains("\nwake: " + local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8()),
                 text.out.constData());
        // The number can stand here as a literal because one row alone has an epoch other than 0.
        // A second row with an alarm would need it taken from epoch.
        QVERIFY2(text.out.contains(", epoch 1797735600\n"), text.out.constData());
    }
    // Read only.
    if (content == "dir") {
        // Looked at after both runs, so neither form of the report may have changed, replaced or
        // created what stands at the path.
        QVERIFY(QFileInfo(rtc).isDir());
    } else if (content != "-") {
        QFile file(rtc);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    } else {
        QVERIFY(!QFile::exists(rtc));
    }
}

void TestCheckBinary::portFreeOrHeld_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("reasonPart");

    // How each way of holding reads is the probe's; the report carries its answer.
    QTest::newRow("free") << QStringList() << "free" << "";
    QTest::newRow("open") << QStringList{QStringLiteral("--open")} << "in use" << "pid";
}

void TestCheckBinary::portFreeOrHeld()
{
    QFETCH(QStringList, mode);
    QFETCH(QString, state);
    QFETCH(QString, reasonPart);

    testsupport::PtyPort port;
    QVERIFY2(port.isValid(), qPrintable(port.errorString()));
    QTemporaryDir home;
    // Through [Ports], with an equal start and end: the whole day is inside.
    // One of the editor's ports, which its save keeps.
    writeSettings(home.path(), "[Options]\r\nComPort=COM3\r\nFile=/bin/true --secret=x\r\nStartHour=3\r\nEndHour=3\r\n"
                               "[Ports]\r\nCOM3=" + port.path().toLocal8Bit() + "\r\n");

    // Declared after port and so destroyed before it: the holder has let go of the terminal by the
    // time the pseudo-terminal is taken down.
    Holder holder;
    const QString ready = port.dirPath() + QStringLiteral("/ready");
    if (!mode.isEmpty()) {
        QVERIFY(holder.start(mode, port.path(), ready));
        // The ready file is the sign that the port is held. Without the wait the check could look
        // at the port too early and find it free.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 30000);
    }

    const Run run = runCheck(home.path());
    const QJsonObject json = run.json[QStringLiteral("port")].toObject();
    // The name is what ComPort says and the device is what [Ports] maps it to, so the two together
    // show that the mapping was followed.
    QCOMPARE(json[QStringLiteral("name")].toString(), QStringLiteral("COM3"));
    QCOMPARE(json[QStringLiteral("device")].toString(), port.path());
    QCOMPARE(json[QStringLiteral("state")].toString(), state);
    // The empty part of the "free" row is contained in any string, so that row asks nothing of the
    // reason. A held port must name the very process that holds it, which the next check compares
    // by pid.
    QVERIFY2(json[QStringLiteral("reason")].toString().contains(reasonPart), qPrintable(json[QStringLiteral("reason")].toString()));
    if (!mode.isEmpty())
        QVERIFY2(json[QStringLiteral("reason")].toString().contains(QString::number(holder.pid())),
                 qPrintable(json[QStringLiteral("reason")].toString()));

    const QJsonObject decision = run.json[QStringLiteral("decision")].toObject();
    QCOMPARE(decision[QStringLiteral("inside_window")].toBool(), true);
    // File= was written with "--secret=x" behind the path; the report gives the program without
    // its arguments.
    QCOMPARE(decision[QStringLiteral("program")].toString(), QStringLiteral("/bin/true"));
    // A held port is no fault of the settings.
    QVERIFY(run.json[QStringLiteral("warnings")].isArray());
    // Comparing with an empty list, rather than testing for one, prints the unexpected warnings
    // when this fails.
    QCOMPARE(warningsOf(run), QStringList());
}

// The rows are built before the test has its directory and terminal, so they hold %HOME% and
// %PTY%, which the test replaces in both the setting and the expected device.
void TestCheckBinary::unusablePortWarns_data()
{
    QTest::addColumn<QByteArray>("comPort"); // %HOME% is the settings' home, %PTY% a pty made mode 000
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("reasonPart");

    QTest::newRow("missing device") << QByteArray("%HOME%/no-such-tty") << "%HOME%/no-such-tty" << "No such file or directory";
    QTest::newRow("not a terminal") << QByteArray("/dev/null") << "/dev/null" << "/dev/null: not a terminal";
    QTest::newRow("names no port") << QByteArray("modem") << "" << "the name names no port";
    QTest::newRow("no permission") << QByteArray("%PTY%") << "%PTY%" << "Permission denied";
}

void TestCheckBinary::unusablePortWarns()
{
    QFETCH(QByteArray, comPort);
    QFETCH(QString, device);
    QFETCH(QString, reasonPart);

    // Made for each row, though one row alone names it; the others simply leave it unused.
    testsupport::PtyPort pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    QVERIFY(::chmod(QFile::encodeName(pty.devicePath()).constData(), 0) == 0);
    QTemporaryDir home;
    // This test runs the check with `denied` set, so under root nobody must be able to reach the
    // settings. Otherwise their values would not be read and the port in the report would be the
    // default one.
    openToOthers(home.path());
    // Takes its text by value, since replace() changes the string it is called on.
    const auto expand = [&](QString text) {
        return text.replace(QLatin1String("%HOME%"), home.path()).replace(QLatin1String("%PTY%"), pty.devicePath());
    };
    const QByteArray name = expand(QString::fromLatin1(comPort)).toLocal8Bit();
    // The whole day inside the window: the answer does not hang on the time.
    writeSettings(home.path(), "[Options]\r\nFile=/bin/true\r\nStartHour=3\r\nEndHour=3\r\nComPort=" + name + "\r\n");

    const Run run = runCheck(home.path(), {QStringLiteral("--json")}, true);
    const QJsonObject port = run.json[QStringLiteral("port")].toObject();
    QCOMPARE(port[QStringLiteral("state")].toString(), QStringLiteral("unusable"));
    QCOMPARE(port[QStringLiteral("device")].toString(), expand(device));
    const QString reason = port[QStringLiteral("reason")].toString();
    QVERIFY2(reason.contains(reasonPart), qPrintable(reason));
    // The editor would save a name that is none of its ports as COM1; that
    // it says apart.
    QCOMPARE(warningsOf(run).filter(QStringLiteral("can never read free")),
             QStringList{QStringLiteral("the port \"%1\" can never read free (%2): the watcher would "
                                        "never power off after the launch")
                             .arg(QString::fromLocal8Bit(name), reason)});
    // The watcher would still launch, so the answer stays 0.
    QCOMPARE(run.exitCode, 0);

    // The text form must carry the same warning and the same exit code as the JSON above.
    const Run text = runCheck(home.path(), {}, true);
    QVERIFY(text.out.contains("\nwarning: the port \"" + name + "\" can never read free ("));
    QCOMPARE(text.exitCode, 0);
}

// The two rows fail at different steps. A file of mode 000 can still be examined but not opened,
// while a folder of mode 000 cannot be searched, so even examining the file in it is refused.
// Hence the different words in the report.
void TestCheckBinary::unreadableSettings_data()
{
    QTest::addColumn<QString>("closed"); // made mode 000: the file or its folder
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("warning");

    QTest::newRow("file") << "tovanel/Tovanel.Ini" << "(not readable: Permission denied)"
                          << "cannot be read (Permission denied): every value is a default";
    QTest::newRow("folder") << "tovanel" << "(cannot be examined: Permission denied)"
                            << "cannot be examined (Permission denied): every value is a default";
}

void TestCheckBinary::unreadableSettings()
{
    QFETCH(QString, closed);
    QFETCH(QString, shown);
    QFETCH(QString, warning);

    QTemporaryDir home;
    openToOthers(home.path());
    // IdleMinutes is written as 5 so that the "20 (default)" expected below proves that nothing
    // was taken from the closed file.
    writeSettings(home.path(), "[Options]\r\nFile=/bin/true\r\nIdleMinutes=5\r\n");
    const QString path = home.path() + QStringLiteral("/tovanel/Tovanel.Ini");
    const QByteArray closedPath = QFile::encodeName(home.path() + QLatin1Char('/') + closed);
    QVERIFY(::chmod(closedPath.constData(), 0) == 0);
    // A folder of mode 000 would keep an ordinary user from emptying it, and the temporary
    // directory would be left behind. The guard is declared after home and so runs first, also
    // when a failed check returns early.
    const auto reopen = qScopeGuard([&] { ::chmod(closedPath.constData(), 0755); });

    const Run run = runCheck(home.path(), {}, true);
    QVERIFY2(run.out.startsWith("file: " + path.toUtf8() + ' ' + shown.toUtf8() + '\n'), run.out.constData());
    QVERIFY(run.out.contains("\nIdleMinutes: 20 (default)\n"));
    QVERIFY2(run.out.contains("\nwarning: the settings file " + path.toUtf8() + ' ' + warning.toUtf8() + '\n'),
             run.out.constData());
    QVERIFY(run.exitCode == 0 || run.exitCode == 1);
}

void TestCheckBinary::controlBytesInEveryField()
{
    QTemporaryDir dir;
    // Through XDG_CONFIG_HOME the settings path itself holds escapes, and the
    // file holds them in every text it gives: the program, the port (and so
    // the device and the reason), a number that is not one.
    const QString home = dir.path() + QStringLiteral("/\x1b]0;owned\x07\r\x1b[2J");
    // A hex escape in a C++ literal takes in every hex digit after it. Each one here is followed
    // by a character that is no hex digit; text put directly behind one may need the literal split
    // there.
    writeSettings(home, "[Options]\r\nFile=/opt/\x1b[31mdial\x07 -x\r\nEndHour=\x1b[H\r\nComPort=" + QFile::encodeName(dir.path())
                            + "/\x1b[5mtty\x0b\r\n[HiddenFunction]\r\nIosFile=\x1b\\\r\n");

    const Run run = runCheck(home, {});
    QVERIFY(run.out.startsWith("file: "));
    // The comparison with an empty list shows the offending lines, percent-encoded, when it fails.
    QCOMPARE(linesWithControls(run.out), QList<QByteArray>());
    // The controls come out as a backslash, an x and two lower-case digits: the bell as \x07, the
    // carriage return as \x0d, the escape as \x1b.
    QVERIFY(run.out.contains("/\\x1b]0;owned\\x07\\x0d\\x1b[2J/tovanel/Tovanel.Ini\n"));
    QVERIFY(run.out.contains("\nport.reason: " + QFile::encodeName(dir.path()) + "/\\x1b[5mtty\\x0b: "));
    QVERIFY(run.out.contains("\nwarning: the program \"/opt/\\x1b[31mdial\\x07\" does not exist"));
}

// The checks of [Watch] as they stand now, and the warnings of a check that
// can never be free or never busy.
void TestCheckBinary::watchSection_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QString>("checks");   // "kind=busy" each, in order
    QTest::addColumn<QString>("warning");  // a text one warning holds; empty: none of the section's
    QTest::addColumn<QString>("then");

    // Without the section the port alone is watched. Its device does not exist, and a port that
    // cannot be read counts as busy, hence true.
    QTest::newRow("no section") << QByteArray() << "port=true" << QString() << "watch /nonexistent/tovanel-tty";
    // The test starts no helper for this row: the tovanel-check it runs is itself a process of
    // that name.
    QTest::newRow("a process that runs") << QByteArray("[Watch]\r\nPort=0\r\nProcess=tovanel-check\r\n")
                                         << "process=true" << QString() << "watch process tovanel-check";
    QTest::newRow("program, a missing interface")
        << QByteArray("[Watch]\r\nProgram=1\r\nNetwork=tovnone0\r\n") << "port=true program=false network=false"
        << "\"tovnone0\" does not exist" << "watch /nonexistent/tovanel-tty, the program and all it starts, network tovnone0";
    // With its one check switched off the section would watch nothing, so the port is watched
    // after all and a warning says so.
    QTest::newRow("every check off") << QByteArray("[Watch]\r\nPort=0\r\n") << "port=true"
                                     << "every check of [Watch] is off" << "watch /nonexistent/tovanel-tty";
    QTest::newRow("a name no process has") << QByteArray("[Watch]\r\nPort=0\r\nProcess=/usr/bin/rsync\r\n")
                                           << "process=false" << "holds a slash" << "watch process /usr/bin/rsync";
    // "yes" is no number and leaves the port watched. The misspelt key switches nothing on, which
    // is why no program check is expected.
    QTest::newRow("a key no check reads, a flag that is no number")
        << QByteArray("[Watch]\r\nPort=yes\r\nPorgram=1\r\n") << "port=true" << "\"Porgram\" that no check reads"
        << "watch /nonexistent/tovanel-tty";
    // The byte FF decodes to U+FFFD, the replacement character, written in the expected text as
    // its UTF-8 bytes EF BF BD.
    QTest::newRow("a name that is not CP932") << QByteArray("[Watch]\r\nPort=0\r\nProcess=tov\xffjob\r\n")
                                              << "process=false" << "is not CP932 text" << "watch process tov\xef\xbf\xbdjob";
    // Loopback traffic depends on what else the machine is doing, so the star leaves the busy
    // state open and the row checks the kind and the warning.
    QTest::newRow("any traffic") << QByteArray("[Watch]\r\nPort=0\r\nNetwork=lo\r\nNetworkBytes=0\r\n")
                                 << "network=*" << "may never be free" << "watch network lo";
}

void TestCheckBinary::watchSection()
{
    QFETCH(QByteArray, section);
    QFETCH(QString, checks);
    QFETCH(QString, warning);
    QFETCH(QString, then);
    QTemporaryDir config;
    writeSettings(config.path(), "[Options]\r\nFile=/bin/true\r\nStartHour=0\r\nEndHour=0\r\nEndMinute=0\r\n"
                                 "ComPort=/nonexistent/tovanel-tty\r\n" + section);
    const Run run = runCheck(config.path());
    QCOMPARE(run.exitCode, 0);
    QStringList seen;
    for (const QJsonValue &value : run.json[QStringLiteral("watch")].toArray()) {
        const QJsonObject check = value.toObject();
        QVERIFY(!check[QStringLiteral("why")].toString().isEmpty());
        // Builds the list in the form of the checks column, such as "port=true program=false
        // network=false", so one comparison covers the kinds, their states and their order. A star
        // in the column replaces the state.
        seen << check[QStringLiteral("check")].toString() + QLatin1Char('=')
                    + (checks.contains(QLatin1Char('*')) ? QStringLiteral("*")
                                                          : check[QStringLiteral("busy")].toBool() ? QStringLiteral("true")
                                                                                                   : QStringLiteral("false"));
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), checks);
    const QStringList warnings = warningsOf(run);
    // A port that is not watched is not warned of.
    QCOMPARE(warnings.join(QLatin1Char('\n')).contains(QLatin1String("can never read free")),
             checks.startsWith(QLatin1String("port=")));
    if (!warning.isEmpty())
        QVERIFY2(warnings.join(QLatin1Char('\n')).contains(warning), qPrintable(warnings.join(QLatin1Char('\n'))));
    QVERIFY2(run.json[QStringLiteral("decision")].toObject().isEmpty() == false, "no decision");

    const Run text = runCheck(config.path(), {});
    QVERIFY2(text.out.contains("then: launch /bin/true and " + then.toUtf8() + '\n'), text.out.constData());
    // section() cuts at the first equals sign, so "port=true program=false network=false" gives
    // "port": the text form is checked for the first check of the row.
    QVERIFY(text.out.contains("\nwatch." + checks.section(QLatin1Char('='), 0, 0).toUtf8() + ": "));
}

// Each running process that a name matches, and why: a script named longer
// than comm holds, started by its #! line and by sh, its name at the end of
// a list longer than 255 bytes.
void TestCheckBinary::processMatches()
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("tovcheck-long-script-name.sh");
    const QString script = dir.filePath(name);
    {
        // The block closes the file before it is run. Linux refuses to execute a file that is
        // still open for writing, and buffered text might not be on disk yet.
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The loop keeps the script alive until the test kills it. The kill reaches the shell
        // alone; a sleep it leaves behind ends by itself after a twentieth of a second.
        file.write("#!/bin/sh\nwhile :; do sleep 0.05; done\n");
    }
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Started by its #! line, the script gives the process its own name, cut to 15 bytes. Started
    // through sh, the process is named after the shell, and the script shows in its arguments
    // alone.
    QProcess byLine, bySh;
    byLine.start(script, {});
    bySh.start(QStringLiteral("/bin/sh"), {script});
    // Set before the first check that can fail, since a failed QVERIFY returns at once and the
    // endless scripts would run on.
    const auto end = qScopeGuard([&] {
        for (QProcess *job : {&byLine, &bySh}) {
            job->kill();
            job->waitForFinished();
        }
    });
    QVERIFY(byLine.waitForStarted() && bySh.waitForStarted());
    // The fork is there before the exec: wait for the exec.
    const auto runsScript = [&](const QProcess &job) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(job.processId()));
        return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(QFile::encodeName(script));
    };
    QTRY_VERIFY_WITH_TIMEOUT(runsScript(byLine) && runsScript(bySh), 20000);

    QByteArray names;
    // Nine names of 15 bytes and 21 of 16, commas included, make 471 bytes, so the name that
    // matters begins well past byte 255.
    for (int i = 1; i <= 30; ++i)
        names += "tovanel-none-" + QByteArray::number(i) + ',';
    QVERIFY(names.size() > 255);
    QTemporaryDir config;
    // Port=0 leaves the process check as the sole entry of "watch", which is why first() is the
    // right one below.
    writeSettings(config.path(), "[Options]\r\nFile=/bin/true\r\nComPort=/nonexistent/tovanel-tty\r\n[Watch]\r\nPort=0\r\n"
                                 "Process=" + names + QFile::encodeName(name) + "\r\n");

    const Run run = runCheck(config.path());
    const QJsonObject process = run.json[QStringLiteral("watch")].toArray().first().toObject();
    QCOMPARE(process[QStringLiteral("check")].toString(), QStringLiteral("process"));
    QVERIFY2(process[QStringLiteral("busy")].toBool(), qPrintable(process[QStringLiteral("why")].toString()));
    // Keyed by pid, so the order of the matches does not matter. A pid that is missing gives an
    // empty object, and the comparisons below then fail with an empty string.
    QHash<qint64, QJsonObject> matches;
    for (const QJsonValue &match : process[QStringLiteral("matches")].toArray())
        matches.insert(match[QStringLiteral("pid")].toInteger(), match.toObject());
    QCOMPARE(matches.value(byLine.processId())[QStringLiteral("by")].toString(), QStringLiteral("comm_start"));
    // The first 15 characters are "tovcheck-long-s".
    QCOMPARE(matches.value(byLine.processId())[QStringLiteral("comm")].toString(), name.left(15));
    QCOMPARE(matches.value(bySh.processId())[QStringLiteral("by")].toString(), QStringLiteral("script"));
    QCOMPARE(matches.value(bySh.processId())[QStringLiteral("script")].toString(), script);
    QCOMPARE(matches.value(bySh.processId())[QStringLiteral("name")].toString(), name);

    const Run text = runCheck(config.path(), {});
    // The text names the executable that the process runs, not the /bin/sh it was started as, so
    // this line expects a system whose /bin/sh is dash.
    QVERIFY2(text.out.contains(QStringLiteral("\nwatch.process.match: pid %1 matches \"%2\": it is /usr/bin/dash running "
                                              "the script %3\n")
                                   .arg(bySh.processId())
                                   .arg(name, script)
                                   .toUtf8()),
             text.out.constData());
}

void TestCheckBinary::refusesOtherArguments()
{
    // The directory stays empty, so the 2 comes from the arguments and not from any settings.
    QTemporaryDir home;
    QCOMPARE(runCheck(home.path(), {QStringLiteral("--json"), QStringLiteral("extra")}).exitCode, 2);
    QCOMPARE(runCheck(home.path(), {QStringLiteral("--launch")}).exitCode, 2);
}

QTEST_GUILESS_MAIN(TestCheckBinary)
#include "tst_check_binary.moc"

// The built tovanel-wake: its commands and exit codes, the order of its
// writes to the alarm file, its drop to the user it acts for, and the
// systemd unit that runs it.

#include "wake_test_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

Run run(const QStringList &args, const QString &configHome = QString(),
        const QString &program = QStringLiteral(TOVANEL_WAKE_BINARY))
{
    QProcess process;
    // As root, start it in root's group as a supplementary group too, as a
    // login shell would: the drop must shed that as well.
    if (::geteuid() == 0) {
        process.setChildProcessModifier([] {
            const gid_t root = 0;
            ::setgroups(1, &root);
        });
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!configHome.isEmpty())
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    process.setProcessEnvironment(env);
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(60000))
        return result;
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Noon on Tuesdays and Thursdays: no daylight-saving change falls at noon.
const QByteArray NoonTuesdayThursday = "[Options]\r\nStartHour=12\r\nStartMinute=0\r\n"
                                       "[Week]\r\nMonday=0\r\nTuesday=1\r\nWednesday=0\r\nThursday=1\r\n"
                                       "Friday=0\r\nSaturday=0\r\nSunday=0\r\n";

// What an alarm for those settings must look like, armed at `before`.
void checkNoonAlarm(qint64 epoch, const QDateTime &before)
{
    QVERIFY(epoch >= before.toSecsSinceEpoch() + 120);
    QVERIFY(epoch <= before.toSecsSinceEpoch() + 8 * 86400);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(epoch);
    QCOMPARE(local.time(), QTime(12, 0));
    QVERIFY2(local.date().dayOfWeek() == Qt::Tuesday || local.date().dayOfWeek() == Qt::Thursday,
             qPrintable(local.toString()));
}

} // namespace

class TestWakeBinary : public QObject {
    Q_OBJECT

private slots:
    void armShowClear();
    void writesZeroBeforeTheAlarm();
    void showEscapesTheFile();
    void helpVersionAndWrongCalls_data();
    void helpVersionAndWrongCalls();
    void readsAsTheUser_data();
    void readsAsTheUser();
    void unitVerifies();
};

void TestWakeBinary::armShowClear()
{
    QTemporaryDir config;
    QVERIFY(QDir().mkpath(config.filePath(QStringLiteral("tovanel"))));
    QVERIFY(writeFile(config.filePath(QStringLiteral("tovanel/Tovanel.Ini")), NoonTuesdayThursday));
    QTemporaryDir dir;
    const QString rtc = dir.filePath(QStringLiteral("wakealarm"));
    QVERIFY(writeFile(rtc, ""));

    // The settings file by default is the watcher's own.
    const QDateTime before = QDateTime::currentDateTime();
    Run r = run({QStringLiteral("--rtc"), rtc, QStringLiteral("arm")}, config.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const qint64 epoch = readAll(rtc).toLongLong();
    checkNoonAlarm(epoch, before);
    QVERIFY2(r.out.startsWith(QStringLiteral("armed: ")) && r.out.endsWith(QStringLiteral(", epoch %1\n").arg(epoch)),
             qPrintable(r.out));
    const QString local = r.out.mid(7).section(QStringLiteral(", epoch"), 0, 0);
    QVERIFY2(local.contains(QDateTime::fromSecsSinceEpoch(epoch).toString(QStringLiteral("yyyy-MM-dd 12:00:00"))),
             qPrintable(local));

    r = run({QStringLiteral("--rtc"), rtc, QStringLiteral("show")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("alarm: %1, epoch %2\n").arg(local).arg(epoch));

    r = run({QStringLiteral("--rtc"), rtc, QStringLiteral("clear")});
    QCOMPARE(r.code, 0);
    QCOMPARE(readAll(rtc), QByteArray("0"));
    r = run({QStringLiteral("--rtc"), rtc, QStringLiteral("show")});
    QCOMPARE(r.out, QStringLiteral("alarm: none\n"));

    // No weekday: exit 1 and a cleared alarm.
    QVERIFY(writeFile(rtc, "1700000000\n"));
    QVERIFY(writeFile(config.filePath(QStringLiteral("tovanel/Tovanel.Ini")),
                      "[Week]\r\nMonday=0\r\nTuesday=0\r\nWednesday=0\r\nThursday=0\r\nFriday=0\r\n"
                      "Saturday=0\r\nSunday=0\r\n"));
    r = run({QStringLiteral("--rtc"), rtc, QStringLiteral("arm")}, config.path());
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("no weekday is ticked")), qPrintable(r.err));
    QCOMPARE(readAll(rtc), QByteArray("0"));
}

void TestWakeBinary::writesZeroBeforeTheAlarm()
{
    // The kernel refuses a new alarm while one is set, so every arm clears
    // first: watched at the system calls, since an ordinary file cannot
    // refuse.
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("Tovanel.Ini"));
    const QString rtc = dir.filePath(QStringLiteral("wakealarm"));
    const QString log = dir.filePath(QStringLiteral("trace"));
    QVERIFY(writeFile(settings, NoonTuesdayThursday));
    QVERIFY(writeFile(rtc, "1700000000\n"));
    const Run r = run({QStringLiteral("-f"), QStringLiteral("-e"), QStringLiteral("trace=openat,write,pwrite64"),
                       QStringLiteral("-o"), log, QStringLiteral(TOVANEL_WAKE_BINARY), QStringLiteral("--settings"),
                       settings, QStringLiteral("--rtc"), rtc, QStringLiteral("arm")},
                      QString(), strace);
    if (r.code != 0 && r.err.contains(QStringLiteral("ptrace")))
        QSKIP("ptrace is not allowed here");
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QString trace = QString::fromUtf8(readAll(log));
    const QRegularExpression open(QStringLiteral("openat\\([^,]+, \"%1\", O_WRONLY[^)]*\\) = (\\d+)")
                                      .arg(QRegularExpression::escape(rtc)));
    const QRegularExpressionMatch opened = open.match(trace);
    QVERIFY2(opened.hasMatch(), qPrintable(trace));
    const QString fd = opened.captured(1);
    QStringList writes;
    const QRegularExpression write(QStringLiteral("pwrite64\\(%1, \"([^\"]*)\"").arg(fd));
    for (auto it = write.globalMatch(trace); it.hasNext();)
        writes << it.next().captured(1);
    QCOMPARE(writes, (QStringList{QStringLiteral("0"), QString::fromLatin1(readAll(rtc))}));
}

void TestWakeBinary::showEscapesTheFile()
{
    // A file that is no alarm is quoted in the message with its control
    // bytes escaped, and so is its name: nothing of it may drive the
    // terminal (a title change, a bell, a cleared screen).
    QTemporaryDir dir;
    const QString rtc = dir.filePath(QStringLiteral("wake\x1b[2Jalarm"));
    QVERIFY(writeFile(rtc, "\x1b]0;owned\x07\x1b[31m\x7f\x9b\n"));
    const Run r = run({QStringLiteral("--rtc"), rtc, QStringLiteral("show")});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QStringLiteral("tovanel-wake: cannot read %1/wake\\x1b[2Jalarm: not a wake alarm: "
                                   "\"\\x1b]0;owned\\x07\\x1b[31m\\x7f\\x9b\"\n")
                        .arg(dir.path()));
}

void TestWakeBinary::helpVersionAndWrongCalls_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");     // what stdout begins with
    QTest::addColumn<bool>("outWhole");   // and it is all of stdout
    QTest::addColumn<int>("errLines");    // lines on stderr; 0: nothing at all; -1: not looked at
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0
                            << QStringLiteral("Usage: tovanel-wake [options] arm|show|clear") << false << 0;
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral("tovanel-wake 1.02\n")
                               << true << -1;
    QTest::newRow("no command") << QStringList{} << 2 << QString() << true << 1;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("-x"), QStringLiteral("show")} << 2 << QString() << true << 1;
    QTest::newRow("argument after the command") << QStringList{QStringLiteral("arm"), QStringLiteral("now")} << 2
                                                << QString() << true << 1;
}

void TestWakeBinary::helpVersionAndWrongCalls()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(bool, outWhole);
    QFETCH(int, errLines);
    const Run r = run(args);
    QCOMPARE(r.code, code);
    if (outWhole)
        QCOMPARE(r.out, out);
    else
        QVERIFY2(r.out.startsWith(out), qPrintable(r.out));
    if (errLines == 0)
        QCOMPARE(r.err, QString());
    else if (errLines > 0)
        QCOMPARE(r.err.count(QLatin1Char('\n')), errLines);
}

void TestWakeBinary::readsAsTheUser_data()
{
    QTest::addColumn<QString>("owner"); // "user" or "root"
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("code");

    QTest::newRow("the user's own file, 0400") << "user" << 0400 << 0;
    QTest::newRow("root's file, 0400") << "root" << 0400 << 1;
    // Readable through root's group: only a process that kept it reads this.
    QTest::newRow("root's group, 0440") << "root" << 0440 << 1;
}

void TestWakeBinary::readsAsTheUser()
{
    QFETCH(QString, owner);
    QFETCH(int, mode);
    QFETCH(int, code);

    if (::geteuid() != 0)
        QSKIP("dropping to another user needs root");
    const struct passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("there is no user nobody");
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const QString nobodyHome = QFile::decodeName(nobody->pw_dir);

    // base (root, 0711) / home (nobody, 0700) / Tovanel.Ini: only the user
    // and root reach the file.
    QTemporaryDir base;
    QCOMPARE(::chmod(QFile::encodeName(base.path()).constData(), 0711), 0);
    const QString home = base.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkdir(home));
    QCOMPARE(::chown(QFile::encodeName(home).constData(), uid, gid), 0);
    QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0700), 0);
    const QString settings = home + QStringLiteral("/Tovanel.Ini");
    QVERIFY(writeFile(settings, NoonTuesdayThursday));
    QCOMPARE(::chown(QFile::encodeName(settings).constData(), owner == QLatin1String("user") ? uid : 0,
                     owner == QLatin1String("user") ? gid : 0),
             0);
    QCOMPARE(::chmod(QFile::encodeName(settings).constData(), mode_t(mode)), 0);
    // Root reads it either way.
    QCOMPARE(readAll(settings), NoonTuesdayThursday);

    // The alarm file is root's alone, in root's own directory: only a
    // process that opened it before dropping can write it.
    QTemporaryDir rootDir;
    const QString rtc = rootDir.filePath(QStringLiteral("wakealarm"));
    QVERIFY(writeFile(rtc, "1700000000\n"));
    QCOMPARE(::chmod(QFile::encodeName(rtc).constData(), 0600), 0);

    const QDateTime before = QDateTime::currentDateTime();
    const Run r = run({QStringLiteral("--user"), QStringLiteral("nobody"), QStringLiteral("--settings"), settings,
                       QStringLiteral("--rtc"), rtc, QStringLiteral("arm")});
    QVERIFY2(r.code == code, qPrintable(r.err));
    if (code == 0) {
        checkNoonAlarm(readAll(rtc).toLongLong(), before);
    } else {
        QVERIFY2(r.err.contains(QStringLiteral("Permission denied")), qPrintable(r.err));
        QCOMPARE(readAll(rtc), QByteArray("1700000000\n"));
    }

    // Without --settings the user's file is found from their home.
    const Run fromHome = run({QStringLiteral("--user"), QStringLiteral("nobody"), QStringLiteral("--rtc"), rtc,
                              QStringLiteral("show")});
    QCOMPARE(fromHome.code, 0);
    const Run armFromHome = run({QStringLiteral("--user"), QStringLiteral("nobody"), QStringLiteral("--rtc"), rtc,
                                 QStringLiteral("arm")});
    QVERIFY2(armFromHome.err.contains(nobodyHome + QStringLiteral("/.config/tovanel/Tovanel.Ini")),
             qPrintable(armFromHome.err));

    const Run unknown = run({QStringLiteral("--user"), QStringLiteral("tovanel-no-such-user"), QStringLiteral("--rtc"),
                             rtc, QStringLiteral("arm")});
    QCOMPARE(unknown.code, 1);
    QVERIFY2(unknown.err.contains(QStringLiteral("no user named tovanel-no-such-user")), qPrintable(unknown.err));
}

void TestWakeBinary::unitVerifies()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    // The unit as shipped, pointed at the built program, verified for one
    // instance; any complaint counts.
    QByteArray unit = readAll(QStringLiteral(TOVANEL_SOURCE_DIR "/data/systemd/tovanel-wake@.service"));
    QVERIFY(unit.contains("ExecStop=@TOVANEL_BINDIR@/tovanel-wake --user %i arm\n"));
    unit.replace("@TOVANEL_BINDIR@/tovanel-wake", TOVANEL_WAKE_BINARY);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("tovanel-wake@.service")), unit));
    QProcess process;
    process.start(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"),
                            dir.filePath(QStringLiteral("tovanel-wake@op.service"))});
    QVERIFY(process.waitForFinished(60000));
    const QByteArray out = process.readAllStandardOutput() + process.readAllStandardError();
    if (process.exitCode() != 0 && out.contains("Failed to initialize"))
        QSKIP(qPrintable(QStringLiteral("systemd-analyze cannot run here: ") + QString::fromUtf8(out)));
    QVERIFY2(process.exitCode() == 0 && out.isEmpty(), out.constData());
}

QTEST_GUILESS_MAIN(TestWakeBinary)
#include "tst_wake_binary.moc"

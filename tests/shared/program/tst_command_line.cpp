// The command line of the three built programs: --help and --version answer
// on stdout and end at once, anything else is refused with one line on
// stderr and exit code 2, and in no case does a program start. The settings
// file would have the watcher power off a few seconds into a run (no weekday
// enabled), on a mock logind, and the editor would wait for its user.

#include "mock_logind.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using testsupport::MockLogind;

namespace {

// Runs `program` and waits for its end; one that started would watch or
// wait for its user far longer, and is killed.
bool endsSoon(QProcess &process, const QString &program, const QStringList &arguments,
              const QProcessEnvironment &env)
{
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (process.waitForFinished(20000))
        return true;
    process.kill();
    process.waitForFinished(5000);
    return false;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void answersWithoutStarting_data();
    void answersWithoutStarting();
    void needsADesktopSession_data();
    void needsADesktopSession();

private:
    QProcessEnvironment baseEnvironment() const;

    MockLogind m_logind;
    QTemporaryDir m_home;
};

void TestCommandLine::initTestCase()
{
    QVERIFY2(m_logind.start(), qPrintable(m_logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(m_logind);
    QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("config/tovanel")));
    QDir(m_home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(m_home.filePath(QStringLiteral("config/tovanel/Tovanel.Ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Options]\r\nStartHour=0\r\nStartMinute=0\r\nEndHour=0\r\nEndMinute=0\r\n"
               "[Week]\r\nMonday=0\r\nTuesday=0\r\nWednesday=0\r\nThursday=0\r\nFriday=0\r\n"
               "Saturday=0\r\nSunday=0\r\n");
}

QProcessEnvironment TestCommandLine::baseEnvironment() const
{
    QProcessEnvironment env = m_logind.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
    return env;
}

void TestCommandLine::answersWithoutStarting_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a line stdout must hold; empty: stdout stays empty
    QTest::addColumn<bool>("headless"); // no display at all, as on a text console or over ssh

    const QList<QPair<const char *, QString>> programs = {
        {"tovanel", QStringLiteral(TOVANEL_WATCHER)},
        {"tovconf", QStringLiteral(TOVANEL_TOVCONF)},
        {"tovanel-check", QStringLiteral(TOVANEL_CHECK)},
    };
    for (const auto &[name, path] : programs) {
        const QString n = QString::fromLatin1(name);
        QTest::addRow("%s --help", name) << path << QStringList{"--help"} << 0 << QStringLiteral("Usage: %1 [options]").arg(n) << false;
        QTest::addRow("%s -h", name) << path << QStringList{"-h"} << 0 << QStringLiteral("Usage: %1 [options]").arg(n) << false;
        QTest::addRow("%s --version", name) << path << QStringList{"--version"} << 0 << QStringLiteral("%1 1.02").arg(n) << false;
        QTest::addRow("%s --bogus", name) << path << QStringList{"--bogus"} << 2 << QString() << false;
        QTest::addRow("%s positional", name) << path << QStringList{"extra"} << 2 << QString() << false;
        QTest::addRow("%s --help positional", name) << path << QStringList{"--help", "extra"} << 2 << QString() << false;
        // Answered before any display is needed.
        QTest::addRow("%s --help, no display", name) << path << QStringList{"--help"} << 0
                                                     << QStringLiteral("Usage: %1 [options]").arg(n) << true;
        QTest::addRow("%s --version, no display", name) << path << QStringList{"--version"} << 0
                                                        << QStringLiteral("%1 1.02").arg(n) << true;
        QTest::addRow("%s --version extra, no display", name) << path << QStringList{"--version", "extra"} << 2
                                                              << QString() << true;
        QTest::addRow("%s -- --help, no display", name) << path << QStringList{"--", "--help"} << 2 << QString()
                                                        << true;
    }
    // tovanel-wake takes the same --help and --version; its usage names its command.
    const QString wake = QStringLiteral(TOVANEL_WAKE);
    const QString wakeUsage = QStringLiteral("Usage: tovanel-wake [options] arm|show|clear");
    QTest::addRow("tovanel-wake --help") << wake << QStringList{"--help"} << 0 << wakeUsage << true;
    QTest::addRow("tovanel-wake -h") << wake << QStringList{"-h"} << 0 << wakeUsage << true;
    QTest::addRow("tovanel-wake --version") << wake << QStringList{"--version"} << 0 << QStringLiteral("tovanel-wake 1.02")
                                            << true;
    QTest::addRow("tovanel-wake --bogus") << wake << QStringList{"--bogus", "show"} << 2 << QString() << true;
    // --rehearse is the watcher's alone, and its usage names it.
    QTest::addRow("tovanel --help names --rehearse")
        << QStringLiteral(TOVANEL_WATCHER) << QStringList{"--help"} << 0
        << QStringLiteral("  --rehearse     Run exactly as usual, but never power off or restart: at that") << true;
    QTest::addRow("tovanel --rehearse --version") << QStringLiteral(TOVANEL_WATCHER) << QStringList{"--rehearse", "--version"}
                                                  << 0 << QStringLiteral("tovanel 1.02") << true;
    QTest::addRow("tovanel --rehearse extra") << QStringLiteral(TOVANEL_WATCHER) << QStringList{"--rehearse", "extra"} << 2
                                              << QString() << true;
    QTest::addRow("tovconf --rehearse") << QStringLiteral(TOVANEL_TOVCONF) << QStringList{"--rehearse"} << 2 << QString()
                                        << false;
    // A platform named on the command line is Qt's to open, display or not.
    QTest::addRow("tovanel -platform offscreen --bogus, no display")
        << QStringLiteral(TOVANEL_WATCHER) << QStringList{"-platform", "offscreen", "--bogus"} << 2 << QString() << true;
    QTest::addRow("tovconf -platform offscreen --bogus, no display")
        << QStringLiteral(TOVANEL_TOVCONF) << QStringList{"-platform", "offscreen", "--bogus"} << 2 << QString() << true;
    // --json is the check's alone.
    QTest::addRow("tovanel --json") << QStringLiteral(TOVANEL_WATCHER) << QStringList{"--json"} << 2 << QString() << false;
    QTest::addRow("tovconf --json") << QStringLiteral(TOVANEL_TOVCONF) << QStringList{"--json"} << 2 << QString() << false;
}

void TestCommandLine::answersWithoutStarting()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(bool, headless);
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(m_logind);
    QVERIFY(m_logind.clearCalls());

    QProcessEnvironment env = baseEnvironment();
    if (headless) {
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    QProcess process;
    QVERIFY2(endsSoon(process, program, arguments, env), "the program started instead of answering");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);

    const QString stdoutText = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString stderrText = QString::fromLocal8Bit(process.readAllStandardError());
    if (exitCode == 0) {
        QVERIFY2(stdoutText.split(u'\n').contains(out), qPrintable(stdoutText));
        QVERIFY2(stderrText.isEmpty(), qPrintable(stderrText));
    } else {
        QVERIFY2(stdoutText.isEmpty(), qPrintable(stdoutText));
        const QString name = QFileInfo(program).fileName();
        QVERIFY2(stderrText.startsWith(name + QStringLiteral(": ")) && stderrText.count(u'\n') == 1
                     && stderrText.endsWith(u'\n'),
                 qPrintable(stderrText));
    }
    QCOMPARE(m_logind.powerOffCalls(), QList<bool>());
    QCOMPARE(m_logind.rebootCalls(), QList<bool>());
}

void TestCommandLine::needsADesktopSession_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("environment"); // NAME=value, over an environment without any display
    QTest::addColumn<QString>("reason");

    // An X display number that no server serves here.
    int free = 4711;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free)))
        ++free;
    const QString deadDisplay = QStringLiteral("DISPLAY=:%1").arg(free);
    for (const auto &[name, path] : {std::pair{"tovanel", QStringLiteral(TOVANEL_WATCHER)},
                                     std::pair{"tovconf", QStringLiteral(TOVANEL_TOVCONF)}}) {
        // As over ssh or on a text console.
        QTest::addRow("%s, no display", name) << path << QStringList{}
                                              << QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
        QTest::addRow("%s, a display nobody serves", name) << path << QStringList{deadDisplay}
                                                           << QStringLiteral("no display could be opened with ") + deadDisplay;
        // No compositor's socket in the private runtime directory.
        QTest::addRow("%s, Wayland asked for, no compositor", name)
            << path << QStringList{QStringLiteral("QT_QPA_PLATFORM=wayland"), QStringLiteral("WAYLAND_DISPLAY=wayland-77")}
            << QStringLiteral("no display could be opened with QT_QPA_PLATFORM=wayland, WAYLAND_DISPLAY=wayland-77");
    }
}

void TestCommandLine::needsADesktopSession()
{
    QFETCH(QString, program);
    QFETCH(QStringList, environment);
    QFETCH(QString, reason);
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(m_logind);
    QVERIFY(m_logind.clearCalls());

    QProcessEnvironment env = baseEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    for (const QString &variable : environment)
        env.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    QProcess process;
    QVERIFY2(endsSoon(process, program, {}, env), "the program started without a display");
    // Not Qt's abort (exit code 134 through SIGABRT): one line and exit code 1.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString stderrText = QString::fromLocal8Bit(process.readAllStandardError());
    // Without any display that line alone; with one named, Qt's account of
    // the failure before it.
    const QString line = QStringLiteral("%1: needs a desktop session (%2)\n").arg(QFileInfo(program).fileName(), reason);
    if (environment.isEmpty())
        QCOMPARE(stderrText, line);
    else
        QVERIFY2(stderrText.endsWith(line) && stderrText.count(QStringLiteral("needs a desktop session")) == 1,
                 qPrintable(stderrText));
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QCOMPARE(m_logind.powerOffCalls(), QList<bool>());
    QCOMPARE(m_logind.rebootCalls(), QList<bool>());
}

QTEST_MAIN(TestCommandLine)
#include "tst_command_line.moc"

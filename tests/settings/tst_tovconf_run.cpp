// Whole runs of the built tovconf on a private X server, driven with xdotool
// as a user would: find the window, click and type, save, read the file.

#include "mock_logind.h"
#include "xvfb_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int Deadline = 30000;

class Run {
public:
    explicit Run(const testsupport::XvfbServer &xvfb)
        : m_env(xvfb.environment())
    {
        m_env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path());
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ExeOwner);
    }

    QString settingsPath() const { return m_home.path() + QStringLiteral("/tovanel/Tovanel.Ini"); }
    QString homePath(const QString &name) const { return m_home.filePath(name); }

    void writeSettings(const QByteArray &bytes)
    {
        QDir().mkpath(m_home.path() + QStringLiteral("/tovanel"));
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray readSettings() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    }

    /// Output of one xdotool call; nullopt when it failed.
    std::optional<QString> xdotool(const QStringList &args) const
    {
        QProcess tool;
        tool.setProcessEnvironment(m_env);
        tool.start(QStringLiteral("xdotool"), args);
        if (!tool.waitForFinished(Deadline) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    /// The id of the window titled exactly `title`, waiting for it to be mapped.
    QString waitForWindow(const QString &title) const
    {
        const QString pattern = u'^' + QRegularExpression::escape(title) + u'$';
        for (QDeadlineTimer deadline(Deadline); !deadline.hasExpired(); QTest::qWait(50)) {
            const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--name"), pattern})
                                    .value_or(QString());
            if (!ids.isEmpty())
                return ids.split(u'\n').last();
        }
        return {};
    }

    /// A left click at `at` inside the window.
    bool click(const QString &window, QPoint at) const
    {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
                        QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")})
            .has_value();
    }

    bool keys(const QStringList &names) const
    {
        return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + names).has_value();
    }

    bool type(const QString &text) const
    {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}).has_value();
    }

    QProcess process;
    QProcessEnvironment m_env;

private:
    QTemporaryDir m_home;
    QTemporaryDir m_runtime;
};

const QByteArray Original = "[HiddenFunction]\r\nIosFile=C:\\REBOOT.FLG\r\n"
                            "[Options]\r\nFile=old\r\nStartHour=4\r\nStartMinute=0\r\nEndHour=7\r\n"
                            "EndMinute=0\r\nIdleMinutes=30\r\nQuitTime=10\r\nComPort=COM1\r\nVisible=1\r\n"
                            "[Week]\r\nMonday=1\r\nTuesday=1\r\nWednesday=1\r\nThursday=1\r\nFriday=1\r\n"
                            "Saturday=1\r\nSunday=1\r\n";

// Places inside the dialog, as designed.
const QPoint Edit1(100, 59);
const QPoint SpinEdit1(140, 92);
const QPoint Com3Item(144 + 148 + 20, 184 + 29);
const QPoint CheckBox6(376 + 10, 288 + 12);
const QPoint SaveButton(24 + 96, 384 + 24);

} // namespace

class TestTovconfRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void editAndSave();
    void writeErrorEndsWithExitCode1();
    void quotedCommandLineReachesTheWatcher();
    void rootRefusesAnotherUsersFile();
    void pastedLineBreakEndsTheLine();

private:
    testsupport::XvfbServer m_xvfb;
};

void TestTovconfRun::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    QVERIFY2(m_xvfb.start(1024, 768), qPrintable(m_xvfb.errorString()));
}

void TestTovconfRun::editAndSave()
{
    Run run(m_xvfb);
    run.writeSettings(Original);
    run.process.setProcessEnvironment(run.m_env);
    run.process.start(QStringLiteral(TOVANEL_TOVCONF), {});
    QVERIFY(run.process.waitForStarted(Deadline));

    const QString window = run.waitForWindow(QStringLiteral("設定 - Tovanel"));
    QVERIFY2(!window.isEmpty(), "the dialog did not show");

    QVERIFY(run.click(window, Edit1));
    QVERIFY(run.keys({QStringLiteral("ctrl+a")}));
    QVERIFY(run.type(QStringLiteral("/opt/dial/run -p 'a b'")));
    QVERIFY(run.click(window, SpinEdit1));
    QVERIFY(run.keys({QStringLiteral("ctrl+a")}));
    QVERIFY(run.type(QStringLiteral("99"))); // above the maximum: the click away brings it to 23
    QVERIFY(run.click(window, Com3Item));
    QVERIFY(run.click(window, CheckBox6));
    QVERIFY(run.click(window, SaveButton));

    QVERIFY2(run.process.waitForFinished(Deadline), "tovconf did not end after the save button");
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process.exitCode(), 0);
    QByteArray expected = Original;
    expected.replace("File=old", "File=/opt/dial/run -p 'a b'");
    expected.replace("StartHour=4", "StartHour=23");
    expected.replace("ComPort=COM1", "ComPort=COM3");
    expected.replace("Saturday=1", "Saturday=0");
    QCOMPARE(run.readSettings(), expected);
}

void TestTovconfRun::writeErrorEndsWithExitCode1()
{
    // The program may write files of at most 100 bytes: a new settings file
    // takes the first seven keys, and the eighth does not fit. SIGXFSZ is left
    // as a shell's ulimit leaves it, so it would end the program unless the
    // program ignores it.
    Run run(m_xvfb);
    run.process.setProcessEnvironment(run.m_env);
    run.process.setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 100;
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    run.process.start(QStringLiteral(TOVANEL_TOVCONF), {});
    QVERIFY(run.process.waitForStarted(Deadline));

    const QString window = run.waitForWindow(QStringLiteral("設定 - Tovanel"));
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    QVERIFY(run.click(window, SaveButton));

    const QString box = run.waitForWindow(QStringLiteral("アプリケーション エラー"));
    QVERIFY2(!box.isEmpty(), "no error box");
    QVERIFY(run.process.state() == QProcess::Running);
    // The box's OK button is its default: Return under the pointer's focus.
    QVERIFY(run.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), box, QStringLiteral("10"),
                         QStringLiteral("10")}));
    QVERIFY(run.keys({QStringLiteral("Return")}));

    QVERIFY2(run.process.waitForFinished(Deadline), "tovconf did not end after the error box");
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process.exitCode(), 1);
    QCOMPARE(run.readSettings(), QByteArray("[Options]\r\nFile=\r\nStartHour=4\r\nStartMinute=0\r\nEndHour=7\r\n"
                                            "EndMinute=0\r\nIdleMinutes=30\r\nQuitTime=10\r\n"));
    // The failed temporary file is gone.
    QCOMPARE(QDir(QFileInfo(run.settingsPath()).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Tovanel.Ini")});
}

void TestTovconfRun::quotedCommandLineReachesTheWatcher()
{
    // The user quotes a program path with a space and an argument, as in a
    // shell; the watcher then launches exactly that.
    Run run(m_xvfb);
    QVERIFY(QDir(run.homePath(QString())).mkdir(QStringLiteral("my dialer")));
    const QString program = run.homePath(QStringLiteral("my dialer/dial"));
    QVERIFY(QFile::link(QStringLiteral(TOVANEL_ARGV_RECORDER), program));
    const QString commandLine = u'"' + program + QStringLiteral("\" -x \"a b\"");
    // The whole day as the time window and a watch start far away: the
    // watcher launches on its fourth tick and never probes.
    QByteArray settings = Original;
    settings.replace("EndHour=7", "EndHour=4").replace("IdleMinutes=30", "IdleMinutes=180");
    run.writeSettings(settings);

    run.process.setProcessEnvironment(run.m_env);
    run.process.start(QStringLiteral(TOVANEL_TOVCONF), {});
    QVERIFY(run.process.waitForStarted(Deadline));
    const QString window = run.waitForWindow(QStringLiteral("設定 - Tovanel"));
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    QVERIFY(run.click(window, Edit1));
    QVERIFY(run.keys({QStringLiteral("ctrl+a")}));
    QVERIFY(run.type(commandLine));
    QVERIFY(run.click(window, SaveButton));
    QVERIFY2(run.process.waitForFinished(Deadline), "tovconf did not end after the save button");
    QCOMPARE(run.process.exitCode(), 0);
    QVERIFY2(run.readSettings().contains("\r\nFile=\"" + commandLine.toUtf8() + "\"\r\n"),
             run.readSettings().constData());

    testsupport::MockLogind logind;
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
    QProcessEnvironment env = logind.environment(run.m_env);
    const QString argvFile = run.homePath(QStringLiteral("argv"));
    env.insert(QStringLiteral("TOVANEL_ARGV_FILE"), argvFile);
    QProcess watcher;
    watcher.setProcessEnvironment(env);
    watcher.start(QStringLiteral(TOVANEL_WATCHER), {});
    QVERIFY(watcher.waitForStarted(Deadline));
    for (QDeadlineTimer deadline(Deadline); !QFile::exists(argvFile) && !deadline.hasExpired();)
        QTest::qWait(50);
    QFile argv(argvFile);
    QVERIFY2(argv.open(QIODevice::ReadOnly), "the watcher launched nothing");
    QCOMPARE(argv.readAll(), QByteArray("-x\0a b\0", 7));

    watcher.terminate();
    QVERIFY(watcher.waitForFinished(Deadline));
    QCOMPARE(watcher.exitCode(), 0);
    QVERIFY(logind.calls().isEmpty());
}

void TestTovconfRun::rootRefusesAnotherUsersFile()
{
    if (::geteuid() != 0)
        QSKIP("only root refuses settings others can change");
    Run run(m_xvfb);
    run.writeSettings(Original);
    QCOMPARE(::chown(QFile::encodeName(run.settingsPath()).constData(), 65534, 65534), 0);
    run.process.setProcessEnvironment(run.m_env);
    run.process.start(QStringLiteral(TOVANEL_TOVCONF), {});
    QVERIFY(run.process.waitForStarted(Deadline));

    const QString box = run.waitForWindow(QStringLiteral("アプリケーション エラー"));
    QVERIFY2(!box.isEmpty(), "no error box");
    QVERIFY(run.xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^設定 - Tovanel$")})
                .value_or(QString())
                .isEmpty());
    QVERIFY(run.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), box, QStringLiteral("10"),
                         QStringLiteral("10")}));
    QVERIFY(run.keys({QStringLiteral("Return")}));
    QVERIFY2(run.process.waitForFinished(Deadline), "tovconf did not end after the error box");
    QCOMPARE(run.process.exitCode(), 1);
    QCOMPARE(run.readSettings(), Original);
}

void TestTovconfRun::pastedLineBreakEndsTheLine()
{
    // A command line copied from a terminal, with its newline, on the X
    // clipboard; xclip owns the selection until the test ends it.
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        QSKIP("xclip is not installed");
    Run run(m_xvfb);
    run.writeSettings(Original);
    const QByteArray copied = "/usr/bin/minicom -D /dev/ttyS1\n";
    QProcess xclip;
    xclip.setProcessEnvironment(run.m_env);
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard")});
    QVERIFY(xclip.waitForStarted(Deadline));
    xclip.write(copied);
    xclip.closeWriteChannel();
    struct Stop {
        QProcess &process;
        ~Stop()
        {
            process.terminate();
            process.waitForFinished(5000);
        }
    } stop{xclip};
    bool owned = false;
    for (QDeadlineTimer deadline(Deadline); !owned && !deadline.hasExpired(); QTest::qWait(50)) {
        QProcess out;
        out.setProcessEnvironment(run.m_env);
        out.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                            QStringLiteral("clipboard")});
        owned = out.waitForFinished(Deadline) && out.readAllStandardOutput() == copied;
    }
    QVERIFY2(owned, "the clipboard does not hold the copied line");

    run.process.setProcessEnvironment(run.m_env);
    run.process.start(QStringLiteral(TOVANEL_TOVCONF), {});
    QVERIFY(run.process.waitForStarted(Deadline));
    const QString window = run.waitForWindow(QStringLiteral("設定 - Tovanel"));
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    QVERIFY(run.click(window, Edit1));
    QVERIFY(run.keys({QStringLiteral("ctrl+a")}));
    QVERIFY(run.keys({QStringLiteral("ctrl+v")}));
    QVERIFY(run.click(window, SaveButton));

    QVERIFY2(run.process.waitForFinished(Deadline), "tovconf did not end after the save button");
    QCOMPARE(run.process.exitCode(), 0);
    QByteArray expected = Original;
    expected.replace("File=old", "File=/usr/bin/minicom -D /dev/ttyS1");
    QCOMPARE(run.readSettings(), expected);
}

QTEST_MAIN(TestTovconfRun)
#include "tst_tovconf_run.moc"

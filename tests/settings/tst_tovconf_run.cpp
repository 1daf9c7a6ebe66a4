// Whole runs of the built tovconf on a private desktop, driven with xdotool
// as a user would: find the window, click and type, save, read the file.
//
// The desktop is TOVANEL_TEST_DESKTOP (testsupport::DesktopSession; a bare
// Xvfb when unset): CTest runs this file once per desktop. Under a window
// manager its own view of the windows (their frames) is read through
// X11Observer; on Wayland without an X display only the start and the end
// of the program can be seen from outside.

#include "desktop_session.h"
#include "file_replacements.h"
#include "mock_a11y_bus.h"
#include "mock_logind.h"
#include "silent_bus.h"
#include "x11_observer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int Deadline = 30000;
const QString DialogTitle = QStringLiteral("設定 - Tovanel");
const QString ChooserTitle = QStringLiteral("ファイルの選択");
const QString ErrorBoxTitle = QStringLiteral("アプリケーション エラー");

class Run {
public:
    /// `observer` watches the desktop's X display, where there is one.
    explicit Run(const testsupport::DesktopSession &desktop, testsupport::X11Observer *observer)
        : m_env(desktop.environment()), m_desktop(desktop), m_observer(observer)
    {
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path());
    }

    /// Starts tovconf as the desktop's user, which owns the settings folder.
    bool start()
    {
        if (!m_desktop.grant(m_home.path()))
            return false;
        process.setProcessEnvironment(m_env);
        const QStringList command = m_desktop.command(QStringLiteral(TOVANEL_TOVCONF));
        process.start(command.first(), command.mid(1));
        return process.waitForStarted(Deadline);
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

    /// Whether a window titled exactly `title` is on the display now
    /// (`visible`) or at all, mapped or not.
    bool shows(const QString &title, bool visible = true) const
    {
        QStringList args{QStringLiteral("search"), QStringLiteral("--name"),
                         u'^' + QRegularExpression::escape(title) + u'$'};
        if (visible)
            args.insert(1, QStringLiteral("--onlyvisible"));
        return !xdotool(args).value_or(QString()).isEmpty();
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

    /// Clicks the field at `at`, selects all it holds and types `text` over it.
    bool retype(const QString &window, QPoint at, const QString &text) const
    {
        return click(window, at) && keys({QStringLiteral("ctrl+a")}) && type(text);
    }

    /// Answers a message box with its default button: Return under the pointer's focus.
    bool confirm(const QString &box) const
    {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), box, QStringLiteral("10"),
                        QStringLiteral("10")})
                   .has_value()
            && keys({QStringLiteral("Return")});
    }

    /// Starts tovconf and waits for its window titled `title`: the window's
    /// id, or empty when the start or the window failed.
    QString show(const QString &title = DialogTitle)
    {
        const QString window = start() ? waitForWindow(title) : QString();
        // A click before the program has put its window in place would land
        // where the window stood a moment earlier.
        if (!window.isEmpty())
            (void)placed(title);
        return window;
    }

    /// The outer rectangle of the window titled `title`, frame included,
    /// once the program has centred it; an empty one without an X display
    /// to look at. The frame arrives with the window manager's
    /// _NET_FRAME_EXTENTS: kwin sets them empty first and its title bar some
    /// moments later, and the program centres the window again once it
    /// knows the frame (under kwin some 200 ms after the frame was drawn).
    QRect placed(const QString &title) const
    {
        if (!m_observer)
            return {};
        const QList<quint32> windows = m_observer->windowsOf(process.processId(), title);
        if (windows.isEmpty())
            return {};
        const quint32 window = windows.last();
        if (m_desktop.hasEwmh())
            (void)QTest::qWaitFor(
                [&] { return m_observer->frameExtents(window).value_or(QList<quint32>{0, 0, 0, 0}).value(2) > 0; },
                Deadline);
        QRect outer;
        (void)QTest::qWaitFor([&] { return (outer = m_observer->outerGeometry(window)).topLeft() == centred(outer); },
                              Deadline);
        return outer;
    }

    /// Where a window of the size of `r` stands when centred on the screen.
    QPoint centred(const QRect &r) const
    {
        const QSize screen = m_observer->screenSize();
        return QPoint((screen.width() - r.width()) / 2, (screen.height() - r.height()) / 2);
    }

    /// The same over the settings file `settings`, written first.
    QString open(const QByteArray &settings, const QString &title = DialogTitle)
    {
        writeSettings(settings);
        return QTest::currentTestFailed() ? QString() : show(title);
    }

    /// Checks that tovconf ends by itself (`when`: "after the save button")
    /// with `exitCode` and leaves the settings file holding `settings`.
    void ends(const char *when, int exitCode, const QByteArray &settings)
    {
        QVERIFY2(process.waitForFinished(Deadline), qPrintable(QStringLiteral("tovconf did not end ") + QLatin1String(when)));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        QCOMPARE(readSettings(), settings);
    }

    QProcess process;
    QProcessEnvironment m_env;

private:
    const testsupport::DesktopSession &m_desktop;
    testsupport::X11Observer *m_observer;
    QTemporaryDir m_home;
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
const QPoint CancelButton(264 + 48, 384 + 24);
const QPoint BrowseButton(456 + 20, 48 + 12);
// Places inside the program file chooser.
const QPoint ChooserEdit1(8 + 170, 32 + 11);
const QPoint ChooserOk(32 + 64, 304 + 12);
const QPoint ChooserFirstFile(184 + 40, 64 + 9);

} // namespace

class TestTovconfRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void editAndSave();
    void cancelWritesNothing();
    void silentSessionBusHoldsNothingUp();
    void silentAccessibilityBusHoldsNothingUp_data();
    void silentAccessibilityBusHoldsNothingUp();
    void closeButtonSaves();
    void chooserGivesTheCommandLine();
    void waylandSession();
    void closedByTheCompositorSaves();
    void writeErrorEndsWithExitCode1();
    void quotedCommandLineReachesTheWatcher();
    void rootRefusesAnotherUsersFile();
    void handEditedValuesAreMarked();
    void chooserQuotesAPathTheWatcherLaunches();
    void pastedLineBreakEndsTheLine();
    void englishUnderAnotherLanguage();

private:
    bool hasX() const { return !m_desktop->display().isEmpty(); }
    /// Checks that the window titled `title` of `run` is centred on the
    /// screen by its outer size, frame included.
    void checkCentred(const Run &run, const QString &title);
    /// Runs the real watcher over the settings `run` saved, the whole day
    /// inside its window, on a private bus with a mock logind: it launches
    /// the argv recorder, which must note `argv` (argv[1] on, each ended by
    /// a NUL); then it is ended by SIGTERM, having asked logind for nothing.
    void watcherLaunches(const Run &run, const QByteArray &argv);

    std::unique_ptr<testsupport::DesktopSession> m_desktop;
    std::unique_ptr<testsupport::X11Observer> m_observer;
};

// Cases whose course does not depend on the desktop run on the default one only.
#define ONLY_ON_THE_DEFAULT_DESKTOP()                                                                       \
    do {                                                                                                   \
        if (m_desktop->name() != QLatin1String("bare"))                                                    \
            QSKIP("the same on every desktop: checked on a bare X server");                                \
    } while (false)

#define NEEDS_X11()                                                                                        \
    do {                                                                                                   \
        if (!hasX())                                                                                       \
            QSKIP("needs an X display");                                                                   \
    } while (false)

void TestTovconfRun::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    m_desktop = std::make_unique<testsupport::DesktopSession>(
        qEnvironmentVariable("TOVANEL_TEST_DESKTOP", QStringLiteral("bare")));
    if (!m_desktop->start()) {
        if (m_desktop->errorString().endsWith(QLatin1String("is not installed")))
            QSKIP(qPrintable(m_desktop->errorString()));
        QFAIL(qPrintable(m_desktop->errorString()));
    }
    if (hasX()) {
        m_observer = std::make_unique<testsupport::X11Observer>();
        QVERIFY2(m_observer->open(m_desktop->display(), m_desktop->xauthority()), "cannot watch the X display");
    }
}

void TestTovconfRun::cleanupTestCase()
{
    m_observer.reset();
    if (m_desktop)
        m_desktop->stop();
}

void TestTovconfRun::checkCentred(const Run &run, const QString &title)
{
    const QList<quint32> windows = m_observer->windowsOf(run.process.processId(), title);
    QVERIFY2(!windows.isEmpty(), qPrintable(title + QStringLiteral(" is not on the display")));
    const QRect outer = run.placed(title);
    if (m_desktop->hasEwmh())
        QVERIFY(m_observer->frameExtents(windows.last()).value_or(QList<quint32>{0, 0, 0, 0}).value(2) > 0);
    qInfo("%s: %s outer %d,%d %dx%d", qPrintable(m_desktop->name()), qPrintable(title), outer.x(), outer.y(),
          outer.width(), outer.height());
    QCOMPARE(outer.topLeft(), run.centred(outer));
}

void TestTovconfRun::watcherLaunches(const Run &run, const QByteArray &expected)
{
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
    QCOMPARE(argv.readAll(), expected);

    watcher.terminate();
    QVERIFY(watcher.waitForFinished(Deadline));
    QCOMPARE(watcher.exitCode(), 0);
    QVERIFY(logind.calls().isEmpty());
}

void TestTovconfRun::editAndSave()
{
    NEEDS_X11();
    Run run(*m_desktop, m_observer.get());
    run.writeSettings(Original);
    testsupport::FileReplacements replacements(run.settingsPath());
    const QString window = run.show();
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    checkCentred(run, DialogTitle);
    if (m_desktop->hasEwmh()) {
        // The whole screen under the window manager, for the README.
        const QString dir = qEnvironmentVariable("TOVANEL_BINARY_DIR", QDir::currentPath()) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        QProcess import;
        import.setProcessEnvironment(run.m_env);
        import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                dir + QStringLiteral("/tovconf-%1.png").arg(m_desktop->name())});
        QVERIFY(import.waitForFinished(Deadline) && import.exitCode() == 0);
    }

    QVERIFY(run.retype(window, Edit1, QStringLiteral("/opt/dial/run -p 'a b'")));
    QVERIFY(run.retype(window, SpinEdit1, QStringLiteral("99"))); // above the maximum: the click away brings it to 23
    QVERIFY(run.click(window, Com3Item));
    QVERIFY(run.click(window, CheckBox6));
    QVERIFY(run.click(window, SaveButton));

    QByteArray expected = Original;
    expected.replace("File=old", "File=/opt/dial/run -p 'a b'");
    expected.replace("StartHour=4", "StartHour=23");
    expected.replace("ComPort=COM1", "ComPort=COM3");
    expected.replace("Saturday=1", "Saturday=0");
    run.ends("after the save button", 0, expected);
    // Four keys changed, one replacement of the file: no moment at which it
    // held some of them.
    QCOMPARE(replacements.count(), 1);
}

void TestTovconfRun::cancelWritesNothing()
{
    NEEDS_X11();
    Run run(*m_desktop, m_observer.get());
    const QString window = run.open(Original);
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    QVERIFY(run.retype(window, Edit1, QStringLiteral("/usr/bin/cancelled")));
    QVERIFY(run.click(window, CancelButton));
    run.ends("after the cancel button", 0, Original);
}

void TestTovconfRun::silentSessionBusHoldsNothingUp()
{
    // A session bus that takes the connection and never answers: Qt's
    // accessibility bridge waited on it for good, and no window came.
    NEEDS_X11();
    testsupport::SilentBus silent;
    QVERIFY2(silent.start(), qPrintable(silent.errorString()));
    Run run(*m_desktop, m_observer.get());
    run.m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), silent.address());
    run.m_env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    const QString window = run.open(Original);
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    QVERIFY(silent.connections() > 0);
    QVERIFY(run.click(window, CancelButton));
    run.ends("after the cancel button", 0, Original);
}

void TestTovconfRun::silentAccessibilityBusHoldsNothingUp_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("the launcher gives a bus that never answers") << QStringLiteral("launcher's bus");
    QTest::newRow("the launcher never answers") << QStringLiteral("launcher");
    QTest::newRow("AT_SPI_BUS_ADDRESS names a bus that never answers") << QStringLiteral("environment");
}

void TestTovconfRun::silentAccessibilityBusHoldsNothingUp()
{
    // The dialog showed, but Qt's accessibility bridge then waited on the
    // bus with no deadline, and the save button did nothing.
    NEEDS_X11();
    QFETCH(QString, where);
    testsupport::SilentBus a11y;
    QVERIFY2(a11y.start(), qPrintable(a11y.errorString()));
    testsupport::MockA11yBus launcher;
    Run run(*m_desktop, m_observer.get());
    if (where == QLatin1String("environment")) {
        run.m_env.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), a11y.address());
    } else {
        const bool stalls = where == QLatin1String("launcher");
        QVERIFY2(launcher.start(a11y.address(), stalls ? 90 : 0), qPrintable(launcher.errorString()));
        if (stalls)
            QVERIFY2(launcher.stallNow(), qPrintable(launcher.errorString()));
        run.m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), launcher.busAddress());
    }
    const QString window = run.open(Original);
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    QVERIFY(run.click(window, CheckBox6));
    QVERIFY(run.click(window, SaveButton));
    QByteArray expected = Original;
    expected.replace("Saturday=1", "Saturday=0");
    run.ends("after the save button", 0, expected);
    const QString log = QString::fromUtf8(run.process.readAllStandardError());
    QVERIFY2(log.count(QLatin1String("tovconf: accessibility off for this run: ")) == 1, qPrintable(log));
}

void TestTovconfRun::closeButtonSaves()
{
    // Any close but the cancel button saves, as the save button does: here
    // the window manager's close (its title bar button, Alt+F4), or with no
    // window manager the same request straight to the window.
    NEEDS_X11();
    Run run(*m_desktop, m_observer.get());
    const QString window = run.open(Original);
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    QVERIFY(run.click(window, CheckBox6));
    m_observer->closeWindow(window.toUInt(), !m_desktop->hasEwmh());
    QByteArray expected = Original;
    expected.replace("Saturday=1", "Saturday=0");
    run.ends("when its window was closed", 0, expected);
}

void TestTovconfRun::chooserGivesTheCommandLine()
{
    NEEDS_X11();
    Run run(*m_desktop, m_observer.get());
    const QString window = run.open(Original);
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    QVERIFY(run.click(window, BrowseButton));
    const QString chooser = run.waitForWindow(ChooserTitle);
    QVERIFY2(!chooser.isEmpty(), "the chooser did not show");
    checkCentred(run, ChooserTitle);
    QVERIFY(run.retype(chooser, ChooserEdit1, QStringLiteral("/usr/bin/chosen")));
    QVERIFY(run.click(chooser, ChooserOk));
    // Back in the dialog, which then saves what the chooser gave.
    QTRY_VERIFY_WITH_TIMEOUT(!run.shows(ChooserTitle), Deadline);
    QVERIFY(run.click(window, SaveButton));
    QByteArray expected = Original;
    expected.replace("File=old", "File=/usr/bin/chosen");
    run.ends("after the save button", 0, expected);
}

void TestTovconfRun::waylandSession()
{
    // With no X display tovconf shows its dialog through Qt's Wayland
    // platform; nothing outside can click in it, so the check is the start,
    // the dialog on the compositor (the program's own protocol log) and an
    // end by SIGTERM, as at logout, that writes nothing.
    if (hasX() || !m_desktop->isWayland())
        QSKIP("a Wayland session without an X display only");
    Run run(*m_desktop, m_observer.get());
    run.writeSettings(Original);
    run.m_env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    QTemporaryDir logDir;
    const QString log = logDir.filePath(QStringLiteral("stderr"));
    run.process.setStandardErrorFile(log);
    QVERIFY(run.start());
    auto logged = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(logged().contains("set_title(\"設定 - Tovanel\")") && logged().contains(".attach(wl_buffer"),
                             Deadline);
    QCOMPARE(run.process.state(), QProcess::Running);
    QVERIFY(!logged().contains("wl_display@1.error"));

    run.process.terminate();
    QVERIFY(run.process.waitForFinished(Deadline));
    QCOMPARE(run.readSettings(), Original);
}

// Under sway and kwin on Wayland, where something outside can close a
// window: the dialog as the compositor shows it, and its close, which saves
// what the fields show.
void TestTovconfRun::closedByTheCompositorSaves()
{
    const bool sway = !m_desktop->swaySocket().isEmpty();
    if (!sway && m_desktop->name() != QLatin1String("kwin-wayland"))
        QSKIP("sway and kwin on Wayland only");
    Run run(*m_desktop, m_observer.get());
    QByteArray edited = Original;
    edited.replace("StartHour=4", "StartHour=25").replace("QuitTime=10", "QuitTime=-5");
    run.writeSettings(edited);
    QVERIFY(run.start());
    const qint64 pid = run.process.processId();

    QString title;
    QRect placed; // the whole frame under kwin, the body under sway
    QString frame;
    if (sway) {
        QList<QJsonObject> windows;
        QTRY_VERIFY_WITH_TIMEOUT(!(windows = m_desktop->swayWindowsOf(pid)).isEmpty(), Deadline);
        const QJsonObject dialog = windows.constFirst();
        const QJsonObject body = dialog.value(QLatin1String("rect")).toObject();
        title = dialog.value(QLatin1String("name")).toString();
        placed = QRect(body.value(QLatin1String("x")).toInt(), body.value(QLatin1String("y")).toInt(),
                       body.value(QLatin1String("width")).toInt(), body.value(QLatin1String("height")).toInt());
        frame = dialog.value(QLatin1String("type")).toString() + QLatin1Char(' ')
            + dialog.value(QLatin1String("border")).toString();
        // A dialog of fixed size floats, in sway's frame.
        QCOMPARE(frame, QStringLiteral("floating_con normal"));
    } else {
        const QString list = QStringLiteral(
            "workspace.clientList().forEach(function (c) { if (c.pid == %1) { var g = c.geometry;"
            " print([c.caption, g.x, g.y, g.width, g.height, c.noBorder].join('|')); } }); print('done');")
                                 .arg(pid);
        QStringList fields;
        QTRY_VERIFY_WITH_TIMEOUT(!(fields = m_desktop->runKwinScript(list).value(0).split(u'|')).value(0).isEmpty(),
                                 Deadline);
        QCOMPARE(fields.size(), 6);
        title = fields.at(0);
        placed = QRect(fields.at(1).toInt(), fields.at(2).toInt(), fields.at(3).toInt(), fields.at(4).toInt());
        frame = fields.at(5) == QLatin1String("false") ? QStringLiteral("kwin's frame") : QStringLiteral("no frame");
        QCOMPARE(frame, QStringLiteral("kwin's frame"));
    }
    qInfo("%s: the dialog %s, %s at %d,%d %dx%d", qPrintable(m_desktop->name()), qPrintable(title), qPrintable(frame),
          placed.x(), placed.y(), placed.width(), placed.height());
    QCOMPARE(title, QStringLiteral("設定 - Tovanel"));
    // Centred: kwin centres the whole frame, sway the body inside its frame.
    QVERIFY(qAbs(placed.x() - (m_desktop->width() - placed.width()) / 2) <= 1
            && qAbs(placed.y() - (m_desktop->height() - placed.height()) / 2) <= 1);

    if (sway) {
        QProcess swaymsg;
        swaymsg.setProcessEnvironment(run.m_env);
        swaymsg.start(QStringLiteral("swaymsg"), {QStringLiteral("[pid=%1]").arg(pid), QStringLiteral("kill")});
        QVERIFY(swaymsg.waitForFinished(Deadline) && swaymsg.exitCode() == 0);
    } else {
        const QString close = QStringLiteral(
            "workspace.clientList().forEach(function (c) { if (c.pid == %1) c.closeWindow(); }); print('done');")
                                  .arg(pid);
        QVERIFY(m_desktop->runKwinScript(close).isEmpty());
    }
    QByteArray expected = Original;
    expected.replace("StartHour=4", "StartHour=23").replace("QuitTime=10", "QuitTime=5");
    run.ends("when the compositor closed its window", 0, expected);
}

void TestTovconfRun::writeErrorEndsWithExitCode1()
{
    // The program may write files of at most 100 bytes, and the saved file
    // would be longer: the save fails whole, and the file keeps its old
    // values. SIGXFSZ is left as a shell's ulimit leaves it, so it would end
    // the program unless the program ignores it.
    ONLY_ON_THE_DEFAULT_DESKTOP();
    Run run(*m_desktop, m_observer.get());
    const QByteArray small = "[Options]\r\nIdleMinutes=50\r\nQuitTime=20\r\n";
    run.writeSettings(small);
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

    const QString window = run.waitForWindow(DialogTitle);
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    QVERIFY(run.click(window, SaveButton));

    const QString box = run.waitForWindow(ErrorBoxTitle);
    QVERIFY2(!box.isEmpty(), "no error box");
    QVERIFY(run.process.state() == QProcess::Running);
    QVERIFY(run.confirm(box));
    run.ends("after the error box", 1, small);
    // The failed temporary file is gone.
    QCOMPARE(QDir(QFileInfo(run.settingsPath()).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Tovanel.Ini")});
}

void TestTovconfRun::quotedCommandLineReachesTheWatcher()
{
    // The user quotes a program path with a space and an argument, as in a
    // shell; the watcher then launches exactly that.
    ONLY_ON_THE_DEFAULT_DESKTOP();
    Run run(*m_desktop, m_observer.get());
    QVERIFY(QDir(run.homePath(QString())).mkdir(QStringLiteral("my dialer")));
    const QString program = run.homePath(QStringLiteral("my dialer/dial"));
    QVERIFY(QFile::link(QStringLiteral(TOVANEL_ARGV_RECORDER), program));
    const QString commandLine = u'"' + program + QStringLiteral("\" -x \"a b\"");
    // The whole day as the time window and a watch start far away: the
    // watcher launches on its fourth tick and never probes.
    QByteArray settings = Original;
    settings.replace("EndHour=7", "EndHour=4").replace("IdleMinutes=30", "IdleMinutes=180");

    const QString window = run.open(settings);
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    QVERIFY(run.retype(window, Edit1, commandLine));
    QVERIFY(run.click(window, SaveButton));
    settings.replace("File=old", "File=\"" + commandLine.toUtf8() + '"');
    run.ends("after the save button", 0, settings);
    if (QTest::currentTestFailed())
        return;

    watcherLaunches(run, QByteArray("-x\0a b\0", 7));
}

void TestTovconfRun::handEditedValuesAreMarked()
{
    // A file edited by hand with values the dialog cannot show: it shows
    // them brought into range and marks each field, and the window's close
    // button, which saves, writes what the fields show.
    NEEDS_X11();
    ONLY_ON_THE_DEFAULT_DESKTOP();
    Run run(*m_desktop, m_observer.get());
    QByteArray edited = Original;
    edited.replace("IdleMinutes=30", "IdleMinutes=6").replace("StartHour=4", "StartHour=25")
        .replace("QuitTime=10", "QuitTime=-5").replace("EndMinute=0", "EndMinute=abc");
    const QString window = run.open(edited);
    QVERIFY2(!window.isEmpty(), "the dialog did not show");

    const QString dir = qEnvironmentVariable("TOVANEL_BINARY_DIR", QDir::currentPath()) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString shot = dir + QStringLiteral("/tovconf-marks.png");
    // The pixel at `at` in the window, as ImageMagick's "#RRGGBB".
    const auto pixel = [&](QPoint at) {
        QProcess convert;
        convert.start(QStringLiteral("convert"), {shot, QStringLiteral("-crop"),
                                                  QStringLiteral("1x1+%1+%2").arg(at.x()).arg(at.y()),
                                                  QStringLiteral("txt:-")});
        convert.waitForFinished(Deadline);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("#([0-9A-F]{6})")).match(QString::fromLatin1(convert.readAllStandardOutput()));
        return m.hasMatch() ? m.captured(1) : QString();
    };
    const QString markColour = QStringLiteral("D9480F");
    // The marked fields' left edges, as designed; an unmarked field beside them.
    const QList<QPoint> marked{{192, 152 + 12}, {128, 80 + 12}, {376, 152 + 12}, {408, 80 + 12}};
    const QPoint unmarked(216, 80 + 12);
    bool painted = false;
    for (QDeadlineTimer deadline(Deadline); !painted && !deadline.hasExpired(); QTest::qWait(100)) {
        QProcess import;
        import.setProcessEnvironment(run.m_env);
        import.start(QStringLiteral("import"), {QStringLiteral("-window"), window, shot});
        QVERIFY(import.waitForFinished(Deadline) && import.exitCode() == 0);
        painted = std::all_of(marked.begin(), marked.end(), [&](QPoint at) { return pixel(at) == markColour; });
    }
    QVERIFY2(painted, qPrintable(QStringLiteral("no mark on the fields (see %1)").arg(shot)));
    QVERIFY(pixel(unmarked) != markColour);

    m_observer->closeWindow(window.toUInt(), !m_desktop->hasEwmh());
    QByteArray expected = Original;
    expected.replace("StartHour=4", "StartHour=23").replace("QuitTime=10", "QuitTime=5");
    run.ends("when its window was closed", 0, expected);
}

void TestTovconfRun::chooserQuotesAPathTheWatcherLaunches()
{
    // A program whose path holds a blank and a quote, picked in the chooser's
    // file list, then an option typed after it; the watcher launches that
    // program with that option.
    NEEDS_X11();
    ONLY_ON_THE_DEFAULT_DESKTOP();
    Run run(*m_desktop, m_observer.get());
    const QString folder = run.homePath(QStringLiteral("my dialer"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::link(QStringLiteral(TOVANEL_ARGV_RECORDER), folder + QStringLiteral("/it's dial")));
    QByteArray settings = Original;
    settings.replace("EndHour=7", "EndHour=4").replace("IdleMinutes=30", "IdleMinutes=180");
    // The chooser opens at the editor's current directory.
    run.process.setWorkingDirectory(folder);
    const QString window = run.open(settings);
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    QVERIFY(run.click(window, BrowseButton));
    const QString chooser = run.waitForWindow(ChooserTitle);
    QVERIFY2(!chooser.isEmpty(), "the chooser did not show");
    QVERIFY(run.click(chooser, ChooserFirstFile));
    QVERIFY(run.click(chooser, ChooserOk));
    QTRY_VERIFY_WITH_TIMEOUT(!run.shows(ChooserTitle), Deadline);
    QVERIFY(run.click(window, Edit1));
    QVERIFY(run.keys({QStringLiteral("End")}));
    QVERIFY(run.type(QStringLiteral(" -x")));
    QVERIFY(run.click(window, SaveButton));
    const QByteArray quoted = "'" + QFile::encodeName(folder) + "/it'\\''s dial' -x";
    settings.replace("File=old", "File=" + quoted);
    run.ends("after the save button", 0, settings);
    if (QTest::currentTestFailed())
        return;

    watcherLaunches(run, QByteArray("-x\0", 3));
}

void TestTovconfRun::rootRefusesAnotherUsersFile()
{
    if (::geteuid() != 0)
        QSKIP("only root refuses settings others can change");
    ONLY_ON_THE_DEFAULT_DESKTOP();
    Run run(*m_desktop, m_observer.get());
    run.writeSettings(Original);
    QCOMPARE(::chown(QFile::encodeName(run.settingsPath()).constData(), 65534, 65534), 0);
    QVERIFY(run.start());

    const QString box = run.waitForWindow(ErrorBoxTitle);
    QVERIFY2(!box.isEmpty(), "no error box");
    QVERIFY(!run.shows(DialogTitle, false));
    QVERIFY(run.confirm(box));
    run.ends("after the error box", 1, Original);
}

void TestTovconfRun::pastedLineBreakEndsTheLine()
{
    // A command line copied from a terminal, with its newline, on the X
    // clipboard; xclip owns the selection until the test ends it.
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        QSKIP("xclip is not installed");
    ONLY_ON_THE_DEFAULT_DESKTOP();
    Run run(*m_desktop, m_observer.get());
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

    const QString window = run.open(Original);
    QVERIFY2(!window.isEmpty(), "the dialog did not show");
    QVERIFY(run.click(window, Edit1));
    QVERIFY(run.keys({QStringLiteral("ctrl+a")}));
    QVERIFY(run.keys({QStringLiteral("ctrl+v")}));
    QVERIFY(run.click(window, SaveButton));
    QByteArray expected = Original;
    expected.replace("File=old", "File=/usr/bin/minicom -D /dev/ttyS1");
    run.ends("after the save button", 0, expected);
}

// A user of a language without a catalogue reads English; the file is
// written as ever.
void TestTovconfRun::englishUnderAnotherLanguage()
{
    NEEDS_X11();
    ONLY_ON_THE_DEFAULT_DESKTOP();
    Run run(*m_desktop, m_observer.get());
    run.m_env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    const QString window = run.open(Original, QStringLiteral("Settings - Tovanel"));
    QVERIFY2(!window.isEmpty(), "the English dialog did not show");
    QVERIFY(run.click(window, SaveButton));
    run.ends("after the save button", 0, Original);
}

QTEST_MAIN(TestTovconfRun)
#include "tst_tovconf_run.moc"

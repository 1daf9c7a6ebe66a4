// The windows of the built programs under a real X11 window manager, on a
// private desktop: TOVANEL_TEST_DESKTOP (testsupport::DesktopSession;
// openbox when unset), once per window manager. A window is centred by its
// outer size, frame included, once the window manager has framed it; the
// watcher's status window, minimised at its first map, appears centred when
// tick 0 restores it. The window manager's view of each window (its place
// and its _NET_FRAME_EXTENTS) is read through X11Observer; xdotool clicks.

#include "desktop_session.h"
#include "end_process.h"
#include "mock_logind.h"
#include "x11_observer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using testsupport::DesktopSession;
using testsupport::endProcess;
using testsupport::MockLogind;
using testsupport::X11Observer;

namespace {

constexpr int Deadline = 60000; // generous: a slow machine only makes a run longer

} // namespace

class TestCentringUnderWm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void statusWindowAppearsCentred();
    void editorWindowsAreCentred();

private:
    /// The mapped window of `process` titled exactly `title`, waiting for
    /// it; 0 when none appeared.
    quint32 waitForWindow(const QProcess &process, const QString &title);
    /// The window's outer rectangle; nullopt while it has no frame.
    std::optional<QRect> outerRect(quint32 window);
    bool click(quint32 window, QPoint at) const;
    void verifyCentred(const QProcess &process, const QString &title, bool atFirstSight = false);
    void start(QProcess &process, const QString &program, const QProcessEnvironment &env);

    std::unique_ptr<DesktopSession> m_desktop;
    std::unique_ptr<X11Observer> m_observer;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
};

void TestCentringUnderWm::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    // The programs' own files, kept from the user's.
    const QDir home(m_home.path());
    for (const char *dir : {"config/tovanel", "cache"})
        QVERIFY(home.mkpath(QLatin1String(dir)));
}

// A fresh desktop for each case: the window manager places a window by what
// it has shown before, so one case's windows would set the scene for the next.
void TestCentringUnderWm::init()
{
    m_desktop = std::make_unique<DesktopSession>(qEnvironmentVariable("TOVANEL_TEST_DESKTOP", QStringLiteral("openbox")));
    if (!m_desktop->start()) {
        if (m_desktop->errorString().endsWith(QLatin1String("is not installed")))
            QSKIP(qPrintable(m_desktop->errorString()));
        QFAIL(qPrintable(m_desktop->errorString()));
    }
    if (m_desktop->display().isEmpty() || !m_desktop->hasEwmh())
        QSKIP("needs an X11 window manager that frames its windows");
    m_observer = std::make_unique<X11Observer>();
    QVERIFY2(m_observer->open(m_desktop->display(), m_desktop->xauthority()), "cannot watch the X display");

    const QDir home(m_home.path());
    m_env = m_desktop->environment();
    m_env.insert(QStringLiteral("HOME"), m_home.path());
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
}

void TestCentringUnderWm::cleanup()
{
    m_observer.reset();
    m_desktop.reset();
}

void TestCentringUnderWm::start(QProcess &process, const QString &program, const QProcessEnvironment &env)
{
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, {});
    QVERIFY(process.waitForStarted(Deadline));
}

quint32 TestCentringUnderWm::waitForWindow(const QProcess &process, const QString &title)
{
    quint32 found = 0;
    (void)QTest::qWaitFor(
        [&] {
            for (quint32 window : m_observer->windowsOf(process.processId(), title))
                if (m_observer->isViewable(window))
                    found = window;
            return found != 0;
        },
        Deadline);
    return found;
}

std::optional<QRect> TestCentringUnderWm::outerRect(quint32 window)
{
    const std::optional<QList<quint32>> extents = m_observer->frameExtents(window);
    // left, right, top, bottom: no title bar yet is no frame yet
    if (!extents || extents->at(2) == 0)
        return std::nullopt;
    return m_observer->outerGeometry(window);
}

bool TestCentringUnderWm::click(quint32 window, QPoint at) const
{
    QProcess tool;
    tool.setProcessEnvironment(m_env);
    tool.start(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    return tool.waitForFinished(Deadline) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The window sits centred by its outer size: as soon as it is first seen
// with its frame, or else once the frame is known.
void TestCentringUnderWm::verifyCentred(const QProcess &process, const QString &title, bool atFirstSight)
{
    const quint32 window = waitForWindow(process, title);
    QVERIFY2(window != 0, qPrintable(title + QStringLiteral(" did not appear")));
    std::optional<QRect> outer;
    QVERIFY2(QTest::qWaitFor([&] { return (outer = outerRect(window)).has_value(); }, Deadline),
             "the window got no frame");
    const QSize screen = m_observer->screenSize();
    auto centred = [&](const QRect &r) {
        return QPoint((screen.width() - r.width()) / 2, (screen.height() - r.height()) / 2);
    };
    if (!atFirstSight)
        (void)QTest::qWaitFor([&] { return (outer = outerRect(window)) && outer->topLeft() == centred(*outer); },
                              Deadline);
    const QRect r = outer.value_or(QRect());
    QVERIFY2(outer && r.topLeft() == centred(r),
             qPrintable(QStringLiteral("%1 under %2: outer %3,%4 %5x%6, centred would be %7,%8")
                            .arg(title, m_desktop->name())
                            .arg(r.x())
                            .arg(r.y())
                            .arg(r.width())
                            .arg(r.height())
                            .arg(centred(r).x())
                            .arg(centred(r).y())));
}

void TestCentringUnderWm::statusWindowAppearsCentred()
{
    MockLogind logind;
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
    // The whole day, every weekday, nothing to launch and no watch for ten
    // minutes: the window is restored at tick 0 and nothing else happens.
    QFile settings(m_env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/tovanel/Tovanel.Ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Options]\r\nFile=\r\nStartHour=0\r\nStartMinute=0\r\nEndHour=0\r\nEndMinute=0\r\n"
                   "IdleMinutes=600\r\nQuitTime=10\r\nVisible=0\r\n");
    settings.close();

    QProcess watcher;
    start(watcher, QStringLiteral(TOVANEL_WATCHER), logind.environment(m_env));
    // Centred by its outer size once restored. Where the window manager has
    // framed it while it was minimised it appears in its place; where Qt
    // learns the frame only as it is restored, it moves there at once.
    verifyCentred(watcher, QStringLiteral("Tovanel"));
    endProcess(watcher, 10000);
    QVERIFY(settings.remove());
    QVERIFY(logind.powerOffCalls().isEmpty());
}

void TestCentringUnderWm::editorWindowsAreCentred()
{
    QProcess editor;
    start(editor, QStringLiteral(TOVANEL_TOVCONF), m_env);

    const QString dialogTitle = QStringLiteral("設定 - Tovanel");
    verifyCentred(editor, dialogTitle);
    const quint32 dialog = waitForWindow(editor, dialogTitle);

    // Button1 opens the program file chooser; its Button2 cancels it.
    QVERIFY(click(dialog, QPoint(456 + 20, 48 + 12)));
    const QString chooserTitle = QStringLiteral("ファイルの選択");
    verifyCentred(editor, chooserTitle);
    const quint32 chooser = waitForWindow(editor, chooserTitle);
    QVERIFY(click(chooser, QPoint(192 + 60, 304 + 12)));
    QVERIFY(QTest::qWaitFor([&] { return !m_observer->isViewable(chooser); }, Deadline));

    // Button4 opens the About box, centred at each showing; from the second
    // one on its frame is known before it appears.
    const QString aboutTitle = QStringLiteral("バージョン情報");
    QVERIFY(click(dialog, QPoint(400 + 40, 384 + 24)));
    verifyCentred(editor, aboutTitle);
    const quint32 about = waitForWindow(editor, aboutTitle);
    QVERIFY(click(about, QPoint(152 + 60, 248 + 16)));
    QVERIFY(QTest::qWaitFor([&] { return !m_observer->isViewable(about); }, Deadline));
    QVERIFY(click(dialog, QPoint(400 + 40, 384 + 24)));
    verifyCentred(editor, aboutTitle, true);

    endProcess(editor, 10000);
}

QTEST_MAIN(TestCentringUnderWm)
#include "tst_centring_wm.moc"

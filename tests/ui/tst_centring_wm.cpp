// The windows of the built programs under a real window manager: openbox on
// a private X server, with a private configuration. A window is centred by
// its outer size, frame included, once the window manager has framed it; the
// watcher's status window, minimised at its first map, appears centred when
// tick 0 restores it.

#include "mock_logind.h"
#include "xvfb_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using testsupport::MockLogind;
using testsupport::XvfbServer;

namespace {

constexpr int Deadline = 60000; // generous: a slow machine only makes a run longer
const QSize Screen(1280, 1024);

const QString OpenboxConfig = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
    "  <placement><policy>Smart</policy></placement>\n"
    "  <theme><name>Clearlooks</name><animateIconify>no</animateIconify></theme>\n"
    "  <desktops><number>1</number></desktops>\n"
    "</openbox_config>\n");

std::optional<QString> run(const QProcessEnvironment &env, const QString &program, const QStringList &args)
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(program, args);
    if (!tool.waitForFinished(Deadline) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

template <typename Predicate>
bool waitFor(Predicate predicate, int timeoutMs = Deadline)
{
    for (QDeadlineTimer deadline(timeoutMs); !predicate(); QTest::qWait(20)) {
        if (deadline.hasExpired())
            return false;
    }
    return true;
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

class TestCentringUnderWm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void statusWindowAppearsCentred();
    void editorWindowsAreCentred();

private:
    /// The id of the mapped window titled exactly `title`, or empty.
    QString waitForWindow(const QString &title) const;
    bool isShown(const QString &title) const;
    /// The window's outer rectangle: its place on the screen widened by the
    /// frame the window manager reports; nullopt while it has no frame.
    std::optional<QRect> outerRect(const QString &window) const;
    bool click(const QString &window, QPoint at) const;
    void verifyCentred(const QString &title, bool atFirstSight = false);

    XvfbServer m_xvfb;
    QTemporaryDir m_home;
    QProcess m_openbox;
    QProcessEnvironment m_env;
};

void TestCentringUnderWm::initTestCase()
{
    for (const char *tool : {"openbox", "xdotool", "xwininfo", "xprop"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    QVERIFY2(m_xvfb.start(Screen.width(), Screen.height()), qPrintable(m_xvfb.errorString()));
    const QDir home(m_home.path());
    for (const char *dir : {"openbox", "config/tovanel", "cache", "runtime"})
        QVERIFY(home.mkpath(QLatin1String(dir)));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile config(home.filePath(QStringLiteral("openbox/rc.xml")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(OpenboxConfig.toUtf8());
    config.close();

    m_env = m_xvfb.environment();
    m_env.insert(QStringLiteral("HOME"), m_home.path());
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    m_env.remove(QStringLiteral("QT_QPA_PLATFORM"));

    m_openbox.setProcessEnvironment(m_env);
    m_openbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"),
                                                config.fileName()});
    QVERIFY(m_openbox.waitForStarted(Deadline));
    // Ready once it has announced itself on the root window.
    QVERIFY2(waitFor([this] {
                 return m_openbox.state() == QProcess::Running
                     && run(m_env, QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                            .value_or(QString())
                            .contains(QLatin1String("window id"));
             }),
             "openbox did not start");
}

void TestCentringUnderWm::cleanupTestCase()
{
    stop(m_openbox);
    m_xvfb.stop();
}

QString TestCentringUnderWm::waitForWindow(const QString &title) const
{
    const QString pattern = u'^' + QRegularExpression::escape(title) + u'$';
    QString id;
    waitFor([&] {
        // xdotool fails when it finds nothing.
        id = run(m_env, QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern})
                 .value_or(QString())
                 .trimmed()
                 .split(u'\n')
                 .last();
        return !id.isEmpty();
    });
    return id;
}

bool TestCentringUnderWm::isShown(const QString &title) const
{
    return run(m_env, QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                u'^' + QRegularExpression::escape(title) + u'$'})
        .has_value();
}

std::optional<QRect> TestCentringUnderWm::outerRect(const QString &window) const
{
    const QString info = run(m_env, QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).value_or(QString());
    const QString extents =
        run(m_env, QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")})
            .value_or(QString());
    auto field = [&](const char *name) {
        const QRegularExpression re(QLatin1String(name) + QStringLiteral(":\\s*(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    // left, right, top, bottom
    const QRegularExpressionMatch frame =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
    if (!frame.hasMatch() || frame.captured(3).toInt() == 0)
        return std::nullopt;
    const int left = frame.captured(1).toInt(), right = frame.captured(2).toInt();
    const int top = frame.captured(3).toInt(), bottom = frame.captured(4).toInt();
    return QRect(field("Absolute upper-left X") - left, field("Absolute upper-left Y") - top,
                 field("Width") + left + right, field("Height") + top + bottom);
}

bool TestCentringUnderWm::click(const QString &window, QPoint at) const
{
    return run(m_env, QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
                QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")})
        .has_value();
}

// The window sits centred by its outer size: as soon as it is first seen
// with its frame, or else once the frame is known.
void TestCentringUnderWm::verifyCentred(const QString &title, bool atFirstSight)
{
    const QString window = waitForWindow(title);
    QVERIFY2(!window.isEmpty(), qPrintable(title + QStringLiteral(" did not appear")));
    std::optional<QRect> outer;
    QVERIFY2(waitFor([&] { return (outer = outerRect(window)).has_value(); }), "the window got no frame");
    auto centred = [](const QRect &r) {
        return QPoint((Screen.width() - r.width()) / 2, (Screen.height() - r.height()) / 2);
    };
    if (!atFirstSight)
        waitFor([&] { return (outer = outerRect(window)) && outer->topLeft() == centred(*outer); });
    const QRect r = outer.value_or(QRect());
    QVERIFY2(outer && r.topLeft() == centred(r),
             qPrintable(QStringLiteral("%1: outer %2,%3 %4x%5, centred would be %6,%7")
                            .arg(title)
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
    QFile settings(m_home.filePath(QStringLiteral("config/tovanel/Tovanel.Ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Options]\r\nFile=\r\nStartHour=0\r\nStartMinute=0\r\nEndHour=0\r\nEndMinute=0\r\n"
                   "IdleMinutes=600\r\nQuitTime=10\r\nVisible=0\r\n");
    settings.close();

    QProcess watcher;
    watcher.setProcessEnvironment(logind.environment(m_env));
    watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watcher.start(QStringLiteral(TOVANEL_WATCHER), {});
    QVERIFY(watcher.waitForStarted(Deadline));
    // Moved while minimised, it appears in its place.
    verifyCentred(QStringLiteral("Tovanel"), true);
    stop(watcher);
    QVERIFY(settings.remove());
    QVERIFY(logind.powerOffCalls().isEmpty());
}

void TestCentringUnderWm::editorWindowsAreCentred()
{
    QProcess editor;
    editor.setProcessEnvironment(m_env);
    editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    editor.start(QStringLiteral(TOVANEL_TOVCONF), {});
    QVERIFY(editor.waitForStarted(Deadline));

    const QString dialogTitle = QStringLiteral("設定 - Tovanel");
    verifyCentred(dialogTitle);
    const QString dialog = waitForWindow(dialogTitle);

    // Button1 opens the program file chooser; its Button2 cancels it.
    QVERIFY(click(dialog, QPoint(456 + 20, 48 + 12)));
    const QString chooserTitle = QStringLiteral("ファイルの選択");
    verifyCentred(chooserTitle);
    QVERIFY(click(waitForWindow(chooserTitle), QPoint(192 + 60, 304 + 12)));
    QVERIFY(waitFor([&] { return !isShown(chooserTitle); }));

    // Button4 opens the About box, centred at each showing; from the second
    // one on its frame is known before it appears.
    const QString aboutTitle = QStringLiteral("バージョン情報");
    QVERIFY(click(dialog, QPoint(400 + 40, 384 + 24)));
    verifyCentred(aboutTitle);
    QVERIFY(click(waitForWindow(aboutTitle), QPoint(152 + 60, 248 + 16)));
    QVERIFY(waitFor([&] { return !isShown(aboutTitle); }));
    QVERIFY(click(dialog, QPoint(400 + 40, 384 + 24)));
    verifyCentred(aboutTitle, true);

    stop(editor);
}

QTEST_MAIN(TestCentringUnderWm)
#include "tst_centring_wm.moc"

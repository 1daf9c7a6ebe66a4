// The watcher's start-up choices that come before its window: the platform
// for each kind of session, and the skip file.

#include "link_flipper.h"
#include "session_start.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;

bool touch(const QString &path)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly);
}

bool chownTo(const QString &path, uid_t uid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
}

// A folder as /tmp is: root's, sticky, writable by everyone.
bool makeSticky(const QString &path)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 01777) == 0;
}

} // namespace

class TestSessionStart : public QObject {
    Q_OBJECT

private slots:
    void preferredPlatform_data();
    void preferredPlatform();
    void skipFileSkipsOneStart();
    void skipFileThatCannotBeRemovedStillSkips();
    void rootSkipsOnlyOnItsOwnWord_data();
    void rootSkipsOnlyOnItsOwnWord();
    void rootSkipFileRace();
};

void TestSessionStart::preferredPlatform_data()
{
    QTest::addColumn<QString>("environment"); // NAME=value, separated by blanks
    QTest::addColumn<QByteArray>("platform");

    QTest::newRow("X11 session") << "XDG_SESSION_TYPE=x11 DISPLAY=:0" << QByteArray();
    QTest::newRow("GNOME on Wayland, XWayland there") << "XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-0 DISPLAY=:0"
                                                       << QByteArray("xcb;wayland");
    QTest::newRow("Wayland socket without a session type") << "WAYLAND_DISPLAY=wayland-0 DISPLAY=:1"
                                                           << QByteArray("xcb;wayland");
    // The session type alone marks Wayland here; with DISPLAY set as well, the result is the same
    // as with a socket.
    QTest::newRow("Wayland session type, display only") << "XDG_SESSION_TYPE=wayland DISPLAY=:0"
                                                        << QByteArray("xcb;wayland");
    QTest::newRow("Wayland without XWayland") << "XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-0" << QByteArray();
    // Same session as the GNOME row, so QT_QPA_PLATFORM alone turns the result empty.
    QTest::newRow("the user's own choice") << "XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-0 DISPLAY=:0 "
                                              "QT_QPA_PLATFORM=wayland"
                                           << QByteArray();
    QTest::newRow("nothing at all") << "" << QByteArray();
    QTest::newRow("tty session with a display") << "XDG_SESSION_TYPE=tty DISPLAY=:0" << QByteArray();
}

void TestSessionStart::preferredPlatform()
{
    QFETCH(QString, environment);
    QFETCH(QByteArray, platform);
    QHash<QByteArray, QByteArray> variables;
    // Splits at the first '=' only, so ":0" or a value with '=' stays whole, but a value cannot
    // hold a blank. The empty row yields no variables.
    for (const QString &pair : environment.split(u' ', Qt::SkipEmptyParts))
        variables.insert(pair.section(u'=', 0, 0).toLatin1(), pair.section(u'=', 1).toLatin1());
    // A name missing from the hash gives an empty QByteArray, which stands for an unset variable.
    QCOMPARE(watcher::preferredPlatform([&](const char *name) { return variables.value(name); }), platform);
}

void TestSessionStart::skipFileSkipsOneStart()
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("tovanel/Tovanel.Ini"));
    const QString skip = watcher::skipFilePath(settings);
    QCOMPARE(skip, dir.filePath(QStringLiteral("tovanel/skip")));

    QVERIFY(!watcher::takeSkipRequest(skip)); // no directory, no file
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("tovanel"))));
    QVERIFY(!watcher::takeSkipRequest(skip));
    QFile file(skip);
    // Opening for writing creates the file; it stays empty, as its presence alone is the request.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(watcher::takeSkipRequest(skip));
    QVERIFY(!QFile::exists(skip));
    QVERIFY(!watcher::takeSkipRequest(skip));

    // A dangling symlink is a skip file as well.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), skip));
    QVERIFY(watcher::takeSkipRequest(skip));
    // QFile::exists() follows links and is false for a dangling one even while it remains, so the
    // link itself is checked.
    QVERIFY(!QFileInfo(skip).isSymLink());
}

void TestSessionStart::skipFileThatCannotBeRemovedStillSkips()
{
    // As root every directory is writable: a directory named skip cannot be
    // removed as a file, whoever runs the test.
    QTemporaryDir dir;
    const QString skip = dir.filePath(QStringLiteral("skip"));
    QVERIFY(QDir().mkpath(skip));
    QVERIFY(watcher::takeSkipRequest(skip));
    // The directory is still there after the first call, so the request repeats instead of being
    // used up.
    QVERIFY(watcher::takeSkipRequest(skip));
}

// Run as root, the skip file counts only in a folder that no one else can
// change, reached without following anyone else's link: root must neither
// skip its run on another user's word nor remove another user's file. The
// settings are not read from there: their own checks do not cover it.
void TestSessionStart::rootSkipsOnlyOnItsOwnWord_data()
{
    QTest::addColumn<QString>("layout"); // how sticky/cfg/tovanel, the folder of root's skip file, comes about
    QTest::addColumn<bool>("skips");

    QTest::newRow("root's own folder") << "own" << true;
    QTest::newRow("root's own link to root's folder") << "own link" << true;
    QTest::newRow("another user's link to their folder") << "their link" << false;
    QTest::newRow("a folder another user owns") << "their folder" << false;
    QTest::newRow("root's folder that others may write") << "open folder" << false;
}

void TestSessionStart::rootSkipsOnlyOnItsOwnWord()
{
    if (::geteuid() != 0)
        QSKIP("the checks of a run as root");
    QFETCH(QString, layout);
    QFETCH(bool, skips);
    QTemporaryDir dir;
    const QString sticky = dir.filePath(QStringLiteral("sticky"));
    QVERIFY(makeSticky(sticky));
    const QString cfg = sticky + QStringLiteral("/cfg");
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    const QString skip = cfg + QStringLiteral("/tovanel/skip");
    QString theirs = skip; // the file that must stay unless root skips
    if (layout == QLatin1String("own") || layout == QLatin1String("their folder")
        || layout == QLatin1String("open folder")) {
        QVERIFY(touch(skip));
        if (layout == QLatin1String("their folder"))
            QVERIFY(chownTo(cfg + QStringLiteral("/tovanel"), Nobody));
        if (layout == QLatin1String("open folder"))
            QCOMPARE(::chmod(QFile::encodeName(cfg + QStringLiteral("/tovanel")).constData(), 0777), 0);
    } else {
        theirs = elsewhere + QStringLiteral("/tovanel/skip");
        QVERIFY(touch(theirs));
        QVERIFY(QFile::link(elsewhere, cfg));
        if (layout == QLatin1String("their link")) {
            for (const QString &path : {cfg, elsewhere, elsewhere + QStringLiteral("/tovanel"), theirs})
                QVERIFY(chownTo(path, Nobody));
        }
    }

    QCOMPARE(watcher::skipRequested(skip), skips);
    QCOMPARE(watcher::takeSkipRequest(skip), skips);
    QCOMPARE(QFileInfo::exists(theirs), !skips);
}

// Root's folder is missing in a sticky folder (as under /tmp), and another
// user makes and removes a link in its place, to a folder of theirs with a
// skip file in it, as fast as they can: no look of root's may skip or remove
// anything, whenever it comes.
void TestSessionStart::rootSkipFileRace()
{
    if (::geteuid() != 0)
        QSKIP("the checks of a run as root");
    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0); // the other user passes through
    const QString sticky = dir.filePath(QStringLiteral("sticky"));
    QVERIFY(makeSticky(sticky));
    const QString theirFolder = dir.filePath(QStringLiteral("theirs"));
    const QString theirSkip = theirFolder + QStringLiteral("/tovanel/skip");
    QVERIFY(touch(theirSkip));
    for (const QString &path : {theirFolder, theirFolder + QStringLiteral("/tovanel"), theirSkip})
        QVERIFY(chownTo(path, Nobody));
    const QByteArray link = QFile::encodeName(sticky + QStringLiteral("/cfg"));
    const QByteArray target = QFile::encodeName(theirFolder);
    const QString skip = sticky + QStringLiteral("/cfg/tovanel/skip");

    const testsupport::LinkFlipper other(link, target, Nobody, Nobody);
    QVERIFY(other.started());

    int skipped = 0;
    int removed = 0;
    int linkSeen = 0;
    QElapsedTimer clock;
    clock.start();
    // Two seconds of looks, longer on a machine so slow that none of them
    // found the link there.
    while (clock.elapsed() < 2000 || (linkSeen == 0 && clock.elapsed() < 60000)) {
        struct stat st {};
        if (::lstat(link.constData(), &st) == 0)
            ++linkSeen;
        if (watcher::takeSkipRequest(skip))
            ++skipped;
        if (!QFileInfo::exists(theirSkip)) {
            ++removed;
            QVERIFY(touch(theirSkip));
            QVERIFY(chownTo(theirSkip, Nobody));
        }
    }
    QVERIFY2(linkSeen > 0, "the other user's link never showed: no race was run");
    QCOMPARE(skipped, 0);
    QCOMPARE(removed, 0);
}

QTEST_GUILESS_MAIN(TestSessionStart)
#include "tst_session_start.moc"

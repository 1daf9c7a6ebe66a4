// The watcher's start-up choices that come before its window: the platform
// for each kind of session, and the skip file.

#include "session_start.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

// Checks two decisions taken before any window exists, using plain functions and no GUI. The
// platform test is table-driven: each row gives a made-up environment and the expected platform
// list, where an empty result means no preference. The skip-file tests work in a temporary
// directory of their own and follow one request from absent, to present, to used up, so the order
// of their steps matters.
class TestSessionStart : public QObject {
    Q_OBJECT

private slots:
    void preferredPlatform_data();
    void preferredPlatform();
    void skipFileSkipsOneStart();
    void skipFileThatCannotBeRemovedStillSkips();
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

QTEST_GUILESS_MAIN(TestSessionStart)
#include "tst_session_start.moc"

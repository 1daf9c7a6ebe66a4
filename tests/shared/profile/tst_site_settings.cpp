// The site-wide defaults in $XDG_CONFIG_DIRS: which file a run reads, its
// port table, the save that writes the user's own file, and, run as root,
// the site file's owner and modes.

#include "private_profile.h"
#include "settings_file.h"
#include "settings_load.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovanel;

namespace {

// Makes the folders on the way and replaces what the file held. A failed check returns from this
// helper only: the test is marked as failed, but its body runs on after the call.
void put(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The write may still sit in QFile's buffer here; the destructor closes the file, so the bytes
    // are on disk once the helper returns.
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives the text "<missing>", so that it compares unequal to an empty
// one.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// The tests share one pattern: point XDG_CONFIG_DIRS at folders under m_dir, put the files there,
// and only then call findSettings(), whose result decides what readSettings() reads. The
// environment belongs to the whole process, so init() and cleanup() wrap every test function and
// every data row.
class TestSiteSettings : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Replacing the old QTemporaryDir removes its folder, so no row sees files left by the row
        // before.
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
        m_oldHome = qgetenv("XDG_CONFIG_HOME");
        m_oldDirs = qgetenv("XDG_CONFIG_DIRS");
        // Only the name is set. The folder does not exist until put() or a save makes it, so each
        // test begins without a file of the user's own.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath("home")));
        m_user = m_dir->filePath("home/tovanel/Tovanel.Ini");
    }
    void cleanup()
    {
        qputenv("XDG_CONFIG_HOME", m_oldHome);
        // A null array means that the variable was not set, which is different from set but empty,
        // so it is removed again instead of being left as an empty string.
        if (m_oldDirs.isNull())
            qunsetenv("XDG_CONFIG_DIRS");
        else
            qputenv("XDG_CONFIG_DIRS", m_oldDirs);
    }

    void candidatesFollowXdgConfigDirs();
    void whichFileIsRead_data();
    void whichFileIsRead();
    void portTable_data();
    void portTable();
    void saveWritesTheUsersOwnFile();
    void rootRefusesSiteFileOthersCanChange_data();
    void rootRefusesSiteFileOthersCanChange();

private:
    // For example site("s1") gives <tmp>/s1/tovanel/Tovanel.Ini; the folder need not exist.
    QString site(const char *dir) const { return m_dir->filePath(QStringLiteral("%1/tovanel/Tovanel.Ini").arg(dir)); }

    std::optional<QTemporaryDir> m_dir;
    QByteArray m_oldHome;
    QByteArray m_oldDirs;
    QString m_user;
};

void TestSiteSettings::candidatesFollowXdgConfigDirs()
{
    qunsetenv("XDG_CONFIG_DIRS");
    QCOMPARE(siteSettingsFileCandidates(), QStringList{"/etc/xdg/tovanel/Tovanel.Ini"});
    // A variable that is set but empty counts as unset and gives the same default folder.
    qputenv("XDG_CONFIG_DIRS", "");
    QCOMPARE(siteSettingsFileCandidates(), QStringList{"/etc/xdg/tovanel/Tovanel.Ini"});
    // Relative and empty entries are no folders to look in.
    qputenv("XDG_CONFIG_DIRS", "/a::relative/b:/c/");
    // Of the four entries "/a", "", "relative/b" and "/c/" the first and last remain, in their
    // order. The trailing slash is kept, hence the double one in the second path. The outer
    // parentheses keep the comma in the braces from splitting the macro's arguments.
    QCOMPARE(siteSettingsFileCandidates(),
             (QStringList{"/a/tovanel/Tovanel.Ini", "/c//tovanel/Tovanel.Ini"}));
}

// `files`: which of the user's file and the site files "s1", "s2" are there
// (XDG_CONFIG_DIRS is <tmp>/s0:<tmp>/s1:<tmp>/s2, s0 never has one). Each
// holds its own File= and only the site files set StartHour=9.
void TestSiteSettings::whichFileIsRead_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("read");

    // With no file anywhere the location still names the user's path; only the source tells that
    // nothing was found.
    QTest::newRow("none at all") << QStringList{} << int(SettingsSource::None) << "user";
    QTest::newRow("the user's own only") << QStringList{"user"} << int(SettingsSource::User) << "user";
    QTest::newRow("the user's own wins whole") << QStringList{"user", "s1"} << int(SettingsSource::User) << "user";
    // Being there is what counts, not having content: the empty file hides s1 and the run gets the
    // defaults.
    QTest::newRow("an empty file of the user's own wins")
        << QStringList{"user empty", "s1"} << int(SettingsSource::User) << "user";
    QTest::newRow("the first site folder that has one") << QStringList{"s2"} << int(SettingsSource::SiteWide) << "s2";
    QTest::newRow("the first of two") << QStringList{"s1", "s2"} << int(SettingsSource::SiteWide) << "s1";
    QTest::newRow("the user's dangling link is no file")
        << QStringList{"user dangling", "s2"} << int(SettingsSource::SiteWide) << "s2";
}

void TestSiteSettings::whichFileIsRead()
{
    QFETCH(QStringList, files);
    QFETCH(int, source);
    QFETCH(QString, read);
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->filePath("s0") + ':' + m_dir->filePath("s1") + ':'
                                                 + m_dir->filePath("s2")));
    // s0 exists but holds no settings file, so the search has to go on past a folder that is
    // there. A site folder the row does not name is not even created.
    QVERIFY(QDir().mkpath(m_dir->filePath("s0")));
    for (const QString &file : files) {
        if (file == u"user")
            put(m_user, "[Options]\r\nFile=/usr/bin/user\r\n");
        else if (file == u"user empty")
            put(m_user, "");
        else if (file == u"user dangling") {
            QVERIFY(QDir().mkpath(QFileInfo(m_user).path()));
            // The link's target is never created, so the name is in the folder but leads to no
            // file.
            QVERIFY(QFile::link(m_dir->filePath("nowhere"), m_user));
        } else
            put(site(qPrintable(file)), "[Options]\r\nFile=/usr/bin/" + file.toLatin1() + "\r\nStartHour=9\r\n");
    }

    const SettingsLocation where = findSettings();
    QCOMPARE(int(where.source), source);
    QCOMPARE(where.userPath, m_user);
    QCOMPARE(where.path, read == u"user" ? m_user : site(qPrintable(read)));
    QVERIFY(!where.fault);
    const Settings s = LoadSettings(Reader::Watcher, readSettings(where));
    // This matches a whole list entry, so "user empty" and "user dangling" do not come in here.
    // The first ends in the last branch, the second in the middle one with s2.
    if (files.contains("user")) {
        // No key of a site file comes in.
        QCOMPARE(s.File, QByteArray("/usr/bin/user"));
        // 4 is what StartHour gets when the file read has no such key; a 9 would have come from
        // the site file.
        QCOMPARE(s.StartHour, qint16(4));
    } else if (read != u"user") {
        QCOMPARE(s.File, "/usr/bin/" + read.toLatin1());
        QCOMPARE(s.StartHour, qint16(9));
    } else {
        // With no file or an empty one, the result must equal what loading empty content gives.
        QCOMPARE(s, LoadSettings(Reader::Watcher, SettingsContent()));
    }
}

// Which device a port name stands for is the machine's: a user's own file
// without [Ports] entries takes the site file's table.
void TestSiteSettings::portTable_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("siteFile");
    QTest::addColumn<QByteArray>("com3");

    const QByteArray sitePorts = "[Options]\r\nComPort=COM3\r\n[Ports]\r\nCOM3=/dev/ttyUSB0\r\n";
    QTest::newRow("site-wide file") << QByteArray() << sitePorts << QByteArray("/dev/ttyUSB0");
    QTest::newRow("user's file without [Ports]") << QByteArray("[Options]\r\nComPort=COM3\r\n") << sitePorts
                                                 << QByteArray("/dev/ttyUSB0");
    QTest::newRow("user's own [Ports]") << QByteArray("[Ports]\r\nCOM3=/dev/ttyACM0\r\n") << sitePorts
                                        << QByteArray("/dev/ttyACM0");
    QTest::newRow("no site file") << QByteArray("[Options]\r\n") << QByteArray() << QByteArray();
}

void TestSiteSettings::portTable()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, siteFile);
    QFETCH(QByteArray, com3);
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->filePath("s1")));
    // Null means that no file is written at all. The test is for null because an empty array that
    // is not null would stand for an empty file.
    if (!user.isNull())
        put(m_user, user);
    if (!siteFile.isNull())
        put(site("s1"), siteFile);

    const SettingsLocation where = findSettings();
    QByteArray found;
    // The entries come from the location as well as from the content read, since the table may
    // have to be taken from a file other than the one the settings came from. With no COM3 entry,
    // found stays empty, as the last row expects.
    for (const auto &[key, value] : portEntries(where, readSettings(where))) {
        if (key == "COM3")
            found = value;
    }
    QCOMPARE(found, com3);
}

// The editor reads the site file and saves into the user's own file; the
// site file stays as it was, and the next run reads the user's file.
void TestSiteSettings::saveWritesTheUsersOwnFile()
{
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->filePath("s1")));
    const QByteArray siteBytes = "[Options]\r\nFile=/usr/bin/room\r\nStartHour=9\r\n";
    put(site("s1"), siteBytes);

    const SettingsLocation first = findSettings();
    QCOMPARE(first.source, SettingsSource::SiteWide);
    Settings s = LoadSettings(Reader::SettingsEditor, readSettings(first));
    s.EndHour = 11;
    // No path is given here; the checks below show that the save lands in m_user and creates its
    // folder. The whole record is written, so File and StartHour from the site file go along with
    // the changed EndHour.
    SaveSettings(s, SettingsFile());

    QCOMPARE(contents(site("s1")), siteBytes);
    const SettingsLocation next = findSettings();
    QCOMPARE(next.source, SettingsSource::User);
    QCOMPARE(next.path, m_user);
    const Settings saved = LoadSettings(Reader::SettingsEditor, readSettings(next));
    QCOMPARE(saved.File, QByteArray("/usr/bin/room"));
    QCOMPARE(saved.StartHour, qint16(9));
    QCOMPARE(saved.EndHour, qint16(11));
}

// Run as root, the site file and every folder on the way to it are root's and
// writable by no one else, as for root's own file.
void TestSiteSettings::rootRefusesSiteFileOthersCanChange_data()
{
    // The first word of setup picks the target and the second what is done to it, a change of
    // owner or an octal mode. The fault is a path below the temporary folder, and a null string
    // means that none is expected.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("fault");

    QTest::newRow("root's") << "none" << QString();
    QTest::newRow("file of another user") << "file nobody" << "s1/tovanel/Tovanel.Ini";
    QTest::newRow("file writable by group") << "file 0664" << "s1/tovanel/Tovanel.Ini";
    QTest::newRow("folder of another user") << "folder nobody" << "s1/tovanel";
    QTest::newRow("site folder writable by others") << "site 0777" << "s1";
}

void TestSiteSettings::rootRefusesSiteFileOthersCanChange()
{
    // The checks on owner and mode apply to root only, and giving a file to another user needs
    // root as well.
    if (::geteuid() != 0)
        QSKIP("only root refuses other users' files");
    QFETCH(QString, setup);
    QFETCH(QString, fault);
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->filePath("s1")));
    const QString path = site("s1");
    put(path, "[Options]\r\nFile=/usr/bin/room\r\n");
    // Modes are set outright, so that the umask of the run cannot add a fault or hide one. Each
    // row then spoils exactly one thing, or nothing.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    for (const char *dir : {"s1", "s1/tovanel"})
        QCOMPARE(::chmod(QFile::encodeName(m_dir->filePath(dir)).constData(), 0755), 0);
    // "file 0664" leads to the settings file, "folder nobody" to s1/tovanel and "site 0777" to s1.
    // "none" also falls through to s1, but is left alone below.
    const QString target = m_dir->filePath(setup.startsWith(u"file") ? "s1/tovanel/Tovanel.Ini"
                                           : setup.startsWith(u"folder") ? "s1/tovanel" : "s1");
    if (setup.endsWith(u"nobody"))
        QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
    else if (setup != u"none")
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), setup.section(' ', 1).toUInt(nullptr, 8)), 0);

    // A faulty file is still reported as the one found, with its source and path; it is not passed
    // over as if it were absent.
    const SettingsLocation where = findSettings();
    QCOMPARE(where.source, SettingsSource::SiteWide);
    QCOMPARE(where.path, path);
    if (fault.isNull()) {
        QVERIFY(!where.fault);
        QCOMPARE(LoadSettings(Reader::Watcher, readSettings(where)).File, QByteArray("/usr/bin/room"));
        // Without a fault there is nothing to dereference, so the checks below must not be
        // reached.
        return;
    }
    QVERIFY(where.fault);
    // The fault names the very file or folder that others can change, not always the settings file
    // below it.
    QCOMPARE(QFile::decodeName(where.fault->path), m_dir->filePath(fault));
    QVERIFY_THROWS_EXCEPTION(UntrustedSettingsError, readSettings(where));
}

QTEST_GUILESS_MAIN(TestSiteSettings)
#include "tst_site_settings.moc"

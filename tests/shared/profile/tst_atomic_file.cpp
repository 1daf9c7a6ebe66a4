// The settings file on disk: a save replaces it in one step or not at all,
// cleans up after interrupted saves, keeps the file's mode, follows links to
// their target, and creates what is new private to its user. Over real files
// in a temporary directory.

#include "profile_file.h"
#include "settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovanel;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The names of everything in `dir`, to show that no temporary file is left.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestAtomicFile : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_dir.emplace(); // fresh for each test: some look at the whole directory
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath("Tovanel.Ini");
    }

    void failedWriteLeavesFileWhole();
    void saveRemovesLeftoverTemporaries();
    void writeKeepsModeAndFollowsLinks();
    void newFileAndDirectoryArePrivate();

private:
    std::optional<QTemporaryDir> m_dir;
    QString m_path;
};

// A write that fails half way (here the file size limit, as a full disk
// would) leaves the old file byte for byte and no temporary file behind.
void TestAtomicFile::failedWriteLeavesFileWhole()
{
    const QByteArray before = "[Options]\r\nFile=" + QByteArray(4000, 'x') + "\r\n";
    put(m_path, before);

    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = profile::writeString(m_path, "Options", "File", QByteArray(4000, 'y'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!written);
    QCOMPARE(contents(m_path), before);
    QCOMPARE(entries(m_dir->path()), QStringList{"Tovanel.Ini"});

    // A file that cannot be read is not replaced by one holding one key.
    QFile::remove(m_path);
    QVERIFY(QDir(m_dir->path()).mkdir("Tovanel.Ini"));
    QVERIFY(!profile::writeString(m_path, "Options", "File", "x"));
    QVERIFY(QFileInfo(m_path).isDir());
    QVERIFY(QDir(m_dir->path()).rmdir("Tovanel.Ini"));

    // Nor is a FIFO in its place, and reading one neither blocks nor counts.
    QCOMPARE(::mkfifo(QFile::encodeName(m_path).constData(), 0600), 0);
    QCOMPARE(SettingsFile(m_path).ReadText("Options", "File", "dflt"), QByteArray("dflt"));
    QVERIFY(!profile::writeString(m_path, "Options", "File", "x"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

// Interrupted saves leave whole copies of the settings behind; the next save
// removes those of its own naming and nothing else.
void TestAtomicFile::saveRemovesLeftoverTemporaries()
{
    put(m_path, "[Options]\r\nFile=x\r\n");
    const QStringList leftovers{".Tovanel.Ini.save-a1B2c3", ".Tovanel.Ini.save-ZZZZZZ"};
    // Near misses, the user's own backup, and files of other kinds stay.
    QStringList kept{".Tovanel.Ini.save-a1B2c", ".Tovanel.Ini.save-a1B2c3d", ".Tovanel.Ini.save-a1-2c3",
                     "Tovanel.Ini.save-a1B2c3", ".Other.Ini.save-a1B2c3", ".Tovanel.Ini.backup",
                     ".Tovanel.Ini.a1B2c3", ".Tovanel.Ini.save-Dir000", ".Tovanel.Ini.save-Link00", "target"};
    for (const QString &name : leftovers + kept) {
        if (name == u".Tovanel.Ini.save-Dir000")
            QVERIFY(QDir(m_dir->path()).mkdir(name));
        else if (name == u".Tovanel.Ini.save-Link00")
            QVERIFY(QFile::link(m_dir->filePath("target"), m_dir->filePath(name)));
        else
            put(m_dir->filePath(name), "[Options]\r\nFile=secret\r\n");
    }
    if (::geteuid() == 0) {
        // Another user's file is not ours to remove.
        put(m_dir->filePath(".Tovanel.Ini.save-nobody"), "x");
        QCOMPARE(::chown(QFile::encodeName(m_dir->filePath(".Tovanel.Ini.save-nobody")).constData(), 65534, 65534), 0);
        kept << ".Tovanel.Ini.save-nobody";
    }

    // A write that changes nothing cleans up as well.
    SettingsFile(m_path).WriteText("Options", "File", "x");
    kept << "Tovanel.Ini";
    kept.sort();
    QCOMPARE(entries(m_dir->path()), kept);
}

void TestAtomicFile::writeKeepsModeAndFollowsLinks()
{
    put(m_path, "[Options]\r\nFile=a\r\n");
    QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(profile::writeString(m_path, "Options", "File", "b"));
    QCOMPARE(modeOf(m_path), mode_t(0640));
    if (::geteuid() != 0) {
        // A read-only file stays as it is (root may write it anyway).
        QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner));
        QVERIFY(!profile::writeString(m_path, "Options", "File", "c"));
        QCOMPARE(contents(m_path), QByteArray("[Options]\r\nFile=b\r\n"));
        QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner));
    }

    // Through a relative link and a link to that link: the target changes,
    // the links stay links.
    QVERIFY(QDir(m_dir->path()).mkdir("real"));
    const QString target = m_dir->filePath("real/settings.ini");
    put(target, "[Options]\r\nFile=a\r\n");
    const QString link = m_dir->filePath("link.ini");
    const QString linkToLink = m_dir->filePath("Tovanel-link.Ini");
    QVERIFY(QFile::link("real/settings.ini", link));
    QVERIFY(QFile::link("link.ini", linkToLink));
    QVERIFY(profile::writeString(linkToLink, "Options", "File", "c"));
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo(linkToLink).isSymLink());
    QCOMPARE(contents(target), QByteArray("[Options]\r\nFile=c\r\n"));
    QCOMPARE(entries(m_dir->filePath("real")), QStringList{"settings.ini"});

    // A link to a file that does not exist yet creates that file.
    const QString dangling = m_dir->filePath("dangling.ini");
    QVERIFY(QFile::link("real/created.ini", dangling));
    QVERIFY(profile::writeString(dangling, "Options", "File", "d"));
    QVERIFY(QFileInfo(dangling).isSymLink());
    QCOMPARE(contents(m_dir->filePath("real/created.ini")), QByteArray("[Options]\r\nFile=d\r\n"));
}

void TestAtomicFile::newFileAndDirectoryArePrivate()
{
    const mode_t oldMask = ::umask(0);
    const QString path = m_dir->filePath("a/b/Tovanel.Ini");
    const bool written = profile::writeString(path, "Options", "File", "x");
    ::umask(oldMask);
    QVERIFY(written);
    QCOMPARE(modeOf(m_dir->filePath("a")), mode_t(0700));
    QCOMPARE(modeOf(m_dir->filePath("a/b")), mode_t(0700));
    QCOMPARE(modeOf(path), mode_t(0600));

    // A refused value creates nothing.
    QVERIFY(!profile::writeString(m_dir->filePath("c/Tovanel.Ini"), "Options", "File", "x\ny"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("c")));
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomic_file.moc"

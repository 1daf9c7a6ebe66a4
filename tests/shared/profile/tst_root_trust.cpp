// Run as root, the settings are read only from a file that root owns, in
// folders that root owns and no one else may write, all the way from "/":
// the walk over real folders owned by another user, and a real swap race run
// by a process of another user.

#include "root_trust.h"
#include "settings_file.h"
#include "settings_load.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovanel;

namespace {

constexpr uid_t Nobody = 65534;

void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The child's loop: swaps `a` and `b` until `seconds` have passed, as the
// user `uid`. Never returns.
[[noreturn]] void swapLoop(const QByteArray &a, const QByteArray &b, uid_t uid, int seconds)
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
        ::_exit(3);
    ::alarm(unsigned(seconds) + 5); // a parent that dies early never leaves it running
    QElapsedTimer timer;
    timer.start();
    long swaps = 0;
    while (timer.elapsed() < seconds * 1000LL) {
        if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
            ++swaps;
        else if (errno == EPERM || errno == EACCES)
            ::_exit(4);
    }
    ::_exit(swaps > 0 ? 0 : 5);
}

} // namespace

class TestRootTrust : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }

    void rootRefusesWhatOthersCanPlant_data();
    void rootRefusesWhatOthersCanPlant();
    void walkRefusesWhatOthersCanChange_data();
    void walkRefusesWhatOthersCanChange();
    void swapRaceNeverReadsAnotherUsersFile();

private:
    std::optional<QTemporaryDir> m_dir;
};

// Run as root: the settings file, its folder, a link on the way, and the
// folder a link leads to must be root's and writable by no one else. Each
// case builds <tmp>/tovanel/Tovanel.Ini (root's, 0600 in a 0700 folder) and
// then spoils one thing; `fault` is the path refused, relative to <tmp>.
void TestRootTrust::rootRefusesWhatOthersCanPlant_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("foreignOwner");

    QTest::newRow("all root's") << "none" << QString() << false;
    QTest::newRow("root's link to root's file") << "root link" << QString() << false;
    QTest::newRow("no file yet") << "no file" << QString() << false;
    QTest::newRow("no folder yet") << "no folder" << QString() << false;
    QTest::newRow("file of another user") << "file nobody" << "tovanel/Tovanel.Ini" << true;
    QTest::newRow("file writable by group") << "file 0620" << "tovanel/Tovanel.Ini" << false;
    QTest::newRow("file writable by others") << "file 0606" << "tovanel/Tovanel.Ini" << false;
    QTest::newRow("folder 0777") << "folder 0777" << "tovanel" << false;
    QTest::newRow("folder 1777, no file yet") << "folder 1777 no file" << "tovanel" << false;
    QTest::newRow("folder of another user") << "folder nobody" << "tovanel" << true;
    QTest::newRow("link of another user") << "nobody link" << "tovanel/Tovanel.Ini" << true;
    QTest::newRow("link into a folder others may write") << "link to open folder" << "open" << false;
    QTest::newRow("folder through another user's link") << "nobody folder link" << "tovanel" << true;
}

void TestRootTrust::rootRefusesWhatOthersCanPlant()
{
    if (::geteuid() != 0)
        QSKIP("only root refuses other users' files");
    QFETCH(QString, setup);
    QFETCH(QString, fault);
    QFETCH(bool, foreignOwner);

    const QString dir = m_dir->filePath("tovanel");
    const QString path = dir + "/Tovanel.Ini";
    const QByteArray original = "[Options]\r\nFile=/usr/bin/true\r\n";
    auto native = [](const QString &p) { return QFile::encodeName(p); };
    QVERIFY(QDir().mkpath(dir));
    QCOMPARE(::chmod(native(dir).constData(), 0700), 0);
    put(path, original);
    QCOMPARE(::chmod(native(path).constData(), 0600), 0);
    constexpr uid_t nobody = 65534;

    if (setup == u"root link" || setup == u"nobody link" || setup == u"link to open folder") {
        const QString elsewhere = m_dir->filePath(setup == u"link to open folder" ? "open" : "elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QCOMPARE(::chmod(native(elsewhere).constData(), setup == u"link to open folder" ? 0777 : 0700), 0);
        QVERIFY(QFile::rename(path, elsewhere + "/Tovanel.Ini"));
        QVERIFY(QFile::link(elsewhere + "/Tovanel.Ini", path));
        if (setup == u"nobody link")
            QCOMPARE(::lchown(native(path).constData(), nobody, nobody), 0);
    } else if (setup == u"no file") {
        QVERIFY(QFile::remove(path));
    } else if (setup == u"no folder") {
        QVERIFY(QDir(dir).removeRecursively());
    } else if (setup == u"file nobody") {
        QCOMPARE(::chown(native(path).constData(), nobody, nobody), 0);
    } else if (setup.startsWith(u"file 0")) {
        QCOMPARE(::chmod(native(path).constData(), setup.mid(5).toUInt(nullptr, 8)), 0);
    } else if (setup == u"folder 0777") {
        QCOMPARE(::chmod(native(dir).constData(), 0777), 0);
    } else if (setup == u"folder 1777 no file") {
        QVERIFY(QFile::remove(path));
        QCOMPARE(::chmod(native(dir).constData(), 01777), 0);
    } else if (setup == u"folder nobody") {
        QCOMPARE(::chown(native(dir).constData(), nobody, nobody), 0);
    } else if (setup == u"nobody folder link") {
        // <tmp>/tovanel is another user's link to root's own folder.
        const QString real = m_dir->filePath("real");
        QVERIFY(QFile::rename(dir, real));
        QVERIFY(QFile::link(real, dir));
        QCOMPARE(::lchown(native(dir).constData(), nobody, nobody), 0);
    }
    const QByteArray before = contents(path);

    const std::optional<profile::Untrusted> found = profile::untrustedForRoot(path);
    if (fault.isNull()) {
        QVERIFY2(!found, found ? found->path.constData() : "");
        CheckSettingsTrusted(path);
        SettingsFile(path).WriteText("Options", "File", "/usr/bin/false");
        QCOMPARE(SettingsFile(path).ReadText("Options", "File", ""), QByteArray("/usr/bin/false"));
        return;
    }
    QVERIFY(found);
    QCOMPARE(QFile::decodeName(found->path), m_dir->filePath(fault));
    QCOMPARE(found->reason == profile::Untrusted::ForeignOwner, foreignOwner);
    try {
        CheckSettingsTrusted(path);
        QFAIL("no error for an untrusted settings file");
    } catch (const UntrustedSettingsError &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(m_dir->filePath(fault)), error.what());
    }
    // Nor is it written.
    QVERIFY_THROWS_EXCEPTION(SettingsWriteError, SettingsFile(path).WriteText("Options", "File", "/usr/bin/false"));
    QCOMPARE(contents(path), before);
}

// Each case builds <tmp>/a/b/xdg/tovanel/Tovanel.Ini, all root's (folders
// 0755 below the test's own 0700 folder, the file 0600), then spoils one
// thing; `fault` is the path refused, relative to <tmp>, and `reason` why
// (ForeignOwner, WritableByOthers or LinkLoop), or empty when root may read it.
void TestRootTrust::walkRefusesWhatOthersCanChange_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");

    QTest::newRow("all root's") << "none" << QString() << QString();
    for (const char *level : {"a", "a/b/xdg", "a/b/xdg/tovanel"}) {
        QTest::addRow("%s of another user", level) << QStringLiteral("owner %1").arg(level) << level << "ForeignOwner";
        QTest::addRow("%s writable by group", level) << QStringLiteral("0775 %1").arg(level) << level << "WritableByOthers";
        QTest::addRow("%s writable by others", level) << QStringLiteral("0757 %1").arg(level) << level << "WritableByOthers";
    }
    QTest::newRow("file of another user") << "owner file" << "a/b/xdg/tovanel/Tovanel.Ini" << "ForeignOwner";
    QTest::newRow("file writable by group") << "0620 file" << "a/b/xdg/tovanel/Tovanel.Ini" << "WritableByOthers";
    // No one else can rename root's entries in a sticky folder: /tmp on the
    // way is safe, but not as the folder that holds the file.
    QTest::newRow("sticky folder on the way") << "1777 a" << QString() << QString();
    QTest::newRow("sticky folder holds the file") << "1777 a/b/xdg/tovanel" << "a/b/xdg/tovanel" << "WritableByOthers";
    QTest::newRow("root's link on the way") << "root link" << QString() << QString();
    QTest::newRow("another user's link on the way") << "nobody link" << "a/b/xdg" << "ForeignOwner";
    QTest::newRow("link into a folder others may write") << "link to open folder" << "open" << "WritableByOthers";
    QTest::newRow("links in a loop") << "loop" << "a/b/xdg" << "LinkLoop";
    QTest::newRow("link through the folder's parent") << "dotdot link" << QString() << QString();
    QTest::newRow("no folder yet") << "no folder" << QString() << QString();
}

void TestRootTrust::walkRefusesWhatOthersCanChange()
{
    if (::geteuid() != 0)
        QSKIP("only root refuses other users' files and folders");
    QFETCH(QString, setup);
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    const QString xdg = m_dir->filePath("a/b/xdg");
    const QString path = xdg + "/tovanel/Tovanel.Ini";
    const QByteArray original = "[Options]\r\nFile=/usr/bin/true\r\n";
    QVERIFY(QDir().mkpath(xdg + "/tovanel"));
    for (const char *level : {"a", "a/b", "a/b/xdg", "a/b/xdg/tovanel"})
        QCOMPARE(::chmod(native(m_dir->filePath(level)).constData(), 0755), 0);
    put(path, original);
    QCOMPARE(::chmod(native(path).constData(), 0600), 0);

    const QString what = setup.section(' ', 1);
    const QString target = what == u"file" ? path : m_dir->filePath(what);
    auto moveAside = [&](const QString &to) {
        QVERIFY(QFile::rename(xdg, to));
    };
    if (setup.startsWith(u"owner ")) {
        QCOMPARE(::chown(native(target).constData(), Nobody, Nobody), 0);
    } else if (setup.at(0).isDigit()) {
        QCOMPARE(::chmod(native(target).constData(), setup.section(' ', 0, 0).toUInt(nullptr, 8)), 0);
    } else if (setup == u"root link" || setup == u"nobody link") {
        // a/b/xdg is a link to a folder of root's elsewhere.
        moveAside(m_dir->filePath("real"));
        QVERIFY(QFile::link(m_dir->filePath("real"), xdg));
        if (setup == u"nobody link")
            QCOMPARE(::lchown(native(xdg).constData(), Nobody, Nobody), 0);
    } else if (setup == u"link to open folder") {
        QVERIFY(QDir().mkdir(m_dir->filePath("open")));
        QCOMPARE(::chmod(native(m_dir->filePath("open")).constData(), 0777), 0);
        moveAside(m_dir->filePath("open/real"));
        QVERIFY(QFile::link("../../open/real", xdg));
    } else if (setup == u"loop") {
        QVERIFY(QDir(xdg).removeRecursively());
        QVERIFY(QFile::link("xdg2", xdg));
        QVERIFY(QFile::link("xdg", m_dir->filePath("a/b/xdg2")));
    } else if (setup == u"dotdot link") {
        // a/b/xdg -> ../b/real: ".." from a/b goes to a, as the kernel does.
        moveAside(m_dir->filePath("a/b/real"));
        QVERIFY(QFile::link("../b/real", xdg));
    } else if (setup == u"no folder") {
        QVERIFY(QDir(xdg).removeRecursively());
    }

    const std::optional<profile::Untrusted> found = profile::untrustedForRoot(path);
    const profile::FileContent read = profile::readFileContent(path);
    if (fault.isNull()) {
        QVERIFY2(!found, found ? found->path.constData() : "");
        QVERIFY(!read.fault);
        if (setup == u"no folder") {
            QVERIFY(!read.bytes);
            QCOMPARE(read.error, ENOENT);
            QCOMPARE(LoadSettings(Reader::Watcher, SettingsFile(path)).File, QByteArray());
        } else {
            QCOMPARE(read.bytes.value_or("<none>"), original);
            QCOMPARE(LoadSettings(Reader::Watcher, SettingsFile(path)).File, QByteArray("/usr/bin/true"));
        }
        return;
    }
    QVERIFY(found);
    QCOMPARE(QFile::decodeName(found->path), m_dir->filePath(fault));
    const char *reasons[] = {"ForeignOwner", "WritableByOthers", "LinkLoop"};
    QCOMPARE(QString::fromLatin1(reasons[found->reason]), reason);
    // The read refuses it by the same walk, and gives nothing of it.
    QVERIFY(read.fault);
    QCOMPARE(read.fault->path, found->path);
    QVERIFY(!read.bytes);
    try {
        LoadSettings(Reader::Watcher, SettingsFile(path));
        QFAIL("no error for an untrusted settings file");
    } catch (const UntrustedSettingsError &error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.contains(m_dir->filePath(fault)), error.what());
        QCOMPARE(message.contains(u"リンクがループ"), reason == u"LinkLoop");
    }
}

// Another user owns the folder above root's "tovanel" folder and swaps it,
// again and again, with a "tovanel" folder of their own. Each load either
// refuses the settings or gives root's own command line, never theirs.
void TestRootTrust::swapRaceNeverReadsAnotherUsersFile()
{
    if (::geteuid() != 0)
        QSKIP("the race needs root: a process of another user swaps root's folder");
    // The other user must reach their folder: one under the temporary folder,
    // not inside the test's own private one.
    QByteArray base = native(QDir::tempPath() + "/tovanel-race-XXXXXX");
    QVERIFY(::mkdtemp(base.data()));
    const QString config = QFile::decodeName(base);
    auto cleanup = qScopeGuard([&] { QDir(config).removeRecursively(); });
    const QString own = config + "/tovanel";
    const QString theirs = config + "/theirs";
    QVERIFY(QDir().mkdir(own));
    QVERIFY(QDir().mkdir(theirs));
    QCOMPARE(::chmod(native(own).constData(), 0700), 0);
    put(own + "/Tovanel.Ini", "[Options]\r\nFile=/usr/bin/true\r\n");
    QCOMPARE(::chmod(native(own + "/Tovanel.Ini").constData(), 0600), 0);
    put(theirs + "/Tovanel.Ini", "[Options]\r\nFile=/tmp/theirs\r\n");
    QCOMPARE(::chown(native(theirs + "/Tovanel.Ini").constData(), Nobody, Nobody), 0);
    QCOMPARE(::chown(native(theirs).constData(), Nobody, Nobody), 0);
    QCOMPARE(::chmod(native(config).constData(), 0755), 0);
    QCOMPARE(::chown(native(config).constData(), Nobody, Nobody), 0);

    constexpr int Seconds = 3;
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0)
        swapLoop(native(own), native(theirs), Nobody, Seconds);
    auto reap = qScopeGuard([child] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });

    const QString path = own + "/Tovanel.Ini";
    long loads = 0, refused = 0, theirsRead = 0, written = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < Seconds * 1000LL) {
        ++loads;
        try {
            // The watcher's own order: the check, then the load.
            CheckSettingsTrusted(path);
            const Settings s = LoadSettings(Reader::Watcher, SettingsFile(path));
            if (s.File == "/tmp/theirs")
                ++theirsRead;
        } catch (const UntrustedSettingsError &) {
            ++refused;
        }
        // Now and then a save, as the editor's: never into either folder.
        if (loads % 64 == 0) {
            try {
                SettingsFile(path).WriteText("Options", "File", "/usr/bin/false");
                ++written;
            } catch (const SettingsWriteError &) {
            }
        }
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    reap.dismiss();
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
             qPrintable(QStringLiteral("the swapping process failed: status %1").arg(status)));
    qInfo("%ld loads, %ld refused, %ld gave the other user's command line", loads, refused, theirsRead);
    QCOMPARE(theirsRead, 0L);
    QCOMPARE(written, 0L);
    for (const QString &folder : {own, theirs}) {
        QFile file(folder + "/Tovanel.Ini");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("/usr/bin/false"));
    }
    // Their folder is above root's: every load is refused.
    QCOMPARE(refused, loads);
}

QTEST_GUILESS_MAIN(TestRootTrust)
#include "tst_root_trust.moc"

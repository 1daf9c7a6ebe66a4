// The file-existence test over real files, a directory, a dotfile, links and
// wildcards, relative to the working directory.

#include "cp932.h"
#include "linux_services.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestFileExists : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void names_data();
    void names();

private:
    // Removed with its content when the test object is destroyed, which is after cleanupTestCase()
    // has left the directory.
    QTemporaryDir m_dir;
    QString m_previous;
};

void TestFileExists::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QDir dir(m_dir.path());
    for (const QString &name : {QStringLiteral("file.txt"), QStringLiteral(".hidden"), QStringLiteral("noext"),
                                QStringLiteral("sub/inner.dat"), QStringLiteral("日本語.txt")}) {
        // Makes the parent directory first, because opening a file for writing doesn't create it:
        // sub/inner.dat needs sub.
        QVERIFY(dir.mkpath(QFileInfo(dir.filePath(name)).path()));
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A directory that the pattern *.txt matches as well, so a name that fits is not enough to
    // count as a file.
    QVERIFY(dir.mkpath(QStringLiteral("dir.txt")));
    // Link targets are stored as given and resolved from the link's own directory, so these
    // relative ones stay inside the temporary tree. Nothing named gone is created, which leaves
    // the third link dangling.
    QVERIFY(QFile::link(QStringLiteral("file.txt"), dir.filePath(QStringLiteral("link"))));
    QVERIFY(QFile::link(QStringLiteral("sub"), dir.filePath(QStringLiteral("dirlink"))));
    QVERIFY(QFile::link(QStringLiteral("gone"), dir.filePath(QStringLiteral("dangling"))));
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    // The rows use relative names, so the tests run inside the tree; the old directory is kept for
    // cleanupTestCase() to return to.
    m_previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void TestFileExists::cleanupTestCase()
{
    QDir::setCurrent(m_previous);
}

void TestFileExists::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::newRow("regular file, relative") << "file.txt" << true;
    // names() puts the temporary directory's path in place of the @.
    QTest::newRow("regular file, absolute") << "@/file.txt" << true;
    QTest::newRow("in a subdirectory") << "sub/inner.dat" << true;
    QTest::newRow("Japanese name") << "日本語.txt" << true;
    QTest::newRow("missing") << "missing.txt" << false;
    QTest::newRow("case matters") << "FILE.TXT" << false;
    QTest::newRow("directory") << "sub" << false;
    QTest::newRow("directory with a file's name") << "dir.txt" << false;
    QTest::newRow("dotfile") << ".hidden" << false;
    QTest::newRow("link to a file") << "link" << true;
    QTest::newRow("link to a directory") << "dirlink" << false;
    QTest::newRow("dangling link") << "dangling" << false;
    QTest::newRow("fifo") << "fifo" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("trailing slash") << "sub/" << false;
    QTest::newRow("star") << "*.txt" << true;
    QTest::newRow("star over directories only") << "*.dat" << false;
    // The only .dat file lies in sub, so this row succeeds where the plain *.dat above finds
    // nothing: a pattern searches just the directory it names.
    QTest::newRow("star in a subdirectory") << "sub/*.dat" << true;
    QTest::newRow("question marks") << "f?le.t?t" << true;
    // Here ? would have to stand for a character between the x and the last t, and file.txt has
    // none there.
    QTest::newRow("question mark needs a character") << "file.tx?t" << false;
    QTest::newRow("star never finds a dotfile") << "*idden" << false;
    QTest::newRow("dot-star finds no dotfile") << ".hid*" << false;
    QTest::newRow("star matches only a directory") << "su*" << false;
    QTest::newRow("star-dot-star") << "*.*" << true;
    // The file is called noext, without a dot, and still has to match: a final .* also accepts a
    // name with no extension.
    QTest::newRow("dot-star matches no extension") << "noext.*" << true;
    // sub/inner.dat would fit if s* were expanded, so a false here shows that directory parts are
    // taken literally.
    QTest::newRow("wildcards only in the last component") << "s*/inner.dat" << false;
}

void TestFileExists::names()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);
    name.replace(QLatin1String("@"), m_dir.path());
    // FileExists() takes its name as CP932 bytes, so the Japanese row also covers the way back
    // from those bytes to the name on disk.
    const std::optional<QByteArray> bytes = tovanel::cp932::encode(name);
    QVERIFY(bytes);
    tovanel::LinuxSystemServices services;
    QCOMPARE(services.FileExists(*bytes), exists);
}

QTEST_GUILESS_MAIN(TestFileExists)
#include "tst_file_exists.moc"

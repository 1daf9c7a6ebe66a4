// The install from the source tree: `cmake --install` with another prefix,
// into a temporary DESTDIR. Every path an installed file names of Tovanel's
// own must be where that install put it (the unit's ExecStop, the desktop
// entries' Exec, the man pages), and the install manifest, which the guide
// has removed with `xargs rm`, lists every file installed.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Prefix = QStringLiteral("/opt/tovanel-test");

// A file's text: gzipped files decompressed, man pages with groff's escapes
// of "-" and of hyphenation taken out.
QString textOf(const QString &path)
{
    QByteArray bytes;
    if (path.endsWith(QLatin1String(".gz"))) {
        QProcess gzip;
        gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
        if (!gzip.waitForFinished(30000) || gzip.exitCode() != 0)
            return QStringLiteral("(gzip -dc failed)");
        bytes = gzip.readAllStandardOutput();
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("(unreadable)");
        bytes = file.readAll();
    }
    if (bytes.contains('\0'))
        return QString(); // a program or an image
    QString text = QString::fromUtf8(bytes);
    if (path.contains(QLatin1String("/man/")))
        text.replace(QLatin1String("\\-"), QLatin1String("-")).remove(QLatin1String("\\%"));
    return text;
}

} // namespace

class TestSourceInstall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void namesOnlyInstalledPaths();
    void manifestListsEveryFile();

private:
    QTemporaryDir m_destdir;
    QString m_manifest;
};

void TestSourceInstall::initTestCase()
{
    QVERIFY(m_destdir.isValid());
    // The component named, so that the manifest of a real install
    // (install_manifest.txt, which the guide removes by) stays as it is.
    m_manifest = QStringLiteral(TOVANEL_BUILD_DIR "/install_manifest_Unspecified.txt");
    QFile::remove(m_manifest);
    QProcess install;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), m_destdir.path());
    install.setProcessEnvironment(env);
    install.start(QStringLiteral(TOVANEL_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(TOVANEL_BUILD_DIR), QStringLiteral("--prefix"), Prefix,
                   QStringLiteral("--component"), QStringLiteral("Unspecified")});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAllStandardError().constData());
}

void TestSourceInstall::namesOnlyInstalledPaths()
{
    // An absolute path, not the tail of ~/…, $VAR/… or a URL.
    const QRegularExpression pathPattern(QStringLiteral("(?<![\\w~.$:/\\\\-])/[\\w][\\w.@%+/-]*"));
    const QString root = m_destdir.path();
    QSet<QString> named;
    QStringList faults;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        const QString installed = file.mid(root.size());
        const QString text = textOf(file);
        if (text.contains(QLatin1String("@TOVANEL_")))
            faults << installed + QStringLiteral(": a path left unfilled");
        for (auto match = pathPattern.globalMatch(text); match.hasNext();) {
            QString path = match.next().captured();
            while (path.endsWith(u'.'))
                path.chop(1);
            // Only Tovanel's own files: the system's (/etc/polkit-1, /dev,
            // /sys, /run/lock) are where they are.
            if (!path.contains(QLatin1String("tovanel")) && !path.contains(QLatin1String("tovconf")))
                continue;
            named << path;
            if (!path.startsWith(Prefix + u'/'))
                faults << QStringLiteral("%1 names %2, outside the install's prefix").arg(installed, path);
            else if (!QFileInfo::exists(root + path))
                faults << QStringLiteral("%1 names %2, which was not installed").arg(installed, path);
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));

    // What the programs are started by: the unit at shutdown, the desktop
    // entries at login and from the menu.
    for (const QString &program : {QStringLiteral("tovanel-wake"), QStringLiteral("tovanel"), QStringLiteral("tovconf")})
        QVERIFY2(QFileInfo(root + Prefix + QStringLiteral("/bin/") + program).isExecutable(), qPrintable(program));
    auto lineOf = [&](const QString &file, const QString &key) {
        const QStringList lines = textOf(root + Prefix + file).split(u'\n');
        for (const QString &line : lines) {
            if (line.startsWith(key))
                return line.mid(key.size());
        }
        return QString();
    };
    QCOMPARE(lineOf(QStringLiteral("/lib/systemd/system/tovanel-wake@.service"), QStringLiteral("ExecStop=")),
             Prefix + QStringLiteral("/bin/tovanel-wake --user %i arm"));
    QCOMPARE(lineOf(QStringLiteral("/share/applications/tovanel.desktop"), QStringLiteral("Exec=")),
             Prefix + QStringLiteral("/bin/tovanel"));
    QCOMPARE(lineOf(QStringLiteral("/share/applications/tovconf.desktop"), QStringLiteral("Exec=")),
             Prefix + QStringLiteral("/bin/tovconf"));
    // The man pages name the unit, the autostart entry and the polkit example.
    for (const QString &path : {QStringLiteral("/lib/systemd/system/tovanel-wake@.service"),
                                QStringLiteral("/share/applications/tovanel.desktop"),
                                QStringLiteral("/share/doc/tovanel/examples/50-tovanel-poweroff.rules")})
        QVERIFY2(named.contains(Prefix + path), qPrintable(path));
}

void TestSourceInstall::manifestListsEveryFile()
{
    QFile manifest(m_manifest);
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    QSet<QString> listed;
    for (const QByteArray &line : manifest.readAll().split('\n')) {
        if (!line.isEmpty())
            listed << QString::fromUtf8(line);
    }
    QSet<QString> installed;
    const QString root = m_destdir.path();
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        installed << it.next().mid(root.size());
    QCOMPARE(listed, installed);
}

QTEST_GUILESS_MAIN(TestSourceInstall)
#include "tst_source_install.moc"

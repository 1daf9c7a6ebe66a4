// The built tovanel-check with site-wide defaults in XDG_CONFIG_DIRS: it
// reads the file the watcher would read and says which one and why.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    QByteArray text;
    QJsonObject json;
};

Run runCheck(const QString &configHome, const QString &configDirs)
{
    Run run;
    for (const bool json : {false, true}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), configDirs);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TOVANEL_CHECK_BINARY),
                      json ? QStringList{QStringLiteral("--json")} : QStringList{});
        if (!process.waitForFinished(60000))
            return {};
        run.exitCode = process.exitCode();
        if (json)
            run.json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        else
            run.text = process.readAllStandardOutput();
    }
    return run;
}

// The text at a path of keys in the JSON report.
QString field(const Run &run, std::initializer_list<const char *> keys)
{
    QJsonValue value = run.json;
    for (const char *key : keys)
        value = value.toObject().value(QLatin1StringView(key));
    return value.toString();
}

void put(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestCheckSites : public QObject {
    Q_OBJECT

private slots:
    void namesTheFileReadAndWhy();
};

// None, then a site file (the second folder of XDG_CONFIG_DIRS), then the
// user's own: each run reads that file's command line and port table.
void TestCheckSites::namesTheFileReadAndWhy()
{
    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    const QString user = home + "/tovanel/Tovanel.Ini";
    const QString site = dir.filePath("site2/tovanel/Tovanel.Ini");
    const QString dirs = dir.filePath("site1") + ':' + dir.filePath("site2");

    Run run = runCheck(home, dirs);
    QVERIFY2(run.text.contains("\nfile.source: none (no settings file of the user's own at " + QFile::encodeName(user)),
             run.text.constData());
    QCOMPARE(field(run, {"file", "source"}), QStringLiteral("none"));
    QCOMPARE(field(run, {"file", "path"}), user);

    put(site, "[Options]\r\nFile=/bin/room-dialer\r\nComPort=COM7\r\n[Ports]\r\nCOM7=/dev/tovanel-room-port\r\n");
    run = runCheck(home, dirs);
    QVERIFY2(run.text.startsWith("file: " + QFile::encodeName(site) + "\n"), run.text.constData());
    QVERIFY2(run.text.contains("\nfile.source: site-wide (the user has no settings file of their own at "
                               + QFile::encodeName(user) + ")\n"),
             run.text.constData());
    QCOMPARE(field(run, {"file", "source"}), QStringLiteral("site-wide"));
    QCOMPARE(field(run, {"file", "path"}), site);
    QCOMPARE(field(run, {"file", "user_path"}), user);
    QCOMPARE(field(run, {"settings", "File", "value"}), QStringLiteral("/bin/room-dialer"));
    QCOMPARE(field(run, {"port", "device"}), QStringLiteral("/dev/tovanel-room-port"));
    // The skip file is the user's own, beside their settings path.
    QCOMPARE(field(run, {"decision", "skip_file"}), home + "/tovanel/skip");

    // The user's own file wins whole; the site's table still names the device.
    put(user, "[Options]\r\nFile=/bin/own-dialer\r\nComPort=COM7\r\n");
    run = runCheck(home, dirs);
    QVERIFY2(run.text.contains("\nfile.source: user (the user's own settings file)\n"), run.text.constData());
    QCOMPARE(field(run, {"file", "source"}), QStringLiteral("user"));
    QCOMPARE(field(run, {"file", "path"}), user);
    QCOMPARE(field(run, {"settings", "File", "value"}), QStringLiteral("/bin/own-dialer"));
    QCOMPARE(field(run, {"port", "device"}), QStringLiteral("/dev/tovanel-room-port"));
}

QTEST_GUILESS_MAIN(TestCheckSites)
#include "tst_check_sites.moc"

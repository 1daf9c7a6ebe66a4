// The built tovanel-check with site-wide defaults in XDG_CONFIG_DIRS: it
// reads the file the watcher would read and says which one and why.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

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
    void rootRefusalIsTheOutcome_data();
    void rootRefusalIsTheOutcome();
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

// Run as root, the watcher refuses settings that another user could have
// planted and launches nothing: that is the outcome, whatever the settings
// say (a whole day's window here) and whether a skip file is there or not.
void TestCheckSites::rootRefusalIsTheOutcome_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("refused"); // the folder at fault, below the test's folder; empty: none
    QTest::addColumn<QString>("reason");

    QTest::newRow("all root's") << "trusted" << "" << "";
    QTest::newRow("XDG_CONFIG_HOME another user owns") << "foreign home" << "home" << "foreign owner";
    QTest::newRow("site-wide folder others may write") << "open site" << "site/tovanel" << "writable by others";
    // The user's own file has no [Ports], so the watcher takes the site's.
    QTest::newRow("the site-wide port table in a folder others may write")
        << "open site for ports" << "site/tovanel" << "writable by others";
}

void TestCheckSites::rootRefusalIsTheOutcome()
{
    if (::geteuid() != 0)
        QSKIP("only root refuses settings others can change");
    QFETCH(QString, layout);
    QFETCH(QString, refused);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    const QByteArray launching = "[Options]\r\nFile=/bin/true\r\nStartHour=0\r\nEndHour=23\r\nEndMinute=59\r\n";
    if (layout == QLatin1String("trusted") || layout == QLatin1String("foreign home")
        || layout == QLatin1String("open site for ports")) {
        put(home + "/tovanel/Tovanel.Ini", launching);
        put(home + "/tovanel/skip", "");
    }
    if (layout != QLatin1String("trusted"))
        put(dir.filePath("site/tovanel/Tovanel.Ini"), launching + "[Ports]\r\nCOM1=/dev/null\r\n");
    if (layout == QLatin1String("foreign home"))
        QCOMPARE(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
    if (layout.startsWith(QLatin1String("open site")))
        QCOMPARE(::chmod(QFile::encodeName(dir.filePath("site/tovanel")).constData(), 0777), 0);

    const Run run = runCheck(home, dir.filePath("site"));
    const QJsonValue refusal = run.json.value("decision").toObject().value("refusal");
    if (refused.isEmpty()) {
        QVERIFY2(!run.text.contains("\noutcome: refuse\n"), run.text.constData());
        QVERIFY(refusal.isNull());
        QCOMPARE(run.exitCode, 1); // the skip file
        return;
    }
    const QString atFault = dir.filePath(refused);
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.text.contains("\noutcome: refuse\nthen: nothing: run as root, the watcher refuses its settings, since "
                               + QFile::encodeName(atFault) + " is "),
             run.text.constData());
    QCOMPARE(field(run, {"decision", "outcome"}), QStringLiteral("refuse"));
    QCOMPARE(refusal.toObject().value("path").toString(), atFault);
    QCOMPARE(refusal.toObject().value("reason").toString(), reason);
}

QTEST_GUILESS_MAIN(TestCheckSites)
#include "tst_check_sites.moc"

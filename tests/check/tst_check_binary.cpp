// The built tovanel-check on real settings files and a pseudo-terminal held
// in each of the ways a communications program holds a port.

#include "pty_port.h"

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
    QByteArray out;
    QJsonObject json;
};

Run runCheck(const QString &configHome, const QStringList &args = {QStringLiteral("--json")})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TOVANEL_CHECK_BINARY), args);
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.json = QJsonDocument::fromJson(run.out).object();
    return run;
}

void writeSettings(const QString &configHome, const QByteArray &content)
{
    QDir().mkpath(configHome + QStringLiteral("/tovanel"));
    QFile file(configHome + QStringLiteral("/tovanel/Tovanel.Ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// A port_holder process holding the port until the test ends.
class Holder {
public:
    bool start(const QStringList &mode, const QString &device, const QString &readyFile)
    {
        m_process.start(QStringLiteral(TOVANEL_PORT_HOLDER),
                        mode + QStringList{QStringLiteral("--ready-file"), readyFile, device});
        return m_process.waitForStarted(10000);
    }
    qint64 pid() const { return m_process.processId(); }
    ~Holder()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

} // namespace

class TestCheckBinary : public QObject {
    Q_OBJECT

private slots:
    void missingSettingsFile();
    void portHeldEachWay_data();
    void portHeldEachWay();
    void unusablePort();
    void refusesOtherArguments();
};

void TestCheckBinary::missingSettingsFile()
{
    QTemporaryDir home;
    const Run run = runCheck(home.path(), {});
    QVERIFY(run.out.contains("file: " + home.path().toUtf8() + "/tovanel/Tovanel.Ini (missing)\n"));
    QVERIFY(run.out.contains("IdleMinutes: 20 (default)\n"));
    QVERIFY(run.out.contains("port.device: /dev/ttyS0\n"));
    // Nothing reads the file into being.
    QVERIFY(!QFile::exists(home.path() + QStringLiteral("/tovanel/Tovanel.Ini")));
    QVERIFY(run.exitCode == 0 || run.exitCode == 1);
}

void TestCheckBinary::portHeldEachWay_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("reasonPart");

    QTest::newRow("free") << QStringList() << "free" << "";
    QTest::newRow("flock") << QStringList{QStringLiteral("--flock")} << "in use" << "flock";
    QTest::newRow("uucp lock") << QStringList{QStringLiteral("--uucp")} << "in use" << "LCK..";
    QTest::newRow("open") << QStringList{QStringLiteral("--open")} << "in use" << "pid";
}

void TestCheckBinary::portHeldEachWay()
{
    QFETCH(QStringList, mode);
    QFETCH(QString, state);
    QFETCH(QString, reasonPart);

    testsupport::PtyPort port;
    QVERIFY2(port.isValid(), qPrintable(port.errorString()));
    QTemporaryDir home;
    // Through [Ports], with an equal start and end: the whole day is inside.
    writeSettings(home.path(), "[Options]\r\nComPort=COM7\r\nFile=/bin/true --secret=x\r\nStartHour=3\r\nEndHour=3\r\n"
                               "[Ports]\r\nCOM7=" + port.path().toLocal8Bit() + "\r\n");

    Holder holder;
    const QString ready = port.dirPath() + QStringLiteral("/ready");
    if (!mode.isEmpty()) {
        QVERIFY(holder.start(mode, port.path(), ready));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 30000);
    }

    const Run run = runCheck(home.path());
    const QJsonObject json = run.json[QStringLiteral("port")].toObject();
    QCOMPARE(json[QStringLiteral("name")].toString(), QStringLiteral("COM7"));
    QCOMPARE(json[QStringLiteral("device")].toString(), port.path());
    QCOMPARE(json[QStringLiteral("state")].toString(), state);
    QVERIFY2(json[QStringLiteral("reason")].toString().contains(reasonPart), qPrintable(json[QStringLiteral("reason")].toString()));
    if (mode == QStringList{QStringLiteral("--uucp")} || mode == QStringList{QStringLiteral("--open")})
        QVERIFY2(json[QStringLiteral("reason")].toString().contains(QString::number(holder.pid())),
                 qPrintable(json[QStringLiteral("reason")].toString()));

    const QJsonObject decision = run.json[QStringLiteral("decision")].toObject();
    QCOMPARE(decision[QStringLiteral("inside_window")].toBool(), true);
    QCOMPARE(decision[QStringLiteral("program")].toString(), QStringLiteral("/bin/true"));
}

void TestCheckBinary::unusablePort()
{
    QTemporaryDir home;
    writeSettings(home.path(), "[Options]\r\nComPort=" + home.path().toLocal8Bit() + "/no-such-tty\r\n");
    const QJsonObject port = runCheck(home.path()).json[QStringLiteral("port")].toObject();
    QCOMPARE(port[QStringLiteral("state")].toString(), QStringLiteral("unusable"));
    QVERIFY(!port[QStringLiteral("reason")].toString().isEmpty());

    writeSettings(home.path(), "[Options]\r\nComPort=modem\r\n");
    const QJsonObject named = runCheck(home.path()).json[QStringLiteral("port")].toObject();
    QCOMPARE(named[QStringLiteral("state")].toString(), QStringLiteral("unusable"));
    QCOMPARE(named[QStringLiteral("device")].toString(), QString());
}

void TestCheckBinary::refusesOtherArguments()
{
    QTemporaryDir home;
    QCOMPARE(runCheck(home.path(), {QStringLiteral("--json"), QStringLiteral("extra")}).exitCode, 2);
    QCOMPARE(runCheck(home.path(), {QStringLiteral("--launch")}).exitCode, 2);
}

QTEST_GUILESS_MAIN(TestCheckBinary)
#include "tst_check_binary.moc"

// tovanel-check --history against real journals: the real watcher writes to a
// real systemd-journald in a private namespace (a mount namespace whose /run
// is a temporary folder, tests/helpers/in_private_journal.sh, and a UTS
// namespace for a host name of its own), and a room's runs travel by
// systemd-journal-upload to a systemd-journal-remote of the test's own on
// 127.0.0.1. The namespaces need root, as in CI; without them, or without the
// package systemd-journal-remote, the tests skip and say why.

#include "wait_for.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int Deadline = 60000;

const QString Remote = QStringLiteral("/lib/systemd/systemd-journal-remote");
const QString Upload = QStringLiteral("/lib/systemd/systemd-journal-upload");

/// Settings of [Options] lines, every weekday enabled.
bool writeIni(const QString &path, const QString &options)
{
    QByteArray ini = "[Options]\r\n" + options.toUtf8() + "[Week]\r\n";
    for (const char *day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
        ini += QByteArray(day) + "=1\r\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size();
}

/// A PC of its own: a host name, a private journal and a watcher's home.
class PrivatePc {
public:
    explicit PrivatePc(const QString &hostName) : m_hostName(hostName)
    {
        QDir dir(m_dir.path());
        m_valid = m_dir.isValid() && dir.mkpath(QStringLiteral("run/systemd/journal"))
                  && dir.mkpath(QStringLiteral("config/tovanel")) && dir.mkpath(QStringLiteral("runtime"))
                  && QFile::setPermissions(path(QStringLiteral("runtime")),
                                           QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    bool isValid() const { return m_valid; }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString settingsPath() const { return path(QStringLiteral("config/tovanel/Tovanel.Ini")); }
    /// The journal files the PC's journald wrote.
    QString journalDir() const { return path(QStringLiteral("run/log/journal")); }

    bool writeSettings(const QString &options) const { return writeIni(settingsPath(), options); }

    /// Runs `script` by sh in the PC's namespace, with its journald running,
    /// and the watcher's environment; its exit code, 125 when the namespace
    /// or the journal could not be set up, -1 when it did not end in time.
    int run(const QString &script, const QStringList &arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        env.insert(QStringLiteral("WATCHER"), QStringLiteral(TOVANEL_WATCHER));
        env.insert(QStringLiteral("CHECK"), QStringLiteral(TOVANEL_CHECK_BINARY));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QProcess shell;
        shell.setProcessEnvironment(env);
        shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        shell.start(QStringLiteral("unshare"),
                    QStringList{QStringLiteral("--uts"), QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("hostname \"$0\" || exit 125; exec \"$@\""), m_hostName,
                                QStringLiteral(TOVANEL_IN_PRIVATE_JOURNAL), QStringLiteral("journald"),
                                path(QStringLiteral("run")), QStringLiteral("--"), QStringLiteral("sh"),
                                QStringLiteral("-c"), script, QStringLiteral("sh")}
                        + arguments);
        if (!shell.waitForFinished(Deadline)) {
            shell.kill();
            shell.waitForFinished();
            return -1;
        }
        // unshare itself refused: as good as no namespace.
        return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
    }

private:
    QString m_hostName;
    QTemporaryDir m_dir;
    bool m_valid = false;
};

/// Settings whose window began six hours ago at the latest: the watcher
/// closes on its second tick, whatever the time of day.
QString outsideTheWindow()
{
    const int start = (QTime::currentTime().hour() + 6) % 24;
    return QStringLiteral("File=/bin/true\r\nStartHour=%1\r\nStartMinute=0\r\nEndHour=%2\r\nEndMinute=0\r\n")
        .arg(start)
        .arg((start + 1) % 24);
}

/// A TCP socket on 127.0.0.1:`port` (0: any free port); the port it got and
/// whether `connect` reached a listener there; 0 when none.
quint16 loopback(quint16 port, bool connect)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    auto *generic = reinterpret_cast<sockaddr *>(&address);
    const bool ok = fd >= 0
                    && (connect ? ::connect(fd, generic, length) == 0
                                : ::bind(fd, generic, length) == 0 && ::getsockname(fd, generic, &length) == 0);
    if (fd >= 0)
        ::close(fd);
    return ok ? ntohs(address.sin_port) : 0;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// tovanel-check's output for `arguments`, or a null array when it failed.
QByteArray check(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(TOVANEL_CHECK_BINARY), arguments);
    if (!process.waitForFinished(Deadline) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

QStringList machinesOf(const QByteArray &json)
{
    QStringList machines;
    for (const QJsonValue &run : QJsonDocument::fromJson(json).array())
        machines << run.toObject().value(QStringLiteral("machine")).toString();
    machines.sort();
    return machines;
}

} // namespace

class TestCheckHistoryJournal : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void theMachinesOwnJournal();
    void aRoomThroughJournalRemote();
};

// What --history refuses, with exit code 2 and a line that says why; an
// empty folder is no error, only a room without runs.
void TestCheckHistoryJournal::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("output"); // stderr for an error, else the start of stdout

    QTest::newRow("missing folder") << QStringList{QStringLiteral("--history"), QStringLiteral("--journal-dir"),
                                                   QStringLiteral("/nonexistent/tovanel-room")}
                                    << 2 << QByteArray("/nonexistent/tovanel-room: No such file or directory");
    QTest::newRow("a file, not a folder") << QStringList{QStringLiteral("--history"), QStringLiteral("--journal-dir"),
                                                         QStringLiteral("/etc/passwd")}
                                          << 2 << QByteArray("Not a directory");
    QTest::newRow("-n 0") << QStringList{QStringLiteral("--history"), QStringLiteral("-n"), QStringLiteral("0")} << 2
                          << QByteArray("-n takes a number of runs");
    QTest::newRow("-n not a number") << QStringList{QStringLiteral("--history"), QStringLiteral("-n"), QStringLiteral("x")}
                                     << 2 << QByteArray("-n takes a number of runs");
    QTest::newRow("without --history") << QStringList{QStringLiteral("--prometheus")} << 2
                                       << QByteArray("--prometheus needs --history");
    QTest::newRow("both forms") << QStringList{QStringLiteral("--history"), QStringLiteral("--json"), QStringLiteral("--prometheus")}
                                << 2 << QByteArray("one of --json and --prometheus");
    QTest::newRow("an empty room") << QStringList{QStringLiteral("--history"), QStringLiteral("--journal-dir"),
                                                  QStringLiteral("EMPTY")}
                                   << 0 << QByteArray("no runs of the watcher in the journal\n");
    QTest::newRow("an empty room, as JSON") << QStringList{QStringLiteral("--history"), QStringLiteral("--journal-dir"),
                                                           QStringLiteral("EMPTY"), QStringLiteral("--json")}
                                            << 0 << QByteArray("[\n]");
}

void TestCheckHistoryJournal::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QByteArray, output);
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    arguments.replaceInStrings(QStringLiteral("EMPTY"), empty.path());
    QProcess process;
    process.start(QStringLiteral(TOVANEL_CHECK_BINARY), arguments);
    QVERIFY(process.waitForFinished(Deadline));
    QCOMPARE(process.exitCode(), code);
    const QByteArray text = code == 0 ? process.readAllStandardOutput() : process.readAllStandardError();
    QVERIFY2(code == 0 ? text.startsWith(output) : text.contains(output), text.constData());
}

// Two runs on one PC, read by --history from the journal as root reads it:
// one outside the window, one ended by SIGTERM while it waits to monitor,
// which says so rather than leaving the run without an end.
void TestCheckHistoryJournal::theMachinesOwnJournal()
{
    if (::geteuid() != 0)
        QSKIP("the private namespaces need root");
    PrivatePc pc(QStringLiteral("pc-own"));
    QVERIFY(pc.isValid());
    QVERIFY(pc.writeSettings(outsideTheWindow()));
    const QString waiting = pc.path(QStringLiteral("waiting/tovanel"));
    QVERIFY(QDir().mkpath(waiting));
    // The whole day, and half an hour before monitoring begins.
    QVERIFY(writeIni(waiting + QStringLiteral("/Tovanel.Ini"),
                     QStringLiteral("File=/bin/true\r\nStartHour=0\r\nStartMinute=0\r\nEndHour=0\r\nEndMinute=0\r\n"
                                    "IdleMinutes=30\r\nVisible=0\r\n")));
    // Each wait is bounded: 20 s at most for an entry to reach the journal.
    const QString script = QStringLiteral(
        "set -u\n"
        "\"$WATCHER\" || exit 3\n"
        "XDG_CONFIG_HOME=\"$1\" \"$WATCHER\" & pid=$!\n"
        "tries=0\n"
        "until journalctl -q -t tovanel TOVANEL_DECISION=launched | grep -q .; do\n"
        "    tries=$((tries + 1)); [ $tries -le 400 ] || { kill $pid; exit 4; }; sleep 0.05\n"
        "done\n"
        "kill -TERM $pid; wait $pid\n"
        "tries=0\n"
        "until \"$CHECK\" --history --json > \"$2\" && grep -q '\"signal\"' \"$2\"; do\n"
        "    tries=$((tries + 1)); [ $tries -le 400 ] || exit 5; sleep 0.05\n"
        "done\n"
        "\"$CHECK\" --history -n 1 > \"$3\" || exit 6\n");
    const QString json = pc.path(QStringLiteral("history.json")), text = pc.path(QStringLiteral("history.txt"));
    const int code = pc.run(script, {pc.path(QStringLiteral("waiting")), json, text});
    if (code == 125 || code == -1)
        QSKIP("no private namespace with a systemd-journald here");
    QCOMPARE(code, 0);

    const QJsonArray runs = QJsonDocument::fromJson(readAll(json)).array();
    QCOMPARE(runs.size(), 2);
    const QJsonObject ended = runs[0].toObject(), outside = runs[1].toObject();
    QCOMPARE(ended.value(QStringLiteral("outcome")).toString(), QStringLiteral("signal"));
    QCOMPARE(ended.value(QStringLiteral("reason")).toString(), QStringLiteral("SIGTERM"));
    QCOMPARE(ended.value(QStringLiteral("program")).toString(), QStringLiteral("/bin/true"));
    QCOMPARE(ended.value(QStringLiteral("settings")).toString(), waiting + QStringLiteral("/Tovanel.Ini"));
    QCOMPARE(ended.value(QStringLiteral("machine")).toString(), QStringLiteral("pc-own"));
    QCOMPARE(outside.value(QStringLiteral("outcome")).toString(), QStringLiteral("outside-window"));
    QCOMPARE(outside.value(QStringLiteral("settings")).toString(), pc.settingsPath());
    QVERIFY(outside.value(QStringLiteral("start")).toString() < ended.value(QStringLiteral("start")).toString());

    const QList<QByteArray> lines = readAll(text).trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains("  signal  ") && lines[0].contains("launched=/bin/true"), lines[0].constData());
}

// Two PCs upload their journals to one systemd-journal-remote; the room's
// machine answers for both from the files it wrote.
void TestCheckHistoryJournal::aRoomThroughJournalRemote()
{
    if (::geteuid() != 0)
        QSKIP("the private namespaces need root");
    if (!QFile::exists(Remote) || !QFile::exists(Upload))
        QSKIP("systemd-journal-remote and systemd-journal-upload are not installed (package systemd-journal-remote)");
    PrivatePc a(QStringLiteral("pc-a")), b(QStringLiteral("pc-b"));
    QVERIFY(a.isValid() && b.isValid());
    QVERIFY(a.writeSettings(outsideTheWindow()));
    QVERIFY(b.writeSettings(QStringLiteral("File=/bin/true\r\n")));
    QFile skip(b.path(QStringLiteral("config/tovanel/skip")));
    QVERIFY(skip.open(QIODevice::WriteOnly));
    skip.close();
    for (PrivatePc *pc : {&a, &b}) {
        const int code = pc->run(QStringLiteral("exec \"$WATCHER\""));
        if (code == 125 || code == -1)
            QSKIP("no private namespace with a systemd-journald here");
        QCOMPARE(code, 0);
    }

    // The collector, on a port of loopback that was free a moment ago.
    QTemporaryDir room;
    QVERIFY(room.isValid());
    QProcess remote;
    remote.setProcessChannelMode(QProcess::ForwardedChannels);
    quint16 port = 0;
    for (int attempt = 0; attempt < 5 && remote.state() != QProcess::Running; ++attempt) {
        port = loopback(0, false);
        QVERIFY(port != 0);
        remote.start(Remote, {QStringLiteral("--listen-http=127.0.0.1:%1").arg(port),
                              QStringLiteral("--output=") + room.path() + QLatin1Char('/')});
        remote.waitForStarted();
        const bool listening = testsupport::waitFor(
            [&] { return remote.state() != QProcess::Running || loopback(port, true) != 0; }, 10000);
        if (!listening || remote.state() != QProcess::Running) {
            remote.kill();
            remote.waitForFinished();
        }
    }
    if (remote.state() != QProcess::Running)
        QSKIP("systemd-journal-remote did not start on 127.0.0.1");
    auto stopRemote = qScopeGuard([&remote] {
        remote.terminate();
        if (!remote.waitForFinished(10000))
            remote.kill();
        remote.waitForFinished();
    });

    for (PrivatePc *pc : {&a, &b}) {
        QProcess upload;
        upload.setProcessChannelMode(QProcess::ForwardedChannels);
        upload.start(Upload, {QStringLiteral("--url=http://127.0.0.1:%1").arg(port),
                              QStringLiteral("--directory=") + pc->journalDir(), QStringLiteral("--follow=no"),
                              QStringLiteral("--save-state=") + pc->path(QStringLiteral("upload.state"))});
        QVERIFY2(upload.waitForFinished(Deadline), "systemd-journal-upload did not end");
        QCOMPARE(upload.exitCode(), 0);
    }

    // What the collector wrote is read as it is written.
    const QStringList both{QStringLiteral("pc-a"), QStringLiteral("pc-b")};
    QByteArray last;
    QVERIFY2(testsupport::waitFor(
                 [&] {
                     last = check({QStringLiteral("--history"), QStringLiteral("--journal-dir"), room.path(),
                                   QStringLiteral("--room"), QStringLiteral("--json")});
                     return machinesOf(last) == both;
                 },
                 Deadline),
             last.constData());
    for (const QJsonValue &run : QJsonDocument::fromJson(last).array()) {
        const QJsonObject object = run.toObject();
        QCOMPARE(object.value(QStringLiteral("outcome")).toString(),
                 object.value(QStringLiteral("machine")).toString() == both[0] ? QStringLiteral("outside-window")
                                                                             : QStringLiteral("skipped"));
    }

    const QByteArray text = check({QStringLiteral("--history"), QStringLiteral("--journal-dir"), room.path()});
    QVERIFY2(text.startsWith("last run of each machine:\n"), text.constData());
    QVERIFY2(text.contains("  pc-a  outside-window  ") && text.contains("  pc-b  skipped  "), text.constData());

    const QByteArray metrics =
        check({QStringLiteral("--history"), QStringLiteral("--journal-dir"), room.path(), QStringLiteral("--prometheus")});
    QVERIFY2(metrics.contains("tovanel_last_run_outcome{machine=\"pc-a\",outcome=\"outside-window\"} 1\n")
                 && metrics.contains("tovanel_last_run_outcome{machine=\"pc-b\",outcome=\"skipped\"} 1\n")
                 && metrics.contains("tovanel_last_power_off_timestamp_seconds{machine=\"pc-a\"} 0\n"),
             metrics.constData());
}

QTEST_GUILESS_MAIN(TestCheckHistoryJournal)
#include "tst_check_history_journal.moc"

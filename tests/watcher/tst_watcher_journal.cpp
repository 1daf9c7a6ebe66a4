// The real watcher's decisions in the systemd journal, read back the way an
// administrator queries them. Each run goes into a mount namespace of its own
// whose /run is a temporary directory (tests/helpers/in_private_journal.sh):
// there a real systemd-journald listens where one can be started, and
// otherwise this test's own reader of the journal's native protocol, bound at
// the socket path libsystemd sends to. TOVANEL_TEST_JOURNAL=socket picks the
// reader even where journald runs. The namespace needs root, as in CI.

#include "decision.h"
#include "mock_logind.h"
#include "pty_port.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using tovanel::Decision;
using testsupport::MockLogind;
using testsupport::PtyPort;

namespace {

using Entry = QMap<QByteArray, QByteArray>;

constexpr int Deadline = 60000;

/// Entries in the journal's export form, whose fields the native protocol
/// shares: "NAME=value\n", or "NAME\n", the value's length as 64 bits little
/// endian, the value and "\n". A blank line ends an entry.
QList<Entry> parseEntries(const QByteArray &data)
{
    QList<Entry> entries;
    Entry current;
    qsizetype i = 0;
    while (i < data.size()) {
        if (data[i] == '\n') {
            if (!current.isEmpty())
                entries << current;
            current.clear();
            ++i;
            continue;
        }
        const qsizetype end = data.indexOf('\n', i);
        if (end < 0)
            break;
        const QByteArray line = data.mid(i, end - i);
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0) {
            current.insert(line.left(eq), line.mid(eq + 1));
            i = end + 1;
            continue;
        }
        if (end + 9 > data.size())
            break;
        const quint64 size = qFromLittleEndian<quint64>(data.constData() + end + 1);
        current.insert(line, data.mid(end + 9, qsizetype(size)));
        i = end + 9 + qsizetype(size) + 1;
    }
    if (!current.isEmpty())
        entries << current;
    return entries;
}

/// A line as syslog(3) sends it, "<PRI>Mmm dd hh:mm:ss IDENT[PID]: MESSAGE",
/// in the journal's terms; nothing for any other line.
QList<Entry> parseSyslogLine(const QByteArray &line)
{
    static const QRegularExpression form(
        QStringLiteral("^<(\\d+)>\\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d ([^\\[]+)\\[(\\d+)\\]: (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(QString::fromUtf8(line));
    if (!match.hasMatch())
        return {};
    const int priority = match.captured(1).toInt();
    return {Entry{{"PRIORITY", QByteArray::number(priority & 7)},
                  {"SYSLOG_FACILITY", QByteArray::number(priority >> 3)},
                  {"SYSLOG_IDENTIFIER", match.captured(2).toUtf8()},
                  {"SYSLOG_PID", match.captured(3).toUtf8()},
                  {"MESSAGE", match.captured(4).toUtf8()}}};
}

/// A journal that only the commands run through it write to.
class PrivateJournal {
public:
    /// A real journald; the test's reader at the journal's socket; no
    /// journal, and the test's reader at /dev/log.
    enum class Kind { Journald, Socket, Syslog };

    explicit PrivateJournal(Kind kind) : m_kind(kind)
    {
        if (!m_run.isValid() || !QDir(m_run.path()).mkpath(QStringLiteral("systemd/journal"))) {
            m_error = QStringLiteral("no temporary directory");
            return;
        }
        if (kind == Kind::Socket && !bindReader(QStringLiteral("systemd/journal/socket")))
            return;
        if (kind == Kind::Syslog && !(QDir(m_run.path()).mkpath(QStringLiteral("dev")) && bindReader(QStringLiteral("dev/log"))))
            return;
        m_valid = true;
    }

    ~PrivateJournal()
    {
        if (m_reader >= 0)
            ::close(m_reader);
    }

    bool isValid() const { return m_valid; }
    const QString &errorString() const { return m_error; }
    QString path(const QString &name) const { return m_run.filePath(name); }

    /// Starts the program in the namespace.
    void start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral(TOVANEL_IN_PRIVATE_JOURNAL),
                        QStringList{m_kind == Kind::Journald ? QStringLiteral("journald")
                                    : m_kind == Kind::Socket ? QStringLiteral("socket")
                                                             : QStringLiteral("syslog"),
                                    m_run.path(), QStringLiteral("--pid-file"), m_pidFile, QStringLiteral("--"), program}
                            + arguments);
    }

    /// The started program's pid once it runs; 0 until then.
    qint64 pid() const
    {
        QFile file(m_pidFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }

    /// Waits for the started program's end; its exit code, or -1 with
    /// errorString() when it could not run or did not end in time.
    int finish()
    {
        if (!m_process.waitForFinished(Deadline)) {
            m_error = QStringLiteral("did not end: ") + m_process.errorString();
            if (const qint64 child = pid(); child > 0)
                ::kill(pid_t(child), SIGKILL);
            m_process.waitForFinished();
            return -1;
        }
        if (m_process.exitStatus() != QProcess::NormalExit) {
            m_error = QStringLiteral("the namespace's shell crashed");
            return -1;
        }
        if (m_process.exitCode() == 125)
            m_error = QStringLiteral("the namespace or the journal could not be set up");
        return m_process.exitCode();
    }

    /// Runs the program in the namespace to its end (see finish()).
    int run(const QString &program, const QStringList &arguments,
            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        start(program, arguments, env);
        return finish();
    }

    /// The watcher's entries that hold every "NAME=value" of `matches`, as
    /// `journalctl -t tovanel NAME=value …` gives them.
    QList<Entry> entries(const QStringList &matches = {})
    {
        if (m_kind != Kind::Journald) {
            receive();
            QList<Entry> found;
            for (const Entry &entry : std::as_const(m_received)) {
                bool all = entry.value("SYSLOG_IDENTIFIER") == "tovanel";
                for (const QString &match : matches) {
                    const qsizetype eq = match.indexOf(QLatin1Char('='));
                    all = all && entry.value(match.left(eq).toUtf8()) == match.mid(eq + 1).toUtf8();
                }
                if (all)
                    found << entry;
            }
            return found;
        }
        QProcess journalctl;
        journalctl.start(QStringLiteral("journalctl"),
                         QStringList{QStringLiteral("--directory=") + path(QStringLiteral("log/journal")),
                                     QStringLiteral("--no-pager"), QStringLiteral("-o"), QStringLiteral("export"),
                                     QStringLiteral("-t"), QStringLiteral("tovanel")}
                             + matches);
        if (!journalctl.waitForFinished(Deadline) || journalctl.exitCode() != 0) {
            m_error = QStringLiteral("journalctl failed: ") + QString::fromLocal8Bit(journalctl.readAllStandardError());
            return {};
        }
        return parseEntries(journalctl.readAllStandardOutput());
    }

    /// The entries of one kind.
    QList<Entry> entries(Decision::Kind kind, const QStringList &more = {})
    {
        return entries(QStringList{QStringLiteral("MESSAGE_ID=") + QString::fromLatin1(tovanel::messageId(kind))}
                       + more);
    }

private:
    bool bindReader(const QString &name)
    {
        m_reader = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = QFile::encodeName(path(name));
        if (m_reader < 0 || size_t(socketPath.size()) >= sizeof address.sun_path) {
            m_error = QStringLiteral("no socket for the reader");
            return false;
        }
        std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
        if (::bind(m_reader, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            m_error = QStringLiteral("cannot bind %1: %2").arg(QString::fromLocal8Bit(socketPath), qt_error_string(errno));
            return false;
        }
        // Any user may send, as to journald's own socket.
        ::chmod(socketPath.constData(), 0666);
        return true;
    }

    // Each datagram is one entry; what has been sent so far is queued.
    void receive()
    {
        QByteArray buffer(256 * 1024, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::recv(m_reader, buffer.data(), size_t(buffer.size()), 0);
            if (n < 0)
                break;
            m_received << (m_kind == Kind::Syslog ? parseSyslogLine(buffer.left(n)) : parseEntries(buffer.left(n)));
        }
    }

    Kind m_kind;
    QTemporaryDir m_run;
    QString m_pidFile = m_run.filePath(QStringLiteral("command.pid"));
    QProcess m_process;
    int m_reader = -1;
    bool m_valid = false;
    QString m_error;
    QList<Entry> m_received;
};

/// A settings file, a skip request and a private runtime directory for one
/// run of the watcher on the offscreen platform.
struct WatcherHome {
    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }
    QString settingsPath() const { return path(QStringLiteral("config/tovanel/Tovanel.Ini")); }

    bool write(const QString &options) const
    {
        if (!QDir(dir.path()).mkpath(QStringLiteral("config/tovanel")) || !QDir(dir.path()).mkpath(QStringLiteral("runtime")))
            return false;
        QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QString ini = QStringLiteral("[Options]\r\n") + options + QStringLiteral("[Week]\r\n");
        for (const char *name : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
            ini += QLatin1String(name) + QStringLiteral("=1\r\n");
        QFile file(settingsPath());
        return file.open(QIODevice::WriteOnly) && file.write(ini.toUtf8()) == ini.toUtf8().size();
    }

    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const
    {
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }
};

QByteArray field(const QList<Entry> &entries, const char *name)
{
    return entries.size() == 1 ? entries.first().value(name) : QByteArray("(") + QByteArray::number(entries.size()) + " entries)";
}

struct ReadmeJournal;

} // namespace

class TestWatcherJournal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void outsideTheWindowSaysWhyNot();
    void skipFileSaysWhyNot();
    void refusedSettingsSayWhyNot();
    void aRunThatPowersOff();
    void withoutAJournalTheLinesGoToSyslog();
    void theReadmesQueriesAnswerWhatTheyClaim_data();
    void theReadmesQueriesAnswerWhatTheyClaim();

private:
    PrivateJournal::Kind m_kind = PrivateJournal::Kind::Socket;
    std::unique_ptr<ReadmeJournal> m_readmeJournal;
};

void TestWatcherJournal::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("a private mount namespace over /run needs root (as in CI)");
    const bool readerAsked = qgetenv("TOVANEL_TEST_JOURNAL") == "socket";
    if (!readerAsked) {
        PrivateJournal journal(PrivateJournal::Kind::Journald);
        if (journal.isValid() && journal.run(QStringLiteral("/bin/true"), {}) == 0) {
            m_kind = PrivateJournal::Kind::Journald;
            qInfo("against a real systemd-journald, started for each run in a private mount namespace");
            return;
        }
        qInfo("systemd-journald cannot be started here (%s): using the test's own reader",
              qPrintable(journal.errorString()));
    }
    PrivateJournal journal(PrivateJournal::Kind::Socket);
    if (!journal.isValid() || journal.run(QStringLiteral("/bin/true"), {}) != 0)
        QSKIP(qPrintable(QStringLiteral("no private mount namespace: ") + journal.errorString()));
    m_kind = PrivateJournal::Kind::Socket;
    qInfo("against the journal's native protocol, with the test's own reader at the socket libsystemd sends to");
}

// A start outside the time window: "why did it not run?" has an answer.
void TestWatcherJournal::outsideTheWindowSaysWhyNot()
{
    PrivateJournal journal(m_kind);
    QVERIFY2(journal.isValid(), qPrintable(journal.errorString()));
    WatcherHome home;
    // A window that begins six hours from now: the watcher closes on tick 2
    // whatever the time of day.
    const int start = (QTime::currentTime().hour() + 6) % 24;
    QVERIFY(home.write(QStringLiteral("File=/bin/true\r\nStartHour=%1\r\nStartMinute=0\r\nEndHour=%2\r\nEndMinute=0\r\n")
                           .arg(start)
                           .arg((start + 1) % 24)));
    QCOMPARE(journal.run(QStringLiteral(TOVANEL_WATCHER), {}, home.environment()), 0);

    const QList<Entry> started = journal.entries(Decision::Kind::Started);
    QCOMPARE(field(started, "TOVANEL_SETTINGS"), QFile::encodeName(home.settingsPath()));
    QCOMPARE(field(started, "PRIORITY"), QByteArray("6"));
    const QList<Entry> outside = journal.entries(Decision::Kind::OutsideWindow);
    QCOMPARE(field(outside, "TOVANEL_OUTCOME"), QByteArray("closed"));
    QCOMPARE(field(outside, "TOVANEL_WINDOW_START"), QByteArray::number(start) + ":00");
    QVERIFY2(field(outside, "MESSAGE").contains("outside the time window"), field(outside, "MESSAGE").constData());
    QCOMPARE(field(outside, "TOVANEL_DECISION"), QByteArray("outside-window"));
    // Nothing else was decided.
    QCOMPARE(journal.entries().size(), 2);
}

// The skip file: the start is skipped, and the journal names the file.
void TestWatcherJournal::skipFileSaysWhyNot()
{
    PrivateJournal journal(m_kind);
    QVERIFY2(journal.isValid(), qPrintable(journal.errorString()));
    WatcherHome home;
    QVERIFY(home.write(QStringLiteral("File=/bin/true\r\n")));
    const QString skip = home.path(QStringLiteral("config/tovanel/skip"));
    QFile skipFile(skip);
    QVERIFY(skipFile.open(QIODevice::WriteOnly));
    skipFile.close();
    QCOMPARE(journal.run(QStringLiteral(TOVANEL_WATCHER), {}, home.environment()), 0);

    const QList<Entry> skipped = journal.entries(Decision::Kind::Skipped);
    QCOMPARE(field(skipped, "TOVANEL_REASON"), QByteArray("skip-file"));
    QCOMPARE(field(skipped, "TOVANEL_SKIP_FILE"), QFile::encodeName(skip));
    QCOMPARE(journal.entries().size(), 1);
}

// Run as root, a settings folder that others may write is refused: the
// journal says so while the error box still waits for a click.
void TestWatcherJournal::refusedSettingsSayWhyNot()
{
    PrivateJournal journal(m_kind);
    QVERIFY2(journal.isValid(), qPrintable(journal.errorString()));
    WatcherHome home;
    QVERIFY(home.write(QStringLiteral("File=/bin/true\r\n")));
    const QByteArray folder = QFile::encodeName(home.path(QStringLiteral("config/tovanel")));
    QCOMPARE(::chmod(folder.constData(), 0777), 0);
    journal.start(QStringLiteral(TOVANEL_WATCHER), {}, home.environment());

    QList<Entry> refused;
    QTRY_VERIFY_WITH_TIMEOUT(!(refused = journal.entries(Decision::Kind::Refused)).isEmpty() && journal.pid() > 0,
                             Deadline);
    QCOMPARE(::kill(pid_t(journal.pid()), SIGTERM), 0);
    QCOMPARE(journal.finish(), 128 + SIGTERM);

    QCOMPARE(field(refused, "TOVANEL_SETTINGS"), QFile::encodeName(home.settingsPath()));
    QCOMPARE(field(refused, "PRIORITY"), QByteArray("4"));
    QVERIFY2(field(refused, "MESSAGE").startsWith("Settings refused, run as root: "), field(refused, "MESSAGE").constData());
    QVERIFY2(field(refused, "TOVANEL_REASON").contains(folder), field(refused, "TOVANEL_REASON").constData());
    QCOMPARE(journal.entries().size(), 1); // nothing started
}

// A whole run: launched, monitored, the line free, power-off asked of the
// mock logind and accepted. The journal answers "did it run?" and "did it
// power off?", and holds the program's name but never its options.
void TestWatcherJournal::aRunThatPowersOff()
{
    MockLogind logind;
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
    PtyPort port;
    QVERIFY2(port.isValid(), qPrintable(port.errorString()));
    PrivateJournal journal(m_kind);
    QVERIFY2(journal.isValid(), qPrintable(journal.errorString()));
    WatcherHome home;
    // The whole day (equal start and end), monitoring from tick 5, power-off
    // on the first free tick.
    QVERIFY(home.write(QStringLiteral("File=/bin/true --password=secret\r\nStartHour=0\r\nStartMinute=0\r\nEndHour=0\r\n"
                                      "EndMinute=0\r\nIdleMinutes=5\r\nQuitTime=0\r\nComPort=%1\r\nVisible=0\r\n")
                           .arg(port.path())));
    QCOMPARE(journal.run(QStringLiteral(TOVANEL_WATCHER), {}, home.environment(logind.environment())), 0);
    QCOMPARE(logind.powerOffCalls(), QList<bool>{false});

    const QList<Entry> launched = journal.entries(Decision::Kind::Launched);
    QCOMPARE(field(launched, "TOVANEL_PROGRAM"), QByteArray("/bin/true"));
    QVERIFY(field(launched, "TOVANEL_PID").toLongLong() > 0);
    const QList<Entry> monitoring = journal.entries(Decision::Kind::MonitoringBegun);
    QCOMPARE(field(monitoring, "TOVANEL_PORT"), QFile::encodeName(port.path()));
    const QList<Entry> free = journal.entries(Decision::Kind::LineFree);
    QCOMPARE(field(free, "TOVANEL_FREE_COUNT"), QByteArray("1"));
    const QList<Entry> off =
        journal.entries(Decision::Kind::PowerOff, {QStringLiteral("TOVANEL_OUTCOME=accepted")});
    QCOMPARE(field(off, "TOVANEL_QUIT_TIME"), QByteArray("0"));
    QCOMPARE(journal.entries(Decision::Kind::PowerOff, {QStringLiteral("TOVANEL_OUTCOME=refused")}).size(), 0);

    const QList<Entry> all = journal.entries();
    QCOMPARE(all.size(), 5); // started, launched, monitoring begun, line free, power-off
    for (const Entry &entry : all) {
        for (auto it = entry.cbegin(); it != entry.cend(); ++it)
            QVERIFY2(!it.value().contains("secret") && !it.value().contains("--password"),
                     (it.key() + '=' + it.value()).constData());
    }
}

// No journal socket: the same decisions reach syslog(3) as plain lines with
// the ident tovanel, facility user, as they did before the journal.
void TestWatcherJournal::withoutAJournalTheLinesGoToSyslog()
{
    PrivateJournal syslog(PrivateJournal::Kind::Syslog);
    QVERIFY2(syslog.isValid(), qPrintable(syslog.errorString()));
    WatcherHome home;
    const int start = (QTime::currentTime().hour() + 6) % 24;
    QVERIFY(home.write(QStringLiteral("File=/bin/true\r\nStartHour=%1\r\nStartMinute=0\r\nEndHour=%2\r\nEndMinute=0\r\n")
                           .arg(start)
                           .arg((start + 1) % 24)));
    QCOMPARE(syslog.run(QStringLiteral(TOVANEL_WATCHER), {}, home.environment()), 0);

    const QList<Entry> lines = syslog.entries();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].value("MESSAGE"), "Started with the settings of " + QFile::encodeName(home.settingsPath()));
    QVERIFY2(lines[1].value("MESSAGE").contains("outside the time window"), lines[1].value("MESSAGE").constData());
    for (const Entry &line : lines) {
        QCOMPARE(line.value("SYSLOG_FACILITY"), QByteArray("1"));
        QCOMPARE(line.value("PRIORITY"), QByteArray("6"));
    }
}

namespace {

/// The journalctl command lines of the README, a trailing backslash joining
/// a line to the next.
QList<QStringList> readmeQueries()
{
    QFile readme(qEnvironmentVariable("TOVANEL_SOURCE_DIR") + QStringLiteral("/README.md"));
    if (!readme.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QList<QStringList> queries;
    QString pending;
    for (const QString &line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (pending.isEmpty() && !(line.startsWith(QLatin1String("    ")) && trimmed.startsWith(QLatin1String("journalctl "))))
            continue;
        // A comment after the command is the README's, not journalctl's.
        QString command = trimmed.section(QLatin1String(" #"), 0, 0).trimmed();
        const bool continued = command.endsWith(QLatin1Char('\\'));
        if (continued)
            command.chop(1);
        pending += command + QLatin1Char(' ');
        if (!continued) {
            queries << pending.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            pending.clear();
        }
    }
    return queries;
}

/// The query as the README writes it, over the journal files in `directory`
/// (in place of the machine's own, or of the folder it names with -D), with
/// the entries in export form so that the test can read their fields. What
/// the query selects (matches, -S, -b, -n, -r) is left as it stands.
QStringList overFolder(QStringList query, const QString &directory)
{
    query.removeFirst(); // journalctl
    QStringList arguments;
    bool folderNamed = false;
    for (qsizetype i = 0; i < query.size(); ++i) {
        const QString &word = query[i];
        if (word == QLatin1String("-o") || word == QLatin1String("--output")) {
            ++i;
            continue;
        }
        if (word.startsWith(QLatin1String("--output-fields=")))
            continue;
        if (word == QLatin1String("-D") || word == QLatin1String("--directory")) {
            arguments << word << directory;
            ++i;
            folderNamed = true;
            continue;
        }
        arguments << word;
    }
    if (!folderNamed)
        arguments << QStringLiteral("--directory=") + directory;
    return arguments + QStringList{QStringLiteral("--no-pager"), QStringLiteral("-o"), QStringLiteral("export")};
}

/// A watcher run whose line is held by a port_holder from the start; once the
/// journal names the holder, the holder lets go. The holder's pid.
qint64 runHeldAtFirst(PrivateJournal &journal, const WatcherHome &home, const QProcessEnvironment &env,
                      const QString &port)
{
    QProcess holder;
    const QString ready = home.path(QStringLiteral("held"));
    QFile::remove(ready);
    holder.start(QStringLiteral(TOVANEL_PORT_HOLDER), {QStringLiteral("--ready-file"), ready, port});
    if (!holder.waitForStarted() || !QTest::qWaitFor([&] { return QFile::exists(ready); }, Deadline))
        return 0;
    const qint64 holderPid = holder.processId();
    const QByteArray pid = QByteArray::number(holderPid);
    journal.start(QStringLiteral(TOVANEL_WATCHER), {}, env);
    const bool named = QTest::qWaitFor(
        [&] {
            const QList<Entry> busy = journal.entries(Decision::Kind::LineBusy);
            return std::any_of(busy.cbegin(), busy.cend(),
                               [&](const Entry &entry) { return entry.value("TOVANEL_REASON").contains(pid); });
        },
        Deadline);
    holder.terminate();
    holder.waitForFinished(Deadline);
    return named ? holderPid : 0;
}

/// The journal the README's queries are run over, written by three real
/// runs: one held by a first holder and powered off, one outside the window,
/// one held by a second holder whose power-off logind refused.
struct ReadmeJournal {
    explicit ReadmeJournal(PrivateJournal::Kind kind) : journal(kind) {}

    /// Runs the three, with a mock logind of their own; `written` once all
    /// went as planned.
    void write()
    {
        MockLogind logind;
        QVERIFY2(logind.start(), qPrintable(logind.errorString()));
        TOVANEL_REQUIRE_PRIVATE_SYSTEM_BUS(logind);
        QVERIFY2(port.isValid(), qPrintable(port.errorString()));
        QVERIFY2(journal.isValid(), qPrintable(journal.errorString()));
        const QString held = QStringLiteral("File=/bin/true\r\nStartHour=0\r\nStartMinute=0\r\nEndHour=0\r\nEndMinute=0\r\n"
                                            "IdleMinutes=3\r\nQuitTime=1\r\nComPort=%1\r\nVisible=0\r\n")
                                 .arg(port.path());
        const QProcessEnvironment env = home.environment(logind.environment());

        QVERIFY(home.write(held));
        const qint64 first = runHeldAtFirst(journal, home, env, port.path());
        QVERIFY2(first > 0, "the first run never named its holder");
        QCOMPARE(journal.finish(), 0);
        QCOMPARE(logind.powerOffCalls().size(), 1);

        const int start = (QTime::currentTime().hour() + 6) % 24;
        QVERIFY(home.write(QStringLiteral("File=/bin/true\r\nStartHour=%1\r\nStartMinute=0\r\nEndHour=%2\r\nEndMinute=0\r\n")
                               .arg(start)
                               .arg((start + 1) % 24)));
        QCOMPARE(journal.run(QStringLiteral(TOVANEL_WATCHER), {}, env), 0);

        QVERIFY(logind.refuse(QStringLiteral("PowerOff"), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")));
        QVERIFY(home.write(held));
        second = runHeldAtFirst(journal, home, env, port.path());
        QVERIFY2(second > 0, "the third run never named its holder");
        QVERIFY(QTest::qWaitFor(
            [&] { return !journal.entries(Decision::Kind::PowerOff, {QStringLiteral("TOVANEL_OUTCOME=refused")}).isEmpty(); },
            Deadline));
        QCOMPARE(::kill(pid_t(journal.pid()), SIGTERM), 0);
        QVERIFY2(journal.finish() >= 0, qPrintable(journal.errorString()));

        launches = journal.entries(Decision::Kind::Launched);
        QCOMPARE(launches.size(), 2);
        written = true;
    }

    QString folder() const { return journal.path(QStringLiteral("log/journal")); }

    PtyPort port;
    PrivateJournal journal;
    WatcherHome home;
    qint64 second = 0;       // the third run's holder
    QList<Entry> launches;   // the two launches
    bool written = false;
};

/// What the README's query `query` is for, told apart by a word of it, and
/// what its answer over `fixture`'s journal must be: a check, or none where
/// the query may find nothing to answer; nullopt for a query this test does
/// not know.
std::optional<std::function<void(const QList<Entry> &)>> claimOf(const QStringList &query, const ReadmeJournal &fixture)
{
    struct Claim {
        const char *word;
        std::function<void(const QList<Entry> &)> check;
    };
    const qint64 second = fixture.second;
    const QList<Entry> &launches = fixture.launches;
    const auto ids = [](const QList<Entry> &entries) {
        QList<QByteArray> found;
        for (const Entry &entry : entries)
            found << entry.value("TOVANEL_DECISION") + '/' + entry.value("TOVANEL_OUTCOME");
        return found;
    };
    const QList<Claim> claims{
        // Who held the line last: the second holder, not the first.
        {"MESSAGE_ID=97c41f44f1eb4a44b82335972c4bbee0",
         [=](const QList<Entry> &entries) {
             QCOMPARE(entries.size(), 1);
             QVERIFY2(entries[0].value("TOVANEL_REASON").contains(QByteArray::number(second)),
                      entries[0].value("TOVANEL_REASON").constData());
         }},
        // Did it run: both launches.
        {"MESSAGE_ID=e5d5ffe6613442b5ae2992d525d23f74",
         [=](const QList<Entry> &entries) {
             QCOMPARE(entries.size(), 2);
             QCOMPARE(entries[0].value("TOVANEL_PID"), launches[0].value("TOVANEL_PID"));
             QCOMPARE(entries[1].value("TOVANEL_PID"), launches[1].value("TOVANEL_PID"));
         }},
        // The refused request, with logind's reason.
        {"TOVANEL_OUTCOME=refused",
         [=](const QList<Entry> &entries) {
             QCOMPARE(ids(entries), QList<QByteArray>{"power-off/refused"});
             QVERIFY(!entries[0].value("TOVANEL_REASON").isEmpty());
         }},
        // The room's collected files: the accepted power-off, with the PC's name.
        {"-D",
         [=](const QList<Entry> &entries) {
             QCOMPARE(ids(entries), QList<QByteArray>{"power-off/accepted"});
             QVERIFY(!entries[0].value("_HOSTNAME").isEmpty());
         }},
        // Did it power off: the first run's accepted request, and only it.
        {"TOVANEL_OUTCOME=accepted",
         [=](const QList<Entry> &entries) { QCOMPARE(ids(entries), QList<QByteArray>{"power-off/accepted"}); }},
        // Why not: the start outside the window, and the third run's end by
        // SIGTERM.
        {"MESSAGE_ID=4f4981744d8340b68d9435570ee441ca",
         [=](const QList<Entry> &entries) {
             const QList<QByteArray> found = ids(entries);
             QCOMPARE(found.size(), 2);
             QCOMPARE(found[0], QByteArray("outside-window/closed"));
             QVERIFY2(found[1].startsWith("signal/"), found[1].constData());
         }},
        // The previous boot's: none in a journal of this boot alone, the one
        // failure the test lets pass.
        {"-1", nullptr},
        // Every decision since power-on: the three runs' starts among them.
        {"-b",
         [=](const QList<Entry> &entries) {
             QCOMPARE(std::count_if(entries.cbegin(), entries.cend(),
                                    [](const Entry &entry) { return entry.value("TOVANEL_DECISION") == "started"; }),
                      3);
         }},
    };

    const auto claim = std::find_if(claims.cbegin(), claims.cend(), [&](const Claim &c) {
        return query.contains(QString::fromLatin1(c.word));
    });
    if (claim == claims.cend())
        return std::nullopt;
    return claim->check;
}

} // namespace

// Every journalctl query of the README, a row each, run as it is written
// over the journal of three real runs (ReadmeJournal, written for the first
// row). Each query must answer what the README says it answers, and a query
// the test does not know fails it, so that the README cannot gain an
// unchecked one.
void TestWatcherJournal::theReadmesQueriesAnswerWhatTheyClaim_data()
{
    QTest::addColumn<QStringList>("query");
    QTest::addColumn<int>("queries"); // how many the README has
    const QList<QStringList> queries = readmeQueries();
    for (const QStringList &query : queries)
        QTest::newRow(qPrintable(query.join(QLatin1Char(' ')))) << query << int(queries.size());
    if (queries.isEmpty())
        QTest::newRow("no query") << QStringList() << 0;
}

void TestWatcherJournal::theReadmesQueriesAnswerWhatTheyClaim()
{
    QFETCH(QStringList, query);
    QFETCH(int, queries);
    if (m_kind != PrivateJournal::Kind::Journald)
        QSKIP("the README's queries need a real systemd-journald and journalctl");
    QVERIFY2(queries >= 5, "the README's journal queries were not found");
    if (!m_readmeJournal) {
        m_readmeJournal = std::make_unique<ReadmeJournal>(m_kind);
        m_readmeJournal->write();
    }
    QVERIFY2(m_readmeJournal->written, "the three runs did not write the journal the queries read");
    const QString line = query.join(QLatin1Char(' '));
    const auto check = claimOf(query, *m_readmeJournal);
    QVERIFY2(check, qPrintable(QStringLiteral("a README query this test does not know: ") + line));
    QProcess journalctl;
    journalctl.start(QStringLiteral("journalctl"), overFolder(query, m_readmeJournal->folder()));
    QVERIFY2(journalctl.waitForFinished(Deadline), qPrintable(line));
    if (!*check) {
        // Only the missing boot may make it fail.
        QVERIFY2(journalctl.exitCode() == 0 || journalctl.readAllStandardError().contains("not available"),
                 qPrintable(line));
        return;
    }
    QVERIFY2(journalctl.exitCode() == 0,
             qPrintable(line + QLatin1String(": ") + QString::fromLocal8Bit(journalctl.readAllStandardError())));
    const QList<Entry> entries = parseEntries(journalctl.readAllStandardOutput());
    qInfo("%lld entries", qlonglong(entries.size()));
    (*check)(entries);
}

QTEST_GUILESS_MAIN(TestWatcherJournal)
#include "tst_watcher_journal.moc"

// A start of the real watcher that ends with nothing on screen says why in
// one line on standard error: when that is a terminal (here a
// pseudo-terminal), and when no log takes the decision.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int Deadline = 60000;

/// The watcher with its own settings and runtime folder, on the offscreen
/// platform, started with standard error a pseudo-terminal or a pipe.
class QuietRun {
public:
    bool write(const QString &options)
    {
        if (!QDir(m_dir.path()).mkpath(QStringLiteral("config/tovanel")) || !QDir(m_dir.path()).mkpath(QStringLiteral("runtime")))
            return false;
        QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QByteArray ini = "[Options]\r\n" + options.toUtf8() + "[Week]\r\n";
        for (const char *day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
            ini += QByteArray(day) + "=1\r\n";
        QFile file(path(QStringLiteral("config/tovanel/Tovanel.Ini")));
        return file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size();
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    /// Runs the watcher to its end; what it wrote on standard error.
    QByteArray run(bool terminal)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QProcess watcher;
        watcher.setProcessEnvironment(env);
        int master = -1, slave = -1;
        if (terminal) {
            if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
                return "(no pseudo-terminal)";
            // Its standard error is the terminal's slave side.
            watcher.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
        }
        watcher.start(QStringLiteral(TOVANEL_WATCHER), {});
        m_exited = watcher.waitForFinished(Deadline) && watcher.exitStatus() == QProcess::NormalExit
            && watcher.exitCode() == 0;
        if (!terminal)
            return watcher.readAllStandardError();
        ::close(slave);
        QByteArray said;
        char buffer[4096];
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            said.append(buffer, n);
        ::close(master);
        return said;
    }

    bool exited() const { return m_exited; }

private:
    QTemporaryDir m_dir;
    bool m_exited = false;
};

// Where neither the journal nor a syslog daemon listens, nothing keeps the
// watcher's log, and the line goes to standard error whatever it is.
bool noLogListens()
{
    struct stat socket = {};
    const bool journal = ::stat("/run/systemd/journal/socket", &socket) == 0;
    const bool syslog = ::stat("/dev/log", &socket) == 0 && S_ISSOCK(socket.st_mode);
    return !journal && !syslog;
}

} // namespace

class TestQuietStart : public QObject {
    Q_OBJECT

private slots:
    void outsideTheWindowSaysWhyAtATerminal();
    void skipFileSaysWhy_data();
    void skipFileSaysWhy();
};

// Unseen, outside the daily window: no window at all, so the terminal hears
// why, with the window and the time of the start.
void TestQuietStart::outsideTheWindowSaysWhyAtATerminal()
{
    QuietRun run;
    const QTime now = QTime::currentTime();
    // A window that begins six hours from now: outside whatever the time.
    const int start = (now.hour() + 6) % 24;
    QVERIFY(run.write(QStringLiteral("File=/bin/true\r\nStartHour=%1\r\nStartMinute=0\r\nEndHour=%2\r\nEndMinute=0\r\n"
                                     "Visible=1\r\n")
                          .arg(start)
                          .arg((start + 1) % 24)));
    const QString said = QString::fromLocal8Bit(run.run(true));
    QVERIFY(run.exited());
    const QString expected = QStringLiteral("tovanel: outside the daily window %1:00\u2013%2:00 (now ")
                                 .arg(start)
                                 .arg((start + 1) % 24);
    QVERIFY2(said.contains(expected), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("): nothing to do; tovanel-check explains")), qPrintable(said));
    QCOMPARE(said.count(QStringLiteral("tovanel: ")), 1);
}

void TestQuietStart::skipFileSaysWhy_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("said");
    QTest::newRow("at a terminal") << true << true;
    // Into a pipe, as a desktop session's autostart gives it: only where no
    // log would keep the decision.
    QTest::newRow("into a pipe") << false << noLogListens();
}

void TestQuietStart::skipFileSaysWhy()
{
    QFETCH(bool, terminal);
    QFETCH(bool, said);
    QuietRun run;
    QVERIFY(run.write(QStringLiteral("File=/bin/true\r\n")));
    QFile skip(run.path(QStringLiteral("config/tovanel/skip")));
    QVERIFY(skip.open(QIODevice::WriteOnly));
    skip.close();
    const QByteArray text = run.run(terminal);
    QVERIFY(run.exited());
    QVERIFY(!skip.exists());
    const QByteArray line = "tovanel: skip file " + QFile::encodeName(skip.fileName())
        + " found (and removed): nothing to do this time";
    QVERIFY2(text.contains(line) == said, text.constData());
}

QTEST_GUILESS_MAIN(TestQuietStart)
#include "tst_quiet_start.moc"

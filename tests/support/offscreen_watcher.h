#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

namespace testsupport {

/// A settings file whose course does not depend on the time of day: the
/// whole day as the time window, every weekday enabled, the window hidden
/// until the launch.
QByteArray wholeDaySettings(const QString &file, int idleMinutes, int quitTime, const QString &comPort);

/// One run of a built watcher in a temporary folder of its own, which is its
/// working directory and holds its settings (config/tovanel/Tovanel.Ini, with
/// XDG_CONFIG_HOME pointing there). It shows its window on the offscreen
/// platform; stderr is the test's. A run still going when this goes out of
/// scope is killed.
///
///     testsupport::OffscreenWatcher run(TOVANEL_WATCHER, logind.environment());
///     QVERIFY(run.start(testsupport::wholeDaySettings(...)));
///     QVERIFY(run.endsCleanly());
class OffscreenWatcher {
public:
    OffscreenWatcher(const QString &program, QProcessEnvironment environment);
    ~OffscreenWatcher();
    OffscreenWatcher(const OffscreenWatcher &) = delete;
    OffscreenWatcher &operator=(const OffscreenWatcher &) = delete;

    /// A file in the run's folder; its path itself for an empty name.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    /// Writes `settings` and starts the watcher; false when either failed.
    bool start(const QByteArray &settings);
    /// Milliseconds since the start.
    qint64 elapsed() const { return m_clock.elapsed(); }

    /// Waits up to `timeoutMs` for the watcher to end; true when it ended
    /// with status 0.
    bool endsCleanly(int timeoutMs = 60000);

    QProcess &process() { return m_process; }

private:
    QString m_program;
    QTemporaryDir m_dir;
    QProcess m_process;
    QElapsedTimer m_clock;
};

} // namespace testsupport

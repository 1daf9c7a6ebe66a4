/*
 * Builds a settings file and runs a program against it in a temporary folder, with the environment
 * prepared in the constructor and the settings written by start() just before the launch. The
 * process is judged afterwards by endsCleanly(), or killed by the destructor if it is still
 * running.
 */
#include "offscreen_watcher.h"

#include <QDir>
#include <QFile>

namespace testsupport {

QByteArray wholeDaySettings(const QString &file, int idleMinutes, int quitTime, const QString &comPort)
{
    return "[Options]\r\nFile=" + file.toLocal8Bit()
        + "\r\nStartHour=0\r\nStartMinute=0\r\nEndHour=0\r\nEndMinute=0\r\nIdleMinutes=" + QByteArray::number(idleMinutes)
        + "\r\nQuitTime=" + QByteArray::number(quitTime) + "\r\nComPort=" + comPort.toLocal8Bit() + "\r\nVisible=0\r\n"
        + "[Week]\r\nMonday=1\r\nTuesday=1\r\nWednesday=1\r\nThursday=1\r\nFriday=1\r\nSaturday=1\r\nSunday=1\r\n";
}

OffscreenWatcher::OffscreenWatcher(const QString &program, QProcessEnvironment environment)
    : m_program(program)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("config/tovanel"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(m_dir.path());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

OffscreenWatcher::~OffscreenWatcher()
{
    // Waiting after the kill lets the process be reaped before its QProcess and folder are
    // destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool OffscreenWatcher::start(const QByteArray &settings)
{
    QFile file(path(QStringLiteral("config/tovanel/Tovanel.Ini")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(settings) != settings.size())
        return false;
    // Closing flushes the buffered settings, so the program finds the whole file when it starts.
    file.close();
    m_process.start(m_program, {});
    // The clock starts before the wait below, so elapsed() includes the time the launch takes.
    m_clock.start();
    return m_process.waitForStarted(60000);
}

bool OffscreenWatcher::endsCleanly(int timeoutMs)
{
    // waitForFinished() is false for a process that has already ended.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
        return false;
    // A crash fails the first test, whatever exit code is reported with it.
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

} // namespace testsupport

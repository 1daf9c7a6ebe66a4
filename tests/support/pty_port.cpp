/*
 * Creates a pseudo-terminal pair that stands in for a serial port, and offers the slave side
 * through a symlink in a temporary directory. The constructor does all the setup and leaves a
 * reason in m_error if a step fails. The destructor deletes the port's lock file and closes the
 * master.
 */
#include "pty_port.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

PtyPort::PtyPort()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory: ") + m_dir.errorString();
        return;
    }
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        m_error = QStringLiteral("openpty: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    // Raw mode, so that nothing a holder might write is echoed back at it.
    termios tio {};
    // The settings belong to the terminal, not to this descriptor, so they outlast closing the
    // slave while the master stays open.
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::close(slave);
    m_device = QString::fromLocal8Bit(name);
    m_link = m_dir.filePath(QStringLiteral("ttyTEST0"));
    if (::symlink(name, QFile::encodeName(m_link).constData()) != 0) {
        m_error = QStringLiteral("symlink: ") + QString::fromLocal8Bit(std::strerror(errno));
        ::close(master);
        return;
    }
    // Stored last, so a constructor that returned early has no descriptor here for the destructor
    // to close.
    m_master = master;
}

PtyPort::~PtyPort()
{
    if (m_master >= 0) {
        QFile::remove(lockFilePath());
        ::close(m_master);
    }
}

QString PtyPort::lockName() const
{
    QString name = m_device;
    // For /dev/pts/5 this leaves pts/5, and the slash then becomes an underscore: pts_5, with the
    // lock file named LCK..pts_5.
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    return name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

QString PtyPort::lockFilePath() const
{
    const QString dir = QDir(QStringLiteral("/run/lock")).exists() ? QStringLiteral("/run/lock")
                                                                     : QStringLiteral("/var/lock");
    return dir + QStringLiteral("/LCK..") + lockName();
}

} // namespace testsupport

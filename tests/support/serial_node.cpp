/*
 * Claims a turn on the machine's serial ports through a file lock, then picks the first usable one
 * and makes two private nodes for it. The constructor does all the work, and m_node is filled in
 * last, so leaving early at any step gives an invalid object with m_error set. The lock descriptor
 * stays open for the object's lifetime, which is what keeps other runs waiting.
 */
#include "serial_node.h"

#include "port_probe.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

namespace {

/// Opens and closes the node as the probe would; true when it is a terminal.
bool opensAsTerminal(const QByteArray &path, QString *why)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("%1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Opening is not proof enough: a ttyS node with no hardware behind it can open and still fail
    // tcgetattr.
    termios tio {};
    const bool terminal = ::tcgetattr(fd, &tio) == 0;
    ::close(fd);
    if (!terminal)
        *why = QFile::decodeName(path) + QStringLiteral(": not a terminal");
    return terminal;
}

} // namespace

SerialNode::SerialNode()
{
    // One run at a time on this machine; a crashed run's lock goes with it.
    m_lock = ::open("/tmp/tovanel-serial-node.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    const QDeadlineTimer deadline(180000);
    // LOCK_NB with a short sleep lets the deadline end the wait; a plain flock could block
    // forever.
    while (m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("another test run has held the serial device for three minutes");
            return;
        }
        QThread::msleep(50);
    }
    if (m_lock < 0) {
        m_error = QStringLiteral("cannot open /tmp/tovanel-serial-node.lock: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }

    QString why = QStringLiteral("no /dev/ttyS0 … /dev/ttyS3 on this machine");
    // `continue` tries the next number; `break` gives up, with `why` holding the reason for the
    // final message.
    for (int n = 0; n < 4 && m_device.isEmpty(); ++n) {
        const QByteArray path = "/dev/ttyS" + QByteArray::number(n);
        struct stat st {};
        if (::stat(path.constData(), &st) != 0 || !S_ISCHR(st.st_mode) || !opensAsTerminal(path, &why))
            continue;
        const QByteArray first = QFile::encodeName(m_dir.filePath(QStringLiteral("port")));
        const QByteArray node = QFile::encodeName(m_dir.filePath(QStringLiteral("modem")));
        // The shared st_rdev makes both nodes lead to the same line, while each has an inode of
        // its own.
        if (::mknod(first.constData(), S_IFCHR | 0600, st.st_rdev) != 0
            || ::mknod(node.constData(), S_IFCHR | 0600, st.st_rdev) != 0) {
            why = QStringLiteral("mknod %1 %2:%3: %4")
                      .arg(QFile::decodeName(node))
                      .arg(major(st.st_rdev))
                      .arg(minor(st.st_rdev))
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        if (!opensAsTerminal(node, &why)) // a temporary folder mounted nodev
            break;
        const tovanel::PortProbe probe = tovanel::probeDevice(QFile::decodeName(first));
        if (!probe.isFree()) {
            why = QStringLiteral("the serial device is in use: ") + probe.reason;
            break;
        }
        m_device = QFile::decodeName(path);
        m_first = QFile::decodeName(first);
        m_node = QFile::decodeName(node);
    }
    if (m_node.isEmpty())
        m_error = QStringLiteral("no serial device with a second node to test with: ") + why;
}

QString SerialNode::lockFilePath() const
{
    if (m_device.isEmpty())
        return {};
    // mid(5) drops "/dev/", so "/dev/ttyS0" gives "/run/lock/LCK..ttyS0".
    return QStringLiteral("/run/lock/LCK..") + m_device.mid(5);
}

void SerialNode::removeLockOf(qint64 pid) const
{
    QFile lock(lockFilePath());
    // Trimming allows for a padded number and a newline. Text that is no number reads as 0, which
    // the pid > 0 test keeps from matching.
    if (pid > 0 && lock.open(QIODevice::ReadOnly) && lock.read(64).trimmed().toLongLong() == pid)
        QFile::remove(lockFilePath());
}

SerialNode::~SerialNode()
{
    // Closing the descriptor releases the flock; the lock file itself stays for the next run.
    if (m_lock >= 0)
        ::close(m_lock);
}

} // namespace testsupport

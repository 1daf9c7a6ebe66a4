#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

/// A pseudo-terminal standing in for a serial port. Only the master side is
/// kept open, so the slave is free for the code under test (and for holder
/// processes) to open; it is reached through a symlink in a temporary
/// directory, the way a port under /dev/serial/by-id is.
///
///     testsupport::PtyPort port;
///     QVERIFY2(port.isValid(), qPrintable(port.errorString()));
///     services.ProbeCommPort(port.path().toLocal8Bit());
///
/// The destructor closes the master and removes the symlink, and removes a
/// UUCP lock file for the slave that a killed holder may have left behind.
class PtyPort {
public:
    PtyPort();
    ~PtyPort();
    PtyPort(const PtyPort &) = delete;
    PtyPort &operator=(const PtyPort &) = delete;

    bool isValid() const { return m_master >= 0; }
    const QString &errorString() const { return m_error; }

    /// The symlink to the slave: the name to give as the port.
    const QString &path() const { return m_link; }
    /// The slave device itself, "/dev/pts/N".
    const QString &devicePath() const { return m_device; }
    /// The slave's UUCP lock name relative to /dev, "pts_N".
    QString lockName() const;
    /// Where a UUCP lock for the slave goes: "/run/lock/LCK..pts_N" (or under
    /// /var/lock where /run/lock is missing).
    QString lockFilePath() const;
    /// The temporary directory that holds the symlink; tests may put other
    /// files (a settings file, pid files) there.
    QString dirPath() const { return m_dir.path(); }
    int masterFd() const { return m_master; }

private:
    QTemporaryDir m_dir;
    QString m_link;
    QString m_device;
    QString m_error;
    int m_master = -1;
};

} // namespace testsupport

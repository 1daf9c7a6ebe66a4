#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

/// A real serial device of this machine (/dev/ttyS0 and the like) reached
/// through two device nodes of its own, made with mknod in a temporary
/// directory: a program that opens the second node holds the same line, and
/// the kernel tells the first node's watchers nothing of it. A pseudo-terminal
/// cannot stand in (devpts refuses opens through another node). Neither node
/// is /dev's own, whose opens by anything else on the machine (a probe of
/// COM1) would disturb what the first node's watchers see.
///
/// The device is only ever opened and closed, never written or configured.
/// Runs of these tests on one machine take turns through a lock file, so that
/// one run's holder is never another run's surprise.
///
///     testsupport::SerialNode serial;
///     if (!serial.isValid())
///         QSKIP(qPrintable(serial.errorString()));
class SerialNode {
public:
    SerialNode();
    ~SerialNode();
    SerialNode(const SerialNode &) = delete;
    SerialNode &operator=(const SerialNode &) = delete;

    bool isValid() const { return !m_node.isEmpty(); }
    /// Why there is no device: no serial device that opens as a terminal, no
    /// right to mknod, a temporary folder mounted nodev, the line in use.
    const QString &errorString() const { return m_error; }

    /// The device's own node, "/dev/ttyS0".
    const QString &devicePath() const { return m_device; }
    /// The node to watch, in dirPath().
    const QString &firstNode() const { return m_first; }
    /// The other node, in dirPath().
    const QString &secondNode() const { return m_node; }
    QString dirPath() const { return m_dir.path(); }

    /// The UUCP lock file a dial-out program makes for the device by its
    /// usual name: "/run/lock/LCK..ttyS0".
    QString lockFilePath() const;
    /// Removes that lock file if it names `pid` (a lock a test made, left by
    /// a holder that was killed); any other is left alone.
    void removeLockOf(qint64 pid) const;

private:
    QTemporaryDir m_dir;
    QString m_device;
    QString m_first;
    QString m_node;
    QString m_error;
    int m_lock = -1;
};

} // namespace testsupport

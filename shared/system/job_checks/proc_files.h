#pragma once

// The checks' one way into /proc: every file is read below the root a check
// was given ("/proc", or a test's own tree), through descriptors UniqueFd owns.

#include "unique_fd.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <optional>
#include <sys/types.h>

namespace tovanel::proc {

/// The name, state and start time of /proc/<pid>/stat.
struct StatLine {
    QByteArray comm;
    char state = '?';
    quint64 startTime = 0;
};

std::optional<StatLine> parseStat(const char *text, ssize_t size);

/// Reads a small file whole from its start into `buffer`, again and again
/// from one descriptor: the number of bytes, or -1.
ssize_t readWhole(int fd, char *buffer, size_t size);

/// Opens a file for reading by its path, as a check that was handed the
/// path of one file (not a root) reads it.
UniqueFd openFile(const QByteArray &path);

/// One /proc, opened once. Paths are relative to its root.
class ProcFiles {
public:
    explicit ProcFiles(QString root = QStringLiteral("/proc"));

    /// The root, for messages.
    const QByteArray &root() const { return m_rootPath; }

    /// Opens a file below the root for reading; holds nothing when it
    /// cannot be opened.
    UniqueFd open(const char *relative) const;
    /// Reads a small file below the root whole; the number of bytes, or -1.
    ssize_t read(const char *relative, char *buffer, size_t size) const;
    /// The same for `<pid>/<file>`.
    ssize_t readOf(pid_t pid, const char *file, char *buffer, size_t size) const;
    /// The target of the link `<pid>/<file>`; empty where it cannot be read.
    QByteArray linkOf(pid_t pid, const char *file) const;
    /// The owner of `<pid>`; nullopt when the process is gone.
    std::optional<uid_t> ownerOf(pid_t pid) const;
    /// `<pid>/stat`, parsed; nullopt when the process is gone.
    std::optional<StatLine> statOf(pid_t pid) const;
    /// Whether `path` names a regular file: an absolute path as it is, a
    /// relative one below the root. Only the attributes the kernel holds are
    /// asked for (a network file system that does not answer holds nothing
    /// up), and nothing is mounted on the way.
    bool regularFile(const QByteArray &path) const;

    /// The numbered entries of the directory `relative` ("." for the root:
    /// every process), in the order the directory gives them.
    QList<pid_t> numbered(const char *relative = ".") const;
    /// The processes with a pid in (after, upTo], in pid order. Where the
    /// root lists by position (the kernel's /proc, known from a listing of
    /// the whole), only that part of the list is read; elsewhere the whole.
    QList<pid_t> pidsIn(pid_t after, pid_t upTo) const;
    /// Whether pidsIn() reads only the part it is asked for.
    bool listsByRange() const { return m_pidPosition >= 0; }

private:
    int dir() const;
    /// Lists the root from its start, and learns whether its positions
    /// follow the pids.
    QList<pid_t> listRoot() const;

    QByteArray m_rootPath;
    mutable UniqueFd m_dir;
    /// The kernel's /proc places process `pid` at position pid + this; -1
    /// while not known.
    mutable off_t m_pidPosition = -1;
};

} // namespace tovanel::proc

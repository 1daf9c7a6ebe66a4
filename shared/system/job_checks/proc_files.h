#pragma once

// The checks' one way into /proc: every file is read below the root a check
// was given ("/proc", or a test's own tree), through descriptors UniqueFd owns.

#include "unique_fd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstring>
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

/// Reads a small file of one record (a process's stat or comm, loadavg, a
/// sysctl) whole from its start into `buffer`, again and again from one
/// descriptor: the number of bytes, or -1. Not for a table of many lines:
/// findLine() and ProcFiles::readAll() read those.
ssize_t readWhole(int fd, char *buffer, size_t size);

/// One pread, tried again when a signal cuts it short.
ssize_t readAt(int fd, char *buffer, size_t size, off_t offset);

/// Reads the table `fd` (a line a record, as /proc/net/dev) from its start
/// until `take` returns true for a line, given without its newline: whether
/// one did. The kernel hands such a table out a page at a time, so a read
/// that leaves room is not its end; the reading stops at the line taken,
/// most often within the first page.
template<typename Take>
bool findLine(int fd, Take take)
{
    if (fd < 0)
        return false;
    char buffer[8192];
    size_t kept = 0; // the start of a line that the last read cut off
    off_t offset = 0;
    for (;;) {
        const ssize_t n = readAt(fd, buffer + kept, sizeof buffer - kept, offset);
        if (n < 0)
            return false;
        const size_t have = kept + size_t(n);
        size_t at = 0;
        while (const void *eol = std::memchr(buffer + at, '\n', have - at)) {
            const size_t end = size_t(static_cast<const char *>(eol) - buffer);
            if (take(QByteArrayView(buffer + at, qsizetype(end - at))))
                return true;
            at = end + 1;
        }
        // The end, with a last line that has no newline.
        if (n == 0)
            return have > at && take(QByteArrayView(buffer + at, qsizetype(have - at)));
        kept = have - at;
        if (kept == sizeof buffer)
            return false; // a line longer than the buffer: no table of ours
        std::memmove(buffer, buffer + at, kept);
        offset += n;
    }
}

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
    /// Reads a small file of one record below the root whole; the number
    /// of bytes, or -1.
    ssize_t read(const char *relative, char *buffer, size_t size) const;
    /// Reads a file below the root to its end, however many pages the
    /// kernel hands it out in; empty where it cannot be read.
    QByteArray readAll(const char *relative) const;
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

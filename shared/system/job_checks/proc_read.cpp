/*
 * Reads a small /proc file into the caller's buffer and takes the name, state and start time out
 * of a stat line by position; no terminating zero is added, so the length goes with the text.
 */
#include "proc_read.h"

#include <QByteArrayView>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tovanel::proc {

ssize_t readSmall(const char *path, char *buffer, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t total = 0;
    while (total < size) {
        const size_t room = size - total;
        const ssize_t n = ::read(fd, buffer + total, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += size_t(n);
        // A file of /proc comes whole in one read that leaves room.
        if (size_t(n) < room)
            break;
    }
    ::close(fd);
    return ssize_t(total);
}

std::optional<StatLine> parseStat(const char *text, ssize_t size)
{
    const QByteArrayView line(text, size);
    const qsizetype open = line.indexOf('(');
    // The name may itself hold spaces and parentheses, so the last ')' ends it: "7 (a) b) S 1"
    // gives "a) b".
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open || close + 2 >= size)
        return std::nullopt;
    StatLine stat;
    stat.comm = line.sliced(open + 1, close - open - 1).toByteArray();
    stat.state = line.at(close + 2);
    // After the name: state is field 3; starttime is field 22.
    int field = 3;
    qsizetype i = close + 2;
    while (i < size && field < 22) {
        // Nineteen spaces lead from field 3 to 22, leaving `i` on starttime's first digit; a line
        // that ends sooner leaves startTime at 0.
        if (line.at(i) == ' ')
            ++field;
        ++i;
    }
    while (i < size && line.at(i) >= '0' && line.at(i) <= '9')
        stat.startTime = stat.startTime * 10 + quint64(line.at(i++) - '0');
    return stat;
}

} // namespace tovanel::proc

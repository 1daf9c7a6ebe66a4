#pragma once

// Small readings of /proc shared by the checks.

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <optional>
#include <sys/types.h>

namespace tovanel::proc {

/// Reads a small file whole into `buffer`; the number of bytes, or -1.
ssize_t readSmall(const char *path, char *buffer, size_t size);

/// The name, state and start time of /proc/<pid>/stat.
struct StatLine {
    QByteArray comm;
    char state = '?';
    quint64 startTime = 0;
};

std::optional<StatLine> parseStat(const char *text, ssize_t size);

} // namespace tovanel::proc

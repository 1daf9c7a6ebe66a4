/*
 * Samples one interface's byte counters and turns the difference between two samples into a rate,
 * and the rate into busy or free. The constructor takes the first sample, so the first probe can
 * already give a rate. Each probe then moves the sample on, and a rate above the limit also
 * restarts the hold and the count of quiet time.
 */
#include "network_check.h"

#include "proc_files.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovanel {

namespace {

QString seconds(qint64 ms)
{
    // Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2.
    return QString::number((ms + 500) / 1000);
}

} // namespace

NetworkCheck::NetworkCheck(QByteArray interface, qint64 bytesPerSecond, qint64 holdSeconds, MonotonicClock clock,
                           QString netDev)
    : m_interface(std::move(interface)), m_limit(bytesPerSecond), m_holdMs(holdSeconds * 1000),
      m_clock(std::move(clock)), m_netDev(QFile::encodeName(netDev)), m_shownName(QString::fromLocal8Bit(m_interface))
{
    m_lastBytes = counters();
    m_lastAtMs = m_clock();
    m_quietSinceMs = m_lastAtMs;
}

NetworkCheck::~NetworkCheck() = default;

std::optional<quint64> NetworkCheck::counters()
{
    // One open for the run; each read starts the table afresh, and stops at
    // the interface's line.
    if (!m_fd.valid())
        m_fd = proc::openFile(m_netDev);
    std::optional<quint64> bytes;
    // "  eth0: rx_bytes rx_packets … (8 fields) tx_bytes …", read in place.
    proc::findLine(m_fd.get(), [&](QByteArrayView line) {
        const qsizetype colon = line.indexOf(':');
        // The whole name must match, so "eth0" does not take the line of "eth01".
        if (colon < 0 || line.first(colon).trimmed() != m_interface)
            return false;
        // Nine numbers reach from the received bytes, field 0, to the sent bytes, field 8; the
        // rest of the line is not read.
        quint64 fields[9] = {};
        const char *at = line.data() + colon + 1;
        const char *const eol = line.data() + line.size();
        for (quint64 &field : fields) {
            while (at < eol && (*at == ' ' || *at == '\t'))
                ++at;
            const auto [next, error] = std::from_chars(at, eol, field);
            // Stopping here leaves `bytes` empty, so the caller treats an unreadable line like a
            // missing interface.
            if (error != std::errc() || (next < eol && *next != ' ' && *next != '\t'))
                return true; // the interface's line, unreadable
            at = next;
        }
        bytes = fields[0] + fields[8];
        return true;
    });
    return bytes;
}

CheckState NetworkCheck::probe(bool)
{
    // Asked every tick, and the rate changes with every one: the texts are
    // put together without arg()'s parse.
    const QString &name = m_shownName;
    const std::optional<quint64> bytes = counters();
    const qint64 atMs = m_clock();
    // The old sample and the hold go together: an interface that comes back starts with no rate,
    // and is free until a later sample exceeds the limit.
    if (!bytes) {
        m_lastBytes.reset();
        m_busyUntilMs.reset();
        return {false, QStringLiteral("network ") + name + QStringLiteral(" not found"), name};
    }
    const qint64 elapsedMs = atMs - m_lastAtMs;
    // From 1000 to 4000 bytes in 2000 ms is 3000 * 1000 / 2000 = 1500 B/s.
    std::optional<qint64> rate;
    // Counters that went back (the interface was made anew) start afresh.
    if (m_lastBytes && *bytes >= *m_lastBytes && elapsedMs > 0)
        rate = qint64((*bytes - *m_lastBytes) * 1000 / quint64(elapsedMs));
    // A second probe within the same millisecond keeps the old sample, so the bytes moved since
    // then still count in the next rate.
    if (!m_lastBytes || elapsedMs > 0) {
        m_lastBytes = bytes;
        m_lastAtMs = atMs;
    }
    const QString now = rate ? QString::number(*rate) + QStringLiteral(" B/s") : QStringLiteral("no rate yet");
    const QString shownNow = name + u' ' + now;
    const QString why = QStringLiteral("network ") + shownNow;
    // A rate equal to the limit is quiet. With a hold of 30 s, a busy sample at 10000 ms keeps the
    // answer busy up to 39999 ms and free from 40000 ms, unless another busy sample moves the end.
    if (rate && *rate > m_limit) {
        m_busyUntilMs = atMs + m_holdMs;
        m_quietSinceMs = atMs;
        return {true, why, shownNow};
    }
    const QString quiet = seconds(atMs - m_quietSinceMs);
    // A sample without a rate also comes here, so it neither extends the hold nor cuts it short.
    if (m_busyUntilMs && atMs < *m_busyUntilMs)
        return {true, why + QStringLiteral(", quiet for ") + quiet + QStringLiteral(" s of ") + seconds(m_holdMs)
                          + QStringLiteral(" s held"),
                shownNow};
    return {false, why + QStringLiteral(" for ") + quiet + QStringLiteral(" s"), shownNow};
}

} // namespace tovanel

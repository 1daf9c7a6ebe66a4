#pragma once

#include "job_check.h"
#include "unique_fd.h"

#include <QByteArray>

#include <optional>

namespace tovanel {

/// Traffic on one interface, from its counters in /proc/net/dev: busy while
/// it moves more than `bytesPerSecond` (received and sent together), and
/// for `holdSeconds` of quiet after that. A missing interface is free.
class NetworkCheck final : public JobCheck {
public:
    NetworkCheck(QByteArray interface, qint64 bytesPerSecond, qint64 holdSeconds, MonotonicClock clock = monotonicMs,
                 QString netDev = QStringLiteral("/proc/net/dev"));
    ~NetworkCheck() override;

    QString kind() const override { return QStringLiteral("network"); }
    QString name() const override { return m_shownName; }
    QString description() const override { return QStringLiteral("network %1").arg(m_shownName); }
    CheckState probe(bool beforeExit) override;

    /// The interface's received plus sent bytes now; nullopt when it is not
    /// there (or the counters cannot be read).
    std::optional<quint64> counters();
    const QByteArray &interface() const { return m_interface; }

private:
    QByteArray m_interface;
    qint64 m_limit;
    qint64 m_holdMs;
    MonotonicClock m_clock;
    QByteArray m_netDev;
    QString m_shownName;
    UniqueFd m_fd;
    std::optional<quint64> m_lastBytes;
    qint64 m_lastAtMs = 0;
    std::optional<qint64> m_busyUntilMs; ///< end of the hold after the last busy sample
    qint64 m_quietSinceMs = 0;
};

} // namespace tovanel

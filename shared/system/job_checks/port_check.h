#pragma once

#include "job_check.h"
#include "system_services.h"

namespace tovanel {

/// The serial line as a check, over the answer the sequence probed.
class PortCheck final : public JobCheck {
public:
    explicit PortCheck(QString portName) : m_portName(std::move(portName)) {}
    QString kind() const override { return QStringLiteral("port"); }
    QString name() const override { return m_portName; }
    QString description() const override { return QStringLiteral("port %1").arg(m_portName); }
    CheckState probe(bool) override { return m_state; }
    void take(const PortProbe &probe);

private:
    QString m_portName;
    CheckState m_state;
    bool m_taken = false; ///< m_state holds the texts of a probe
    PortProbe::State m_takenState{};
    QString m_takenReason;
};

} // namespace tovanel

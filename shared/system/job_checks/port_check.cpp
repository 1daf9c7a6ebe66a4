#include "port_check.h"

namespace tovanel {

void PortCheck::take(const PortProbe &probe)
{
    // The line mostly reads the same tick after tick: its texts are made
    // again only when what they say changes.
    const QString &reason = probe.isFree() ? QString() : probe.reason;
    if (m_taken && m_takenState == probe.state && m_takenReason == reason)
        return;
    m_taken = true;
    m_takenState = probe.state;
    m_takenReason = reason;
    if (probe.isFree())
        m_state = {false, QStringLiteral("port %1 free").arg(m_portName), m_portName};
    else
        m_state = {true, QStringLiteral("port %1 %2%3")
                             .arg(m_portName,
                                  probe.state == PortProbe::State::InUse ? QStringLiteral("in use")
                                                                         : QStringLiteral("unusable"),
                                  probe.reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(probe.reason)),
                   m_portName};
}

} // namespace tovanel

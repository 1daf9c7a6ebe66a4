/*
 * Builds the list of checks from the settings, then passes the launch and each tick on to them.
 * The list owns the checks; m_port and m_program only point into it, and stay null when that check
 * is off. A tick first hands the line's probe to the port check, then asks every check and logs
 * the answers that changed.
 */
#include "job_checks.h"

#include "cp932.h"
#include "network_check.h"
#include "port_check.h"
#include "process_check.h"
#include "program_check.h"

#include <QFile>
#include <QStringList>

#include <unistd.h>

namespace tovanel {

JobChecks::JobChecks(const JobCheckSettings &settings, const QString &portName, Log log)
    : JobChecks(settings, portName, std::move(log), Options{::geteuid()})
{
}

JobChecks::JobChecks(const QString &portName) : JobChecks(JobCheckSettings{}, portName, {}, Options{})
{
}

JobChecks::JobChecks(const JobCheckSettings &settings, const QString &portName, Log log, Options options)
    : m_log(std::move(log))
{
    if (settings.watchesPort()) {
        auto port = std::make_unique<PortCheck>(portName);
        m_port = port.get();
        m_checks.push_back(std::move(port));
    }
    if (settings.watchesProgram()) {
        auto program = std::make_unique<ProgramCheck>();
        m_program = program.get();
        m_checks.push_back(std::move(program));
    }
    if (settings.watchesProcesses())
        m_checks.push_back(
            std::make_unique<ProcessCheck>(settings.processNames(), options.uid, options.uid == 0, options.procRoot));
    if (settings.watchesNetwork()) {
        // The setting holds the name in CP932; the check compares it with the table's raw bytes,
        // so it is encoded as file names are.
        const QByteArray name = QFile::encodeName(cp932::decode(settings.networkInterface()));
        m_checks.push_back(std::make_unique<NetworkCheck>(name, settings.NetworkBytes, settings.NetworkHold,
                                                          options.clock, options.netDev));
    }
    // The entries start empty, which differs from both true and false, so each check's first
    // answer is logged too. portOnly() counts the checks and has to wait until the list is filled.
    m_last.resize(m_checks.size());
    if (portOnly())
        m_log = nullptr;
}

JobChecks::~JobChecks() = default;

QList<NamedCheck> JobChecks::checks() const
{
    QList<NamedCheck> named;
    for (const auto &check : m_checks)
        named.append({check->kind(), check->name()});
    return named;
}

void JobChecks::aboutToLaunch()
{
    if (m_program)
        m_program->aboutToLaunch();
}

void JobChecks::launched(const LaunchResult &launch)
{
    if (m_program)
        m_program->launched(launch);
}

QList<CheckState> JobChecks::ask(const PortProbe *port, bool beforeExit)
{
    // This must come before the loop, as the port check's probe() only returns what take() last
    // stored.
    if (m_port && port)
        m_port->take(*port);
    m_states.resize(qsizetype(m_checks.size()));
    // Every check is asked on every tick, so that each one's change is logged
    // when it happens.
    for (size_t i = 0; i < m_checks.size(); ++i) {
        const CheckState &state = m_states[qsizetype(i)] = m_checks[i]->probe(beforeExit);
        // Only the busy flag is compared: busy, busy, free gives two log lines, even if the text
        // changes on every tick.
        if (m_last[i] != state.busy) {
            m_last[i] = state.busy;
            if (m_log)
                m_log((state.busy ? QStringLiteral("busy: ") : QStringLiteral("free: ")) + state.why);
        }
    }
    return m_states;
}

bool JobChecks::busy(const PortProbe *port, bool beforeExit)
{
    return anyBusy(ask(port, beforeExit));
}

QString JobChecks::description() const
{
    QStringList parts;
    for (const auto &check : m_checks)
        parts << check->description();
    return parts.join(QStringLiteral(", "));
}

} // namespace tovanel

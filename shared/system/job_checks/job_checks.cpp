#include "job_checks.h"

#include "cp932.h"
#include "network_check.h"
#include "port_check.h"
#include "process_check.h"
#include "program_check.h"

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

QString shown(const QByteArray &localBytes)
{
    return QString::fromLocal8Bit(localBytes);
}

} // namespace

JobChecks::JobChecks(const JobCheckSettings &settings, const QString &portName, Log log)
    : JobChecks(settings, portName, std::move(log), Options{::geteuid()})
{
}

JobChecks::JobChecks(const JobCheckSettings &settings, const QString &portName, Log log, Options options)
    : m_log(std::move(log)), m_portName(portName)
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
        m_shownName = QCoreApplication::translate("tovanel::JobChecks", "プログラム");
    }
    if (settings.watchesProcesses()) {
        const QList<QByteArray> names = settings.processNames();
        m_checks.push_back(std::make_unique<ProcessCheck>(names, options.uid, options.uid == 0, options.procRoot));
        if (m_shownName.isEmpty())
            m_shownName = cp932::decode(names.constFirst());
    }
    if (settings.watchesNetwork()) {
        const QByteArray name = QFile::encodeName(cp932::decode(settings.networkInterface()));
        m_checks.push_back(std::make_unique<NetworkCheck>(name, settings.NetworkBytes, settings.NetworkHold,
                                                          options.clock, options.netDev));
        m_shownName = QString::fromLocal8Bit(name);
    }
    if (m_port)
        m_shownName = portName;
    m_last.resize(m_checks.size());
    m_states.resize(m_checks.size());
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

bool JobChecks::busy(const PortProbe *port, bool beforeExit)
{
    if (m_port && port)
        m_port->take(*port);
    bool any = false;
    // Every check is asked on every tick, so that each one's change is logged
    // when it happens.
    for (size_t i = 0; i < m_checks.size(); ++i) {
        const CheckState &state = m_states[i] = m_checks[i]->probe(beforeExit);
        any = any || state.busy;
        if (m_last[i] != state.busy) {
            m_last[i] = state.busy;
            if (m_log)
                m_log((state.busy ? QStringLiteral("busy: ") : QStringLiteral("free: ")) + state.why);
        }
    }
    return any;
}

QString JobChecks::description() const
{
    QStringList parts;
    for (const auto &check : m_checks) {
        if (auto *process = dynamic_cast<const ProcessCheck *>(check.get())) {
            QStringList names;
            for (const QByteArray &name : process->names())
                names << shown(name);
            parts << QStringLiteral("process %1%2").arg(names.join(QLatin1Char(',')),
                                                         process->anyUser() ? QStringLiteral(" (any user's: run as root)")
                                                                            : QString());
        } else if (auto *network = dynamic_cast<const NetworkCheck *>(check.get())) {
            parts << QStringLiteral("network %1").arg(QString::fromLocal8Bit(network->interface()));
        } else if (check.get() == m_port) {
            parts << QStringLiteral("port %1").arg(m_portName);
        } else {
            parts << check->kind();
        }
    }
    return parts.join(QStringLiteral(", "));
}

QString JobChecks::shownName() const
{
    return m_shownName;
}

} // namespace tovanel

#pragma once

#include "clock.h"
#include "system_services.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tovanel {

namespace detail {
class LogindWatch;
class OpenHolderCache;
}

/// The `[Ports]` section of the settings file as it was at the start: which
/// device each COMn name stands for. Read once; the run never reads the file
/// again, so a hand edit takes effect at the next start.
class PortTable {
public:
    PortTable() = default;
    /// Reads `[Ports]` of the settings file at `settingsPath`; a missing or
    /// unreadable file or section gives the empty table.
    static PortTable read(const QString &settingsPath);
    /// The table of `[Ports]` entries already read (profile::sectionEntries).
    static PortTable fromEntries(const QList<std::pair<QByteArray, QByteArray>> &entries);

    /// The device a port name stands for: COMn through the table, else
    /// /dev/ttyS(n-1); an absolute path as it is; empty for anything else
    /// (a table entry that is no absolute path included).
    QString resolve(const QByteArray &name) const;

private:
    std::vector<std::pair<int, QByteArray>> m_devices; ///< n of COMn, the raw value
};

/// The system services on Linux: ports as ttys with their lock conventions,
/// power-off and reboot through systemd-logind, detached launches, the
/// journal and syslog.
class LinuxSystemServices final : public SystemServices {
public:
    /// How long the kept answer of a scan of every process is trusted at most.
    /// A full scan costs about a thousand kept answers, so at one probe a
    /// second this keeps the mean cost of a probe near that of a kept one.
    static constexpr std::chrono::milliseconds KeptAnswerTrust = std::chrono::minutes(2);

    /// `ports` maps COMn names to devices, as read at the start.
    explicit LinuxSystemServices(PortTable ports = {}, std::chrono::milliseconds keptAnswerTrust = KeptAnswerTrust);
    ~LinuxSystemServices() override;

    /// How long a probe waits for a scan of every process that it needs
    /// (negative, the default: until it ends). Past it, the probe answers
    /// from what it found before, or "in use": never "free" on doubt. The
    /// watcher bounds it so that its window never waits long on a scan.
    void setScanWait(std::chrono::milliseconds wait);

    PortProbe ProbeCommPort(const QByteArray &name) override;
    PortProbe ProbeCommPortBeforeExit(const QByteArray &name) override;
    void AnnounceProbe(const QByteArray &name, bool beforeExit) override;
    SessionEndResult ExitWindowsSession() override;
    SessionEndResult RestartComputer() override;
    bool ShutdownBlockLifted() override;
    LaunchResult LaunchProgram(const QByteArray &commandLine) override;
    bool FileExists(const QByteArray &name) override;
    void Log(const QString &line) override;
    /// To the systemd journal where one runs, with the decision's fields;
    /// else, or when the journal does not take it, the plain line to syslog.
    void Log(const Decision &decision) override;

private:
    PortTable m_ports;
    /// Spares the once-a-second probe the scan of every process while the
    /// port's node sees no opens or closes.
    std::unique_ptr<detail::OpenHolderCache> m_holders;
    /// After a refusal for a block: hears when logind no longer reports one.
    std::unique_ptr<detail::LogindWatch> m_logindWatch;

    SessionEndResult watchForLift(const SessionEndResult &result);
};

/// Splits a command line into words as the POSIX shell does (quotes and
/// backslashes), with no expansion. nullopt for an unbalanced quote or a
/// trailing backslash.
std::optional<QStringList> splitCommandLine(const QString &commandLine);

} // namespace tovanel

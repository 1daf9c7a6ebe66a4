#pragma once

#include "clock.h"
#include "system_services.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovanel {

namespace detail {
class OpenHolderCache;
}

/// The system services on Linux: ports as ttys with their lock conventions,
/// power-off and reboot through systemd-logind, detached launches, syslog.
class LinuxSystemServices final : public SystemServices {
public:
    /// `settingsPath` is the settings file whose `[Ports]` section maps COMn
    /// names to devices.
    explicit LinuxSystemServices(QString settingsPath);
    ~LinuxSystemServices() override;

    PortProbe ProbeCommPort(const QByteArray &name) override;
    SessionEndResult ExitWindowsSession() override;
    SessionEndResult RestartComputer() override;
    LaunchResult LaunchProgram(const QByteArray &commandLine) override;
    bool FileExists(const QByteArray &name) override;
    void Log(const QString &line) override;

private:
    QString m_settingsPath;
    /// Spares the once-a-second probe the scan of every process while the
    /// port's node sees no opens or closes.
    std::unique_ptr<detail::OpenHolderCache> m_holders;
};

/// The device a port name stands for: COMn through `[Ports]` of the settings
/// file, else /dev/ttyS(n-1); an absolute path as it is; empty for anything else.
QString resolvePortName(const QByteArray &name, const QString &settingsPath);

/// Probes a device path (see SystemServices::ProbeCommPort).
PortProbe probeDevice(const QString &device);

/// Splits a command line into words as the POSIX shell does (quotes and
/// backslashes), with no expansion. nullopt for an unbalanced quote or a
/// trailing backslash.
std::optional<QStringList> splitCommandLine(const QString &commandLine);

} // namespace tovanel

#pragma once

// The [Watch] section in memory: which checks tell the watcher that the job
// is still busy, and the rules that follow from them. How the keys stand in
// the file is in the key table (settings_schema.h); their load and save in
// settings_load.h.

#include <QByteArray>
#include <QList>

namespace tovanel {

/// The values of [Watch] as the watcher uses them. Texts are CP932 bytes.
/// Each field's initial value is its key's default, the same for both
/// programs.
struct JobCheckSettings {
    static constexpr qint32 DefaultNetworkBytes = 2048;
    static constexpr qint32 DefaultNetworkHold = 30;

    bool Port = true;     ///< busy while the line of ComPort is in use
    bool Program = false; ///< busy while the launched program or anything it started runs
    QByteArray Process;   ///< process names, separated by commas
    QByteArray Network;   ///< an interface name
    qint32 NetworkBytes = DefaultNetworkBytes; ///< bytes per second, received and sent together
    qint32 NetworkHold = DefaultNetworkHold;   ///< seconds of quiet that still count as busy

    /// The names of Process: split at commas, blanks trimmed, empty items
    /// left out, each name once.
    QList<QByteArray> processNames() const;
    /// Network without blanks at its ends.
    QByteArray networkInterface() const { return Network.trimmed(); }

    bool watchesProgram() const { return Program; }
    bool watchesProcesses() const { return !processNames().isEmpty(); }
    bool watchesNetwork() const { return !networkInterface().isEmpty(); }
    /// A check other than the port's is on.
    bool watchesBeyondPort() const { return watchesProgram() || watchesProcesses() || watchesNetwork(); }
    /// No check is on: the watcher then watches the port all the same.
    bool allOff() const { return !Port && !watchesBeyondPort(); }
    /// Whether the port is one of the checks: asked for, or every check off.
    bool watchesPort() const { return Port || allOff(); }
    /// The port and nothing else is watched, as without the section: also
    /// when every check is off.
    bool portOnly() const { return !watchesBeyondPort(); }

    bool operator==(const JobCheckSettings &) const = default;
};

} // namespace tovanel

#pragma once

// The [Watch] section: which checks tell the watcher that the job is still
// busy. Its keys are read with the other settings at the start; a missing or
// unusable value gives its default, and the section is written only with the
// keys the user changed.

#include "settings_file.h"

#include <QByteArray>
#include <QList>

namespace tovanel {

inline constexpr char JobCheckSection[] = "Watch";

/// The values of [Watch] as the watcher uses them. Texts are CP932 bytes.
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
    /// No check is on: the watcher then watches the port all the same.
    bool allOff() const { return !Port && !watchesProgram() && !watchesProcesses() && !watchesNetwork(); }
    /// Whether the port is one of the checks: asked for, or every check off.
    bool watchesPort() const { return Port || allOff(); }
    /// The port and nothing else is watched, as without the section: also
    /// when every check is off.
    bool portOnly() const { return allOff() || (Port && !watchesProgram() && !watchesProcesses() && !watchesNetwork()); }

    bool operator==(const JobCheckSettings &) const = default;
};

/// Whether the file holds the section at all, and which of its keys.
struct JobCheckPresence {
    bool section = false;
    bool Port = false, Program = false, Process = false, Network = false, NetworkBytes = false, NetworkHold = false;
};

/// Reads [Watch], every value whole. A flag that is not a number, or a
/// negative NetworkBytes or NetworkHold, gives the default. `presence`, when
/// given, learns which keys
/// the file holds.
JobCheckSettings LoadJobCheckSettings(const SettingsFile &file, JobCheckPresence *presence = nullptr);
/// The same from the bytes one read of the file found.
JobCheckSettings LoadJobCheckSettings(const SettingsContent &content, JobCheckPresence *presence = nullptr);

/// A key of [Watch] that a load left out, or whose value it replaced by
/// the default.
struct JobCheckDropped {
    enum class Kind {
        UnknownKey,    ///< no check reads the key
        UnusableValue, ///< a flag or number that is not one, or is negative
        RepeatedKey,   ///< a later entry of a key: only the first is read
    };
    Kind kind;
    QByteArray key;   ///< as the file spells it
    QByteArray value; ///< the value the load did not use
    qint32 fallback = 0; ///< with UnusableValue: the default used in its place
};
/// What LoadJobCheckSettings() left out of the section, in the file's order.
QList<JobCheckDropped> droppedJobCheckValues(const SettingsContent &content);

/// Writes the keys of `now` whose values differ from `loaded`, and no other:
/// a section the user did not change stays byte for byte as it was. Throws
/// SettingsWriteError as the other writes do.
void SaveJobCheckSettings(const JobCheckSettings &loaded, const JobCheckSettings &now, const SettingsFile &file);
/// The same writes, added to those of a save that makes them all at once.
void SaveJobCheckSettings(const JobCheckSettings &loaded, const JobCheckSettings &now, SettingsWrites &writes);

} // namespace tovanel

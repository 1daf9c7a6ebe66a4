#pragma once

// The warnings of the check: what would silently spoil the watcher's next
// run. Each looks at one thing on its own, so that the report can list them
// in any order; each gives one line of display text (controls escaped).

#include "settings_file.h"
#include "settings_schema.h"
#include "system_services.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace check {

/// What stands at the settings path, as far as reading it goes.
struct SettingsFileState {
    enum class Kind { Missing, File, Directory, Fifo, Socket, Device, Unknown };

    Kind kind = Kind::Missing;
    bool readable = false;  ///< a regular file that this process could read
    QString error;          ///< why it could not be examined (Unknown) or read
    bool byteOrderMark = false; ///< the file begins with EF BB BF
    /// The name of the first section, when the byte order mark hides its header.
    std::optional<QByteArray> lostSection;
};

/// Looks at the path without following it into anything but a regular file:
/// a FIFO is never opened for a blocking read.
SettingsFileState examineSettingsFile(const QString &path);

/// Why a command line launches nothing, if it does not.
enum class CommandLineFault { None, Empty, EmptyProgram, UnbalancedQuote, TrailingBackslash };

CommandLineFault commandLineFault(const QByteArray &commandLine);

/// The path is there but the reader finds nothing in it.
std::optional<QString> settingsFileWarning(const QString &path, const SettingsFileState &state);

/// A byte order mark in front of the first section header.
std::optional<QString> byteOrderMarkWarning(const QString &path, const SettingsFileState &state);

/// The command line launches nothing (empty, unbalanced quote, trailing backslash).
std::optional<QString> commandLineWarning(const QByteArray &commandLine);

/// The program, resolved as the launch resolves it (a bare name through
/// PATH), is missing or cannot be run.
std::optional<QString> programWarning(const QString &program);

/// Run as root, the watcher and the editor refuse the settings file, as
/// another user could have planted it or could change it.
std::optional<QString> untrustedWarning(const QString &path);

/// Why root refuses what `fault` names, as words after its path: "is owned
/// by a user other than root".
QString untrustedReason(const tovanel::profile::Untrusted &fault);

/// The port can never read free, so monitoring never ends in a power-off.
std::optional<QString> portWarning(const QByteArray &portName, const tovanel::PortProbe &probe);

/// A value that the settings editor's next save would write otherwise, and
/// what that changes for the watcher, which now runs with `watcher` (its own
/// reading of the file, numbers as its window holds them). `device` gives
/// the device a port name stands for.
QString editorRewriteWarning(const tovanel::EditorRewrite &rewrite, const tovanel::Settings &watcher,
                             const std::function<QString(const QByteArray &)> &device);

} // namespace check

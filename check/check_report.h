#pragma once

#include "check_warnings.h"
#include "check_job_checks.h"
#include "clock.h"
#include "display_text.h"
#include "settings_file.h"
#include "settings_schema.h"
#include "system_services.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QString>
#include <QVariant>

#include <optional>

namespace check {

/// One of the 17 keys as the watcher will use it.
struct KeyReport {
    using Kind = tovanel::KeyKind;

    const char *section;
    const char *key;
    Kind kind;
    QVariant value;      ///< QByteArray (CP932), int or bool: what the watcher works with
    bool fromFile;       ///< false: the watcher's default
    bool presentInFile;  ///< the key is there, even when its text is not a number
    QByteArray fileText; ///< the text in the file, when present
};

/// What the watcher would do if it started now, and why.
struct Report {
    QString settingsPath; ///< the file read
    SettingsFileState settingsFile;
    /// Why `settingsPath` is the file read: the user's own, the site-wide
    /// defaults, or none at all.
    tovanel::SettingsSource settingsSource = tovanel::SettingsSource::User;
    QString userSettingsPath; ///< the user's own settings path, where tovconf saves
    QList<KeyReport> keys;
    tovanel::PortProbe port;
    QByteArray portName;
    QDateTime now;
    int dayOfWeek = 0; ///< 1 = Sunday … 7 = Saturday
    bool hiddenRestart = false;
    bool insideWindow = false;
    bool dayEnabled = false;

    /// The file whose presence makes the watcher's next start do nothing;
    /// that start removes it.
    QString skipPath;
    bool skipRequested = false;

    enum class Outcome { Close, PowerOff, Restart, Launch, Skip, Refuse };
    Outcome outcome = Outcome::Close;
    /// Run as root, what makes the watcher refuse its settings (the file it
    /// would read, or the site-wide file it would take the port table from):
    /// it then shows an error and does nothing else, skip file or not.
    std::optional<tovanel::profile::Untrusted> refusal;
    /// With the skip file there: what the start after the skipped one would do.
    Outcome afterSkip = Outcome::Close;
    /// QuitTime below 0: once launched, the watcher never powers off.
    bool neverPowersOff = false;
    QString program; ///< the program's name, without its options
    CommandLineFault commandLine = CommandLineFault::None;

    /// The real-time clock's wake alarm now set, in seconds since the epoch;
    /// nullopt when none is set or the clock has no alarm file.
    std::optional<qint64> wakeEpoch;
    /// Why the alarm file could not be read, when that is worth saying (a
    /// file named with --rtc, or one that is there but unreadable); the wake
    /// alarm is then unknown.
    QString wakeError;

    /// The values that the settings editor's next save would write otherwise.
    QList<tovanel::EditorRewrite> editorRewrites;

    /// The checks of the job ([Watch]) and their states now.
    JobChecksReport jobChecks;

    /// What would silently spoil the next run, one line of display text each.
    /// They never change the exit code.
    QStringList warnings;
};

/// Reads the settings exactly as the watcher does and runs the watcher's own
/// decisions of its second and third tick over them, without acting on any:
/// only `services.ProbeCommPort` and `services.FileExists` are called, and
/// the settings path and the program are looked at (never opened but to read).
Report buildReport(const QString &settingsPath, tovanel::SystemServices &services,
                   const tovanel::Clock &clock);
/// The same for the file that tovanel::findSettings found, saying why.
Report buildReport(const tovanel::SettingsLocation &where, tovanel::SystemServices &services,
                   const tovanel::Clock &clock);

/// `key: value` lines.
QByteArray formatText(const Report &report);

/// The same as one JSON object.
QByteArray formatJson(const Report &report);

/// 0 when the watcher would launch, 1 when it would close or end the session
/// (or skip its start), 3 when, run as root, it would refuse its settings.
int exitCode(const Report &report);

/// Every text of the report passes these escapes (display_text.h).
using tovanel::displayText;

} // namespace check

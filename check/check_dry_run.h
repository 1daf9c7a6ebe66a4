#pragma once

#include "settings_schema.h"
#include "system_services.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace check {

/// What the dry run saw the sequence ask for.
enum class DryEvent { PowerOff, Restart, Launch, Close };

/// The watcher's own decisions over the settings, as its ticks take them.
struct DryDecisions {
    /// The first thing the whole start would do, with the port as found;
    /// nullopt when its first ticks ask for nothing.
    std::optional<DryEvent> first;
    bool hiddenRestart = false;
    bool insideWindow = false;
    bool dayEnabled = false;
};

/// Runs the watcher's ticks 0 to 4 over `settings` as of `now`, over services
/// that act on nothing: no request to end the session is made, nothing is
/// launched, and the port reads free or held as `portFree` says. Only
/// `real.FileExists` reaches the system. Each gate is also run alone, to say
/// whether the hidden restart file is there, `now` is inside the time window
/// and the weekday is enabled.
DryDecisions dryDecisions(const tovanel::Settings &settings, tovanel::SystemServices &real, bool portFree,
                          const QDateTime &now, const QString &shortDate);

} // namespace check

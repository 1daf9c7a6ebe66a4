#pragma once

#include "settings_file.h"

#include <QDateTime>
#include <QString>

#include <optional>

// When the computer should wake for the watcher's next run: the start of the
// next daily time window on a ticked weekday.
namespace wake {

/// The least time between arming and the alarm: an alarm due sooner could
/// pass while the computer is still powering off.
inline constexpr qint64 MarginSeconds = 120;

/// The start of the time window is a time of day: StartHour 0 … 23 and
/// StartMinute 0 … 59. The watcher compares other values as they come, but
/// no clock ever reads them, so no alarm can be set for them.
bool startIsTimeOfDay(const tovanel::Settings &settings);

/// Whether the watcher works on `dayOfWeek` (1 = Sunday … 7 = Saturday).
bool dayTicked(const tovanel::Settings &settings, int dayOfWeek);

/// The next moment, at least MarginSeconds after `now`, at which the local
/// clock reads StartHour:StartMinute on a ticked weekday, as seconds since
/// the epoch. Each day's moment follows that day's own time zone rules. Where
/// a fall-back repeats the start, its first reading counts; where a
/// spring-forward skips it, the first moment after the gap counts, when the
/// clock already reads later than the start. nullopt when no weekday is
/// ticked. Needs startIsTimeOfDay().
std::optional<qint64> nextWindowStart(const tovanel::Settings &settings, const QDateTime &now);

/// A moment as local time, "2026-12-21 04:00:00 CET (Mon)".
QString localText(qint64 epoch);

/// A moment as ISO 8601 local time with its offset, "2026-12-21T04:00:00+01:00".
QString localIsoText(qint64 epoch);

} // namespace wake

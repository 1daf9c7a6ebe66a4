#pragma once

#include "unique_fd.h"

#include <QString>

#include <optional>

// The real-time clock's wake alarm, through the kernel's file
// /sys/class/rtc/rtcN/wakealarm: it reads as the alarm's time in seconds
// since the epoch, or empty when none is set; writing 0 clears it, and a new
// time is refused while an alarm is set.
namespace wake {

inline constexpr char DefaultRtcPath[] = "/sys/class/rtc/rtc0/wakealarm";

/// The alarm now set, as read from the file at `path`.
struct AlarmReading {
    bool readable = false;       ///< false: `error` says why
    std::optional<qint64> epoch; ///< nullopt: no alarm set
    QString error;
};

/// Reads the file, never writing it. Empty or "0" reads as no alarm.
AlarmReading readAlarm(const QString &path);

/// The wake alarm file, open for writing from construction on, so that a
/// process can open it with root's rights and write it after it has dropped
/// them.
class RtcAlarmFile {
public:
    explicit RtcAlarmFile(const QString &path);
    RtcAlarmFile(const RtcAlarmFile &) = delete;
    RtcAlarmFile &operator=(const RtcAlarmFile &) = delete;

    bool isOpen() const { return m_fd.valid(); }
    const QString &path() const { return m_path; }
    /// Why the last open or write failed.
    const QString &error() const { return m_error; }

    /// Clears any alarm, then sets one at `epoch`.
    bool arm(qint64 epoch);
    bool clear();

private:
    bool put(qint64 value);

    QString m_path;
    tovanel::UniqueFd m_fd;
    bool m_sysfs = false;
    QString m_error;
};

} // namespace wake

#include "wake_alarm.h"

#include "clock.h"
#include "settings_schema.h"

#include <QTimeZone>

#include <algorithm>

namespace wake {
namespace {

int localOffsetAt(qint64 epoch)
{
    return QDateTime::fromSecsSinceEpoch(epoch, Qt::LocalTime).offsetFromUtc();
}

// The local clock's reading at `epoch`, as seconds counted like the epoch.
qint64 localReading(qint64 epoch)
{
    return epoch + localOffsetAt(epoch);
}

// The moments at which the local clock reads `time` on `date`: one as a rule,
// two where a fall-back repeats it, and in a spring-forward gap the first
// moment after the gap.
QList<qint64> momentsAt(QDate date, QTime time)
{
    const qint64 reading = QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch();
    // The offsets in force around that day; a day sees at most one change.
    QList<int> offsets;
    for (const qint64 probe : {reading - 86400, reading - 43200, reading, reading + 43200, reading + 86400}) {
        const int offset = localOffsetAt(probe - localOffsetAt(probe));
        if (!offsets.contains(offset))
            offsets << offset;
    }
    QList<qint64> moments;
    for (const int offset : std::as_const(offsets)) {
        if (localReading(reading - offset) == reading)
            moments << reading - offset;
    }
    if (moments.isEmpty() && offsets.size() > 1) {
        // Skipped: find the first moment whose reading is past the start.
        qint64 low = reading - *std::max_element(offsets.begin(), offsets.end());
        qint64 high = reading - *std::min_element(offsets.begin(), offsets.end());
        if (localReading(low) < reading && localReading(high) >= reading) {
            while (high - low > 1) {
                const qint64 middle = low + (high - low) / 2;
                (localReading(middle) >= reading ? high : low) = middle;
            }
            moments << high;
        }
    }
    std::sort(moments.begin(), moments.end());
    return moments;
}

} // namespace

bool startIsTimeOfDay(const tovanel::Settings &settings)
{
    return settings.StartHour >= 0 && settings.StartHour <= 23 && settings.StartMinute >= 0
        && settings.StartMinute <= 59;
}

bool dayTicked(const tovanel::Settings &settings, int dayOfWeek)
{
    const tovanel::SettingsKey *key = tovanel::weekdayKey(dayOfWeek);
    return key && settings.*(key->flag);
}

std::optional<qint64> nextWindowStart(const tovanel::Settings &settings, const QDateTime &now)
{
    const QTime start(settings.StartHour, settings.StartMinute);
    const qint64 earliest = now.toSecsSinceEpoch() + MarginSeconds;
    const QDate today = now.toLocalTime().date();
    // Today's start may lie inside the margin, so the same weekday a week on
    // is the last day that can be needed.
    for (int day = 0; day <= 7; ++day) {
        const QDate date = today.addDays(day);
        if (!dayTicked(settings, tovanel::dayOfWeek(date)))
            continue;
        // A start that the clock reads twice counts at its first reading
        // only: once that has passed, the day's run has begun.
        const QList<qint64> moments = momentsAt(date, start);
        if (!moments.isEmpty() && moments.constFirst() >= earliest)
            return moments.constFirst();
    }
    return std::nullopt;
}

QString localText(qint64 epoch)
{
    return QDateTime::fromSecsSinceEpoch(epoch, Qt::LocalTime)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t (ddd)"));
}

QString localIsoText(qint64 epoch)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(epoch, Qt::LocalTime);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace wake

#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace tovanel {

/// The source of the date and the time of day. The programs read the time
/// only through a Clock, so that tests can set it.
class Clock {
public:
    virtual ~Clock() = default;

    /// The local date and time now.
    virtual QDateTime now() const = 0;

    /// `date` as the desktop's short-date text (read once, when the clock
    /// was made).
    virtual QString shortDate(QDate date) const = 0;
};

/// Day of the week, 1 = Sunday … 7 = Saturday.
int dayOfWeek(QDate date);

/// The real clock: local time, and the system locale's short-date format,
/// read once at construction ("M/d/yy" in the C and POSIX locales).
class SystemClock final : public Clock {
public:
    SystemClock();
    QDateTime now() const override;
    QString shortDate(QDate date) const override;
    const QString &shortDateFormat() const { return m_format; }

private:
    QLocale m_locale;
    QString m_format;
};

} // namespace tovanel

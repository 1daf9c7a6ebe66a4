#include "clock.h"

#include <QLocale>

namespace tovanel {

int dayOfWeek(QDate date)
{
    // Qt counts 1 = Monday … 7 = Sunday.
    return date.isValid() ? date.dayOfWeek() % 7 + 1 : 0;
}

namespace {

// The locale that LC_TIME resolves to names C or POSIX: Qt would give its own
// "d MMM yyyy" there, where a C program sees "M/d/yy".
bool timeLocaleIsC()
{
    QByteArray name = qgetenv("LC_ALL");
    if (name.isEmpty())
        name = qgetenv("LC_TIME");
    if (name.isEmpty())
        name = qgetenv("LANG");
    const QByteArray base = name.left(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
    return name.isEmpty() || base == "C" || base == "POSIX";
}

} // namespace

SystemClock::SystemClock()
    : m_locale(QLocale::system())
{
    if (timeLocaleIsC() || m_locale.language() == QLocale::C) {
        m_locale = QLocale::c();
        m_format = QStringLiteral("M/d/yy");
    } else {
        m_format = m_locale.dateFormat(QLocale::ShortFormat);
    }
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

QString SystemClock::shortDate(QDate date) const
{
    return m_locale.toString(date, m_format);
}

} // namespace tovanel

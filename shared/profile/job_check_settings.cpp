/*
 * Derives the process-name list from the raw setting on each call: "b, a,,b" gives b, a; case
 * matters.
 */
#include "job_check_settings.h"

namespace tovanel {

QList<QByteArray> JobCheckSettings::processNames() const
{
    QList<QByteArray> names;
    for (const QByteArray &item : Process.split(',')) {
        const QByteArray name = item.trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    return names;
}

} // namespace tovanel

/*
 * Maps serial port names to device paths. Table keys and looked-up names go through the same
 * parser, so com3 and COM3 meet at the number 3, and values stay raw bytes until a lookup decodes
 * them.
 */
#include "port_name.h"

#include "cp932.h"
#include "profile_file.h"

#include <algorithm>

namespace tovanel {

int comPortNumber(const QByteArray &name)
{
    if (name.size() < 4 || name.left(3).toUpper() != "COM" || name.at(3) == '0')
        return 0;
    int n = 0;
    for (qsizetype i = 3; i < name.size(); ++i) {
        const char c = name.at(i);
        // Tested before the multiply, n is at most 100000 there, so it ends no higher than 1000009
        // and cannot overflow.
        if (c < '0' || c > '9' || n > 100000)
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

QByteArray comPortName(int n)
{
    return "COM" + QByteArray::number(n);
}

PortTable PortTable::fromEntries(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    PortTable table;
    for (const auto &[key, value] : entries) {
        if (const int n = comPortNumber(key))
            table.m_devices.emplace_back(n, value);
    }
    return table;
}

PortTable PortTable::read(const QString &settingsPath)
{
    return fromEntries(profile::readSection(settingsPath, schema::Ports));
}

QString PortTable::resolve(const QByteArray &name) const
{
    if (const int n = comPortNumber(name)) {
        // Should entries repeat a number, the first one wins.
        const auto entry = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                        [n](const auto &device) { return device.first == n; });
        if (entry == m_devices.cend())
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
        // An entry without a leading slash gives an empty path, not the ttyS fallback.
        const QString device = cp932::decode(entry->second);
        return device.startsWith(QLatin1Char('/')) ? device : QString();
    }
    if (name.startsWith('/'))
        return cp932::decode(name);
    return {};
}

} // namespace tovanel

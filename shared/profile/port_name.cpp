#include "port_name.h"

namespace tovanel {

int comPortNumber(const QByteArray &name)
{
    if (name.size() < 4 || name.left(3).toUpper() != "COM" || name.at(3) == '0')
        return 0;
    int n = 0;
    for (qsizetype i = 3; i < name.size(); ++i) {
        const char c = name.at(i);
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

} // namespace tovanel

/*
 * Copies strerror's text into a QString, decoded as local 8-bit.
 */
#include "errno_text.h"

#include <cstring>

namespace tovanel {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace tovanel

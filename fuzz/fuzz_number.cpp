// Fuzzes the number reader, alone and behind the INI reader as ReadNumber
// uses it. A number that reads must read again from its written form.

#include "private_profile.h"
#include "settings_file.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<qint32> n = tovanel::parseNumber(text)) {
        if (tovanel::parseNumber(QByteArray::number(*n)) != n)
            std::abort();
    }
    const QByteArray file = "[Options]\r\nStartHour=" + text.toByteArray() + "\r\n";
    if (const std::optional<QByteArray> value = tovanel::profile::lookup(file, "Options", "StartHour"))
        tovanel::parseNumber(*value);
    return 0;
}

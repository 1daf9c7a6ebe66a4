/*
 * Builds printable text from CP932 bytes or decoded text, writing control characters, and bytes
 * that do not decode, as hex escapes.
 */
#include "display_text.h"

#include "cp932.h"

namespace tovanel {

QString displayText(const QByteArray &bytes)
{
    QString out;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // A lead byte is tried with its successor; if the pair is invalid, only the first byte is
        // escaped and the second is examined afresh, so 0x81 0x0A gives \x81\x0a.
        const qsizetype length = cp932::isLeadByte(byte) && i + 1 < bytes.size() ? 2 : 1;
        const QByteArrayView character(bytes.constData() + i, length);
        if (byte >= 0x20 && byte != 0x7F && cp932::isValid(character)) {
            out += cp932::decode(character);
            i += length;
        } else {
            out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
            ++i;
        }
    }
    return out;
}

QString displayText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace tovanel

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The settings file holds code page 932 bytes; every conversion between those
// bytes and Qt's UTF-16 text goes through here, over glibc's iconv ("CP932").
namespace tovanel::cp932 {

/// Decodes CP932 bytes. A byte sequence that is not CP932 becomes U+FFFD; it
/// is never dropped silently.
QString decode(QByteArrayView bytes);

/// Encodes text as CP932, or nullopt when a character has no CP932 form.
/// Nothing is ever substituted.
std::optional<QByteArray> encode(QStringView text);

/// True when every byte sequence of `bytes` is valid CP932.
bool isValid(QByteArrayView bytes);

/// Length of the longest prefix of `bytes` of at most `maxBytes` bytes that
/// ends on a character boundary: a double-byte character that would not fit
/// is left out whole.
qsizetype boundedPrefixLength(QByteArrayView bytes, qsizetype maxBytes);

/// `bytes` cut to at most `maxBytes` bytes at a character boundary.
QByteArray boundedPrefix(QByteArrayView bytes, qsizetype maxBytes);

/// True when `byte` starts a double-byte CP932 character.
constexpr bool isLeadByte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

/// True when `byte` can follow a lead byte as the second byte of a character.
constexpr bool isTrailByte(unsigned char byte)
{
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

} // namespace tovanel::cp932

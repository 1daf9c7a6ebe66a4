#include "cp932.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace tovanel::cp932 {

namespace {

// One iconv descriptor for the length of one conversion. Not cached: the
// programs convert a handful of short texts, and a shared descriptor would
// carry conversion state between callers.
class Converter {
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (ok())
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    enum class Stop { Done, Invalid };

    /// Converts `input` from `*pos` on, appending to `out`, until the input
    /// ends or a sequence cannot be converted; `*pos` is left at that
    /// sequence.
    Stop run(QByteArrayView input, qsizetype *pos, QByteArray &out)
    {
        char buffer[1024];
        while (*pos < input.size()) {
            char *in = const_cast<char *>(input.data() + *pos);
            size_t inLeft = size_t(input.size() - *pos);
            char *dst = buffer;
            size_t dstLeft = sizeof buffer;
            const size_t rc = iconv(m_cd, &in, &inLeft, &dst, &dstLeft);
            const int err = errno;
            out.append(buffer, dst - buffer);
            *pos = input.size() - qsizetype(inLeft);
            if (rc != size_t(-1))
                continue;
            if (err == E2BIG)
                continue;
            // EILSEQ or EINVAL (an incomplete sequence at the end); start the
            // next run from a clean state.
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
            return Stop::Invalid;
        }
        return Stop::Done;
    }

private:
    iconv_t m_cd;
};

std::optional<QString> decodeStrict(QByteArrayView bytes)
{
    Converter conv("UTF-8", "CP932");
    if (!conv.ok())
        return std::nullopt;
    QByteArray utf8;
    qsizetype pos = 0;
    if (conv.run(bytes, &pos, utf8) != Converter::Stop::Done)
        return std::nullopt;
    return QString::fromUtf8(utf8);
}

} // namespace

QString decode(QByteArrayView bytes)
{
    // Bytes below 0x80 are ASCII in CP932, 0x5C and 0x7E included; the
    // watcher's captions are mostly numbers, decoded every second.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(bytes);
    Converter conv("UTF-8", "CP932");
    if (!conv.ok())
        return QString(bytes.size(), QChar::ReplacementCharacter);
    QByteArray utf8;
    utf8.reserve(bytes.size() * 3 / 2);
    qsizetype pos = 0;
    while (conv.run(bytes, &pos, utf8) == Converter::Stop::Invalid) {
        // One replacement per bad byte, and go on after it.
        utf8.append("\xEF\xBF\xBD");
        ++pos;
    }
    return QString::fromUtf8(utf8);
}

std::optional<QByteArray> encode(QStringView text)
{
    // A lone surrogate becomes U+FFFD here, which CP932 cannot hold.
    const QByteArray utf8 = text.toUtf8();
    Converter conv("CP932", "UTF-8");
    if (!conv.ok())
        return std::nullopt;
    QByteArray out;
    out.reserve(utf8.size());
    qsizetype pos = 0;
    if (conv.run(utf8, &pos, out) != Converter::Stop::Done)
        return std::nullopt;
    // iconv maps a few characters one way only (U+00A5 to 0x5C, which reads
    // back as a backslash); writing such a byte would be a substitute.
    const std::optional<QString> back = decodeStrict(out);
    if (!back || *back != text)
        return std::nullopt;
    return out;
}

bool isValid(QByteArrayView bytes)
{
    return decodeStrict(bytes).has_value();
}

qsizetype boundedPrefixLength(QByteArrayView bytes, qsizetype maxBytes)
{
    if (maxBytes <= 0)
        return 0;
    if (bytes.size() <= maxBytes)
        return bytes.size();
    qsizetype i = 0;
    while (i < maxBytes) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (isLeadByte(byte) && isTrailByte(static_cast<unsigned char>(bytes[i + 1]))) {
            if (i + 2 > maxBytes)
                break;
            i += 2;
        } else {
            ++i;
        }
    }
    return i;
}

QByteArray boundedPrefix(QByteArrayView bytes, qsizetype maxBytes)
{
    return bytes.first(boundedPrefixLength(bytes, maxBytes)).toByteArray();
}

} // namespace tovanel::cp932

// Fuzzes the INI reader and writer over arbitrary file text. Beyond not
// crashing or hanging, a write must set the one key it names and leave
// every other key reading as before.
//
// Input: byte 0 picks the section and key, byte 1 the value's length; the
// value follows, and the rest is the file's text.

#include "cp932.h"
#include "private_profile.h"

#include <cstdint>
#include <cstdlib>

using namespace tovanel;

namespace {

constexpr const char *Sections[] = {"Options", "Week", "HiddenFunction", "\x83\x65"};
constexpr const char *Keys[] = {"File", "ComPort", "k", "\x83\x41"};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\x1A';
}

// A value that reads back exactly as written: no blanks at its ends, no
// quotes around it, no NUL, and no more than the read gives back.
bool readsBackAsIs(QByteArrayView v)
{
    if (v.isEmpty())
        return true;
    if (isBlank(v.front()) || isBlank(v.back()) || v.size() > profile::MaxValueBytes)
        return false;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return false;
    return !v.contains('\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const char *section = Sections[data[0] & 3];
    const char *key = Keys[(data[0] >> 2) & 3];
    const size_t valueLength = data[1] % 64 < size - 2 ? data[1] % 64 : size - 2;
    const QByteArrayView value(reinterpret_cast<const char *>(data + 2), qsizetype(valueLength));
    const QByteArrayView content(reinterpret_cast<const char *>(data + 2 + valueLength),
                                 qsizetype(size - 2 - valueLength));

    for (const char *s : Sections) {
        for (const char *k : Keys) {
            if (const std::optional<QByteArray> v = profile::lookup(content, s, k)) {
                check(v->size() <= profile::MaxValueBytes);
                check(cp932::boundedPrefixLength(*v, profile::MaxValueBytes) == v->size());
            }
        }
    }

    const std::optional<QByteArray> written = profile::applyWrite(content, section, key, value);
    const bool refusable = value.contains('\r') || value.contains('\n') || value.contains('\0');
    check(written.has_value() != refusable);
    if (!written)
        return 0;

    const std::optional<QByteArray> back = profile::lookup(*written, section, key);
    check(back.has_value());
    cp932::decode(*back);
    if (readsBackAsIs(value)) {
        check(*back == value);
        check(profile::applyWrite(*written, section, key, value) == *written);
    }
    for (const char *s : Sections) {
        for (const char *k : Keys) {
            if (s != section || k != key)
                check(profile::lookup(*written, s, k) == profile::lookup(content, s, k));
        }
    }

    // A text stored in its stored form reads back whole by either quote
    // rule, unless its blanks at the ends stand outside any quotes.
    const QByteArray stored = profile::storedForm(value);
    const bool wrapped = stored.size() != value.size();
    if ((readsBackAsIs(value) || wrapped) && value.size() <= profile::MaxValueBytes) {
        const std::optional<QByteArray> again = profile::applyWrite(content, section, key, stored);
        check(again.has_value());
        check(profile::lookup(*again, section, key) == value);
        check(profile::lookup(*again, section, key, profile::Quotes::CommandLine) == value);
    }
    return 0;
}

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

// The text rules of the Windows private-profile (INI) functions,
// GetPrivateProfileString and WritePrivateProfileString, following Windows'
// own rules for hand-edited files: pure functions over the file's bytes, so
// that they can be fuzzed alone. Names and values are raw bytes (CP932). The
// functions over a file are in profile_file.h.
namespace tovanel::profile {

/// The most bytes a read gives back, as the 256-byte buffer of the original
/// call allowed.
inline constexpr qsizetype MaxValueBytes = 255;

/// How a read takes a pair of quotes around a value.
enum class Quotes {
    /// One matching pair comes off, as the profile read does.
    Profile,
    /// The same, except for a command line whose first and last words are
    /// quoted words of their own (`"/opt/my dialer/dial" -x "a b"`): those
    /// quotes belong to the command line and stay.
    CommandLine,
};

/// Finds `key` in `section` of INI text. Gives the value exactly as the
/// profile read returns it (trimmed, matching quotes removed by `quotes`, cut
/// to MaxValueBytes at a character boundary), or nullopt when the section or
/// the key is missing.
std::optional<QByteArray> lookup(QByteArrayView content, QByteArrayView section, QByteArrayView key,
                                 Quotes quotes = Quotes::Profile);

/// lookup() without the cut to MaxValueBytes: the value whole, for keys of
/// this program's own sections, which the old read never limited.
std::optional<QByteArray> lookupWhole(QByteArrayView content, QByteArrayView section, QByteArrayView key,
                                      Quotes quotes = Quotes::Profile);

/// What to store for `value` so that a read, by either rule, gives `value`
/// back: the value itself, or, when a read would take a pair of quotes off
/// it, the value in one more pair, which the read takes off again (as the
/// original platform's read does, too).
QByteArray storedForm(QByteArrayView value);

/// The text `content` with `key` of `section` set to `value`, every other
/// byte unchanged. Returns nullopt when `value` holds CR, LF or NUL, or a name
/// cannot be written.
std::optional<QByteArray> applyWrite(QByteArrayView content, QByteArrayView section,
                                     QByteArrayView key, QByteArrayView value);

/// One write: `value` for `key` of `section`.
struct KeyWrite {
    QByteArray section;
    QByteArray key;
    QByteArray value;
};

/// applyWrite() of each write in turn: the text that as many separate writes,
/// in this order, would leave. nullopt when any of them is refused.
std::optional<QByteArray> applyWrites(QByteArrayView content, const QList<KeyWrite> &writes);

/// Whether applyWrite() can set `key` of `section` to `value`: both names
/// read back as themselves once written and nothing holds CR, LF or NUL.
bool writable(QByteArrayView section, QByteArrayView key, QByteArrayView value);

/// Every key of the first `section` of that name in INI text, each once as
/// first spelled, with the value a read of it gives (the first entry of a key
/// wins), in the order of the file.
QList<std::pair<QByteArray, QByteArray>> sectionEntries(QByteArrayView content, QByteArrayView section);

/// The key of every entry of the first `section` of that name, in the order
/// of the file, a key given twice included (a read takes only its first).
QList<QByteArray> sectionKeys(QByteArrayView content, QByteArrayView section);

/// The value of `key` in `content` as readString gives it from a file with
/// these bytes, or `fallback` (nullopt content: a missing file).
QByteArray stringIn(const std::optional<QByteArray> &content, QByteArrayView section, QByteArrayView key,
                    QByteArrayView fallback, Quotes quotes = Quotes::Profile);

} // namespace tovanel::profile

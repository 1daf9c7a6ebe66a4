#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// A byte-level emulation of the Windows private-profile (INI) functions,
// GetPrivateProfileString and WritePrivateProfileString, following Windows'
// own rules for hand-edited files. Names and values are raw bytes (CP932).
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

/// Reads `key` of `section` from the file at `path`: nullopt when the file,
/// the section or the key is missing. An empty file reads as missing.
std::optional<QByteArray> readValue(const QString &path, QByteArrayView section, QByteArrayView key,
                                    Quotes quotes = Quotes::Profile);

/// Every key of the first `section` of that name in INI text, each once as
/// first spelled, with the value a read of it gives (the first entry of a key
/// wins), in the order of the file.
QList<std::pair<QByteArray, QByteArray>> sectionEntries(QByteArrayView content, QByteArrayView section);

/// sectionEntries() of the file at `path`: empty when the file or the
/// section is missing or the file cannot be read.
QList<std::pair<QByteArray, QByteArray>> readSection(const QString &path, QByteArrayView section);

/// GetPrivateProfileString: the value, or `fallback` when the file, section
/// or key is missing.
QByteArray readString(const QString &path, QByteArrayView section, QByteArrayView key,
                      QByteArrayView fallback, Quotes quotes = Quotes::Profile);

/// WritePrivateProfileString: sets one key, creating the section, the file
/// and its directory as needed. The write is atomic and holds an advisory
/// lock, so two writers never lose each other's keys. Returns false on any
/// failure, leaving the file as it was; as root, also for a file that
/// untrustedForRoot refuses.
bool writeString(const QString &path, QByteArrayView section, QByteArrayView key, QByteArrayView value);

/// A file or folder that root must not take for its settings.
struct Untrusted {
    enum Reason { ForeignOwner, WritableByOthers } reason;
    QByteArray path;
};

/// Run as root (effective user 0), the first of these that another user owns
/// or that group or others may write: a symbolic link on the way to the file
/// or its folder, the folder, the file, and the folder the file's links lead
/// to. Another user could have planted or could change what root launches or
/// rewrites, as ssh refuses such files of its own. A missing file or folder
/// is no fault (root creates it). Always nullopt for other users.
std::optional<Untrusted> untrustedForRoot(const QString &path);

} // namespace tovanel::profile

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
/// the section or the key is missing. An empty file reads as missing, and so,
/// run as root, does one that untrustedForRoot refuses.
std::optional<QByteArray> readValue(const QString &path, QByteArrayView section, QByteArrayView key,
                                    Quotes quotes = Quotes::Profile);

/// Every key of the first `section` of that name in INI text, each once as
/// first spelled, with the value a read of it gives (the first entry of a key
/// wins), in the order of the file.
QList<std::pair<QByteArray, QByteArray>> sectionEntries(QByteArrayView content, QByteArrayView section);

/// sectionEntries() of the file at `path`: empty when the file or the
/// section is missing or the file cannot be read (or, as root, is refused).
QList<std::pair<QByteArray, QByteArray>> readSection(const QString &path, QByteArrayView section);

/// GetPrivateProfileString: the value, or `fallback` when the file, section
/// or key is missing.
QByteArray readString(const QString &path, QByteArrayView section, QByteArrayView key,
                      QByteArrayView fallback, Quotes quotes = Quotes::Profile);

/// WritePrivateProfileString: sets one key, creating the section, the file
/// and its directory as needed. The write is atomic and holds an advisory
/// lock, so two writers never lose each other's keys. Returns false on any
/// failure, leaving the file as it was; as root, also for a file that
/// untrustedForRoot refuses. Run as root, the save works inside the folder
/// that the checked walk opened, so a folder renamed meanwhile is not
/// written.
bool writeString(const QString &path, QByteArrayView section, QByteArrayView key, QByteArrayView value);

/// A file or folder that root must not take for its settings.
struct Untrusted {
    enum Reason {
        ForeignOwner,
        WritableByOthers,
        /// Symbolic links on the way lead in a loop (or too many of them, as
        /// the kernel's ELOOP).
        LinkLoop,
    } reason;
    QByteArray path;
};

/// Run as root (effective user 0), the first of these that another user owns
/// or that group or others may write, on the way from "/" to the file: every
/// folder (a root-owned sticky folder such as /tmp passes on the way, never
/// as the folder that holds the file), every symbolic link, and the file
/// itself; links are followed as the kernel does. Another user could have
/// planted or could change what root launches or rewrites, as ssh refuses
/// such files of its own. A missing file or folder is no fault (root creates
/// it). Always nullopt for other users.
std::optional<Untrusted> untrustedForRoot(const QString &path);

/// The whole file, read once.
struct FileContent {
    /// nullopt when the file is missing or cannot be read (`error` says why)
    /// or, as root, is refused (`fault` says why).
    std::optional<QByteArray> bytes;
    int error = 0;
    std::optional<Untrusted> fault;
};

/// Reads the file at `path` once, whole. Run as root, the file is reached by
/// a walk from "/" that opens each folder and link itself (openat with
/// O_NOFOLLOW) and checks what it opened as untrustedForRoot does, so the
/// bytes are those of the file that was checked, whatever is renamed
/// meanwhile. Other users read it by its path.
FileContent readFileContent(const QString &path);

/// Whether a file is found at `path`, reached as readFileContent reaches
/// it: run as root by the same walk, whose refusal gives `fault`. A missing
/// file or folder on the way is not found; any other failure is (its read
/// then fails, as that of an unreadable file).
struct FileFound {
    bool found = false;
    std::optional<Untrusted> fault;
};
FileFound findFile(const QString &path);

/// The file at `path` read by its path, without root's checks: only to show
/// what a refused file says, never to act on it.
FileContent readFileContentUnchecked(const QString &path);

/// The value of `key` in `content` as readString gives it from a file with
/// these bytes (nullopt content: a missing file).
QByteArray stringIn(const std::optional<QByteArray> &content, QByteArrayView section, QByteArrayView key,
                    QByteArrayView fallback, Quotes quotes = Quotes::Profile);

} // namespace tovanel::profile

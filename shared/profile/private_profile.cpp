#include "private_profile.h"

#include "cp932.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

// The text rules below are those of Windows' private-profile functions for
// hand-edited files. Every scan is one pass over the text, so the cost grows
// linearly with the file.

namespace tovanel::profile {

namespace {

// ---------------------------------------------------------------- lines

struct Line {
    qsizetype start = 0;
    qsizetype contentEnd = 0; // where the line ending begins
    qsizetype end = 0;        // after the line ending
    bool hasEnding() const { return end > contentEnd; }
};

// A line ends at LF, at CRLF or at a lone CR, so all endings and any mix of
// them read alike; the last line may have no ending at all.
class LineReader {
public:
    explicit LineReader(QByteArrayView text) : m_text(text) {}

    bool next(Line &line)
    {
        const qsizetype n = m_text.size();
        if (m_pos >= n)
            return false;
        const char *data = m_text.data();
        qsizetype i = m_pos;
        while (i < n && data[i] != '\n' && data[i] != '\r')
            ++i;
        line.start = m_pos;
        line.contentEnd = i;
        if (i < n)
            i += (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
        line.end = i;
        m_pos = i;
        return true;
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

// ---------------------------------------------------------------- parsing

// The blanks trimmed from the ends of lines, names and values: space, tab,
// CR and ^Z. The ideographic space (0x81 0x40) is data. No CP932 trail byte
// is one of these, so trimming bytes never splits a character.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\x1A';
}

QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return text.sliced(b, e - b);
}

// Bytes taken one character at a time: a lead byte followed by a trail byte
// is one character, any other byte stands alone. So a trail byte that looks
// like ']' or a letter is never taken for one.
qsizetype charLength(QByteArrayView text, qsizetype i)
{
    if (cp932::isLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()
        && cp932::isTrailByte(static_cast<unsigned char>(text[i + 1])))
        return 2;
    return 1;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Section and key names match case-insensitively for ASCII letters only;
// double-byte characters match byte for byte.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size();) {
        const qsizetype len = charLength(a, i);
        if (len == 2) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1])
                return false;
        } else if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
        i += len;
    }
    return true;
}

struct Parsed {
    enum Kind { Blank, Header, Entry, Other } kind = Blank;
    QByteArrayView name;  // section name of a header, key of an entry
    QByteArrayView value; // value of an entry, trimmed
};

Parsed parseLine(QByteArrayView content)
{
    const QByteArrayView text = trimmed(content);
    if (text.isEmpty())
        return {};
    // A header is a line starting with '['; its name runs to the last ']' on
    // the line and anything after that is ignored. Without a ']' the line is
    // no header, and it may still be an entry.
    if (text[0] == '[') {
        qsizetype close = -1;
        for (qsizetype i = 1; i < text.size(); i += charLength(text, i)) {
            if (text[i] == ']')
                close = i;
        }
        if (close > 0)
            return {Parsed::Header, trimmed(text.sliced(1, close - 1)), {}};
    }
    // An entry splits at its first '='. There is no comment syntax: ";k=v"
    // is the key ";k". '=' is never a trail byte.
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return {Parsed::Other, {}, {}};
    return {Parsed::Entry, trimmed(text.first(eq)), trimmed(text.sliced(eq + 1))};
}

bool quotedAtBothEnds(QByteArrayView value)
{
    return value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0];
}

// Reads `text` by the POSIX shell's quoting rules (single quotes, double
// quotes with their backslash escapes, backslashes outside quotes), taking
// a CP932 double-byte character whole, so that a trail byte 0x5C is no
// backslash. Gives where the quote that opens the text closes, or -1 when
// the text does not balance.
qsizetype closeOfOpeningQuote(QByteArrayView text)
{
    const qsizetype n = text.size();
    qsizetype firstClose = -1;
    for (qsizetype i = 0; i < n;) {
        const char c = text[i];
        if (c == '\\') {
            if (i + 1 >= n)
                return -1;
            i += 1 + charLength(text, i + 1);
        } else if (c == '\'') {
            const qsizetype close = text.indexOf('\'', i + 1); // never a trail byte
            if (close < 0)
                return -1;
            if (i == 0)
                firstClose = close;
            i = close + 1;
        } else if (c == '"') {
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n)
                    return -1;
                const char d = text[j];
                if (d == '"')
                    break;
                if (d == '\\' && j + 1 < n
                    && (text[j + 1] == '$' || text[j + 1] == '`' || text[j + 1] == '"' || text[j + 1] == '\\'))
                    j += 2;
                else
                    j += charLength(text, j);
            }
            if (i == 0)
                firstClose = j;
            i = j + 1;
        } else {
            i += charLength(text, i);
        }
    }
    return firstClose;
}

// The value without its pair of quotes, unless the rule keeps them: a
// command line keeps them when the opening quote closes before the end (its
// first word is quoted on its own) and the whole line balances. What lies
// inside quoted at both ends again is a value in one more pair, as
// storedForm writes it.
QByteArrayView withoutQuotes(QByteArrayView value, Quotes quotes)
{
    if (!quotedAtBothEnds(value))
        return value;
    const QByteArrayView inside = value.sliced(1, value.size() - 2);
    if (quotes == Quotes::CommandLine && !quotedAtBothEnds(trimmed(inside))) {
        const qsizetype close = closeOfOpeningQuote(value);
        if (close > 0 && close < value.size() - 1)
            return value;
    }
    return inside;
}

// What the read gives back for a stored value: the text up to a NUL (the
// caller sees a zero-terminated string), trimmed again, without one pair of
// matching quotes, and at most MaxValueBytes of whole characters.
QByteArray readForm(QByteArrayView stored, Quotes quotes)
{
    const qsizetype nul = stored.indexOf('\0');
    const QByteArrayView value = nul < 0 ? stored : trimmed(stored.first(nul));
    return cp932::boundedPrefix(withoutQuotes(value, quotes), MaxValueBytes);
}

bool holdsLineBreakOrNul(QByteArrayView text)
{
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    }
    return false;
}

// The section and the key must read back as themselves once written, and the
// new line must be an entry of that key (a value with ']' after a key that
// begins with '[' would make a header).
bool writable(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    if (section.isEmpty() || key.isEmpty())
        return false;
    if (holdsLineBreakOrNul(section) || holdsLineBreakOrNul(key) || holdsLineBreakOrNul(value))
        return false;
    const QByteArray header = '[' + section.toByteArray() + ']';
    const Parsed h = parseLine(header);
    if (h.kind != Parsed::Header || h.name != section)
        return false;
    const QByteArray entry = key.toByteArray() + '=' + value.toByteArray();
    const Parsed e = parseLine(entry);
    return e.kind == Parsed::Entry && e.name == key;
}

// ---------------------------------------------------------------- files

// Reads the whole file `name` in the folder `dirFd` (AT_FDCWD: a path),
// opened with `flags` besides. nullopt with `*error` set when it cannot be
// read; a missing file gives ENOENT. Only a regular file is read: a FIFO or a
// device in its place would block or never end.
std::optional<QByteArray> readFileAt(int dirFd, const QByteArray &name, int flags, int *error)
{
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return std::nullopt;
    }
    QByteArray content;
    if (st.st_size > 0)
        content.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            ::close(fd);
            return std::nullopt;
        }
        content.append(buffer, got);
    }
    ::close(fd);
    return content;
}

std::optional<QByteArray> readFile(const QByteArray &path, int *error)
{
    return readFileAt(AT_FDCWD, path, 0, error);
}

bool writeAll(int fd, QByteArrayView data)
{
    const char *p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, p, size_t(left));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += put;
        left -= put;
    }
    return true;
}

// Follows symbolic links to the file they name, so that the rename replaces
// the target and leaves the link in place. A missing target is the path to
// create.
QByteArray resolveLinks(QByteArray path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t len = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (len <= 0)
            return path;
        target.truncate(len);
        if (target.startsWith('/')) {
            path = target;
        } else {
            const qsizetype slash = path.lastIndexOf('/');
            path = (slash < 0 ? QByteArray() : path.first(slash + 1)) + target;
        }
    }
    return path;
}

QByteArray directoryOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    if (slash == 0)
        return "/";
    return path.first(slash);
}

// Creates the directory and its missing parents, each new one 0700: the
// file's command line may hold a password.
bool makeDirectories(const QByteArray &dir)
{
    struct stat st {};
    if (::stat(dir.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (errno != ENOENT)
        return false;
    const QByteArray parent = directoryOf(dir);
    if (parent != dir && !makeDirectories(parent))
        return false;
    return ::mkdir(dir.constData(), 0700) == 0 || errno == EEXIST;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The temporary file of a save: "." + the file's name + ".save-" + six
// letters or digits, as mkostemp makes them. The "save-" keeps a user's own
// ".Tovanel.Ini.backup" from ever looking like one.
QByteArray temporaryTemplate(const QByteArray &name)
{
    return '.' + name + ".save-XXXXXX";
}

bool isTemporaryOf(const char *entry, const QByteArray &name)
{
    const QByteArray pattern = temporaryTemplate(name);
    if (std::strlen(entry) != size_t(pattern.size())
        || std::strncmp(entry, pattern.constData(), size_t(pattern.size() - 6)) != 0)
        return false;
    for (qsizetype i = pattern.size() - 6; i < pattern.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes the temporary files that interrupted saves of `name` left in the
// directory: each is a whole copy of the settings, command line included.
// Only a regular file of ours by that exact naming goes; the caller holds the
// directory's lock, so no save of ours is writing one at the moment.
void removeLeftovers(int dirFd, const QByteArray &name)
{
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (!isTemporaryOf(entry->d_name, name))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid())
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// Creates the temporary file of a save of `name` in the folder `dirFd`,
// 0600 as mkostemp makes it, under a name no entry has yet.
int createTemporary(int dirFd, const QByteArray &name, QByteArray *tempName)
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray temp = temporaryTemplate(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (qsizetype i = temp.size() - 6; i < temp.size(); ++i)
            temp[i] = Letters[QRandomGenerator::system()->bounded(int(sizeof Letters - 1))];
        const int fd = ::openat(dirFd, temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            *tempName = temp;
            return fd;
        }
    }
    return -1;
}

// Replaces the file `name` in the folder `dirFd` with `content` in one step:
// a temporary file in the same folder, flushed to disk, given the old file's
// mode (0600 when new) and renamed over the file. Until the rename the old
// file is untouched, so any failure leaves it whole.
bool replaceFile(int dirFd, const QByteArray &name, QByteArrayView content, const struct stat *old)
{
    QByteArray tempName;
    FileDescriptor fd(createTemporary(dirFd, name, &tempName));
    if (fd.get() < 0)
        return false;
    bool ok = true;
    if (old) {
        ok = ::fchmod(fd.get(), old->st_mode & 07777) == 0;
        if (ok && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
            // Only root can give the file back to its owner; anyone else
            // becomes its owner, as with any editor that saves by rename.
            [[maybe_unused]] const int rc = ::fchown(fd.get(), old->st_uid, old->st_gid);
        }
    }
    ok = ok && writeAll(fd.get(), content) && ::fsync(fd.get()) == 0;
    ok = ::close(fd.release()) == 0 && ok;
    ok = ok && ::renameat(dirFd, tempName.constData(), dirFd, name.constData()) == 0;
    if (!ok) {
        ::unlinkat(dirFd, tempName.constData(), 0);
        return false;
    }
    // The rename has happened; a failed fsync of the directory cannot undo
    // it, and the new file is in place either way.
    ::fsync(dirFd);
    return true;
}

bool othersMayWrite(const struct stat &st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Where a walk as root ended: the folder that holds the file's name, opened
// by the walk itself, the name in it and, when it is there, the file.
struct RootWalk {
    std::optional<Untrusted> fault;
    FileDescriptor folder; // none when a folder on the way is missing or cannot be opened
    QByteArray name;
    FileDescriptor file; // an O_PATH descriptor; none when the file is missing
    struct stat fileStat {};
    int error = 0; // why a lookup failed: ENOENT for a missing file or folder
};

// Walks from "/" to `path` as the kernel resolves it, one component at a
// time: each is opened with O_PATH | O_NOFOLLOW relative to the folder opened
// before it, and what was opened is checked with fstat, so a rename anywhere
// on the way cannot put something unchecked in its place. Every folder, link
// and the file must be root's; no one else may write a folder or the file. A
// root-owned sticky folder that others may write (/tmp) passes on the way:
// no one else can rename or remove root's entries in it. It never passes as
// the folder that holds the file, where anyone could create one.
RootWalk walkAsRoot(QByteArray path)
{
    RootWalk walk;
    if (!path.startsWith('/')) {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) {
            walk.error = errno;
            return walk;
        }
        path = QByteArray(cwd) + '/' + path;
    }
    struct Level {
        FileDescriptor fd;
        QByteArray path; // empty for "/"
        bool sticky = false; // others may write it, but not rename root's entries
    };
    std::vector<Level> levels;
    auto shown = [](const QByteArray &p) { return p.isEmpty() ? QByteArray("/") : p; };

    struct stat st {};
    levels.push_back({FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), QByteArray(), false});
    if (levels.back().fd.get() < 0 || ::fstat(levels.back().fd.get(), &st) != 0) {
        walk.error = errno;
        return walk;
    }
    if (st.st_uid != 0) {
        walk.fault = Untrusted{Untrusted::ForeignOwner, "/"};
        return walk;
    }
    if (othersMayWrite(st)) {
        if ((st.st_mode & S_ISVTX) == 0) {
            walk.fault = Untrusted{Untrusted::WritableByOthers, "/"};
            return walk;
        }
        levels.back().sticky = true;
    }

    std::vector<QByteArray> todo; // components still to walk, the next last
    auto push = [&todo](const QByteArray &p) {
        const QList<QByteArray> parts = p.split('/');
        for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
            if (!it->isEmpty() && *it != ".")
                todo.push_back(*it);
        }
    };
    push(path);
    int links = 0;
    while (!todo.empty()) {
        const QByteArray part = todo.back();
        todo.pop_back();
        if (part == "..") {
            if (levels.size() > 1)
                levels.pop_back();
            continue;
        }
        const bool last = todo.empty();
        Level &here = levels.back();
        const QByteArray next = here.path + '/' + part;
        if (last && here.sticky) {
            walk.fault = Untrusted{Untrusted::WritableByOthers, shown(here.path)};
            return walk;
        }
        FileDescriptor fd(::openat(here.fd.get(), part.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
            walk.error = errno;
            if (last && walk.error == ENOENT) {
                walk.folder = std::move(here.fd);
                walk.name = part;
            }
            return walk;
        }
        if (st.st_uid != 0) {
            walk.fault = Untrusted{Untrusted::ForeignOwner, next};
            return walk;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > 40) {
                walk.fault = Untrusted{Untrusted::LinkLoop, next};
                return walk;
            }
            QByteArray target(PATH_MAX, '\0');
            const ssize_t len = ::readlinkat(fd.get(), "", target.data(), size_t(target.size()));
            if (len <= 0) {
                walk.error = len < 0 ? errno : ENOENT;
                return walk;
            }
            target.truncate(len);
            if (target.startsWith('/'))
                levels.erase(levels.begin() + 1, levels.end());
            push(target);
            continue;
        }
        const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
        if (othersMayWrite(st) && (last || !sticky)) {
            walk.fault = Untrusted{Untrusted::WritableByOthers, next};
            return walk;
        }
        if (last) {
            walk.folder = std::move(here.fd);
            walk.name = part;
            walk.file = std::move(fd);
            walk.fileStat = st;
            return walk;
        }
        if (!S_ISDIR(st.st_mode)) {
            walk.error = ENOTDIR;
            return walk;
        }
        levels.push_back({std::move(fd), next, othersMayWrite(st)});
    }
    walk.error = EISDIR; // the path names a folder
    return walk;
}

// The file a walk as root ended at, read whole through the checked folder.
FileContent readWalkedFile(const RootWalk &walk)
{
    FileContent read;
    if (walk.file.get() < 0) {
        read.error = walk.error;
        return read;
    }
    if (!S_ISREG(walk.fileStat.st_mode)) {
        read.error = S_ISDIR(walk.fileStat.st_mode) ? EISDIR : EINVAL;
        return read;
    }
    // The folder is root's and no one else's to change, so the name still
    // leads to the inode checked; the comparison only makes sure of it.
    const int fd = ::openat(walk.folder.get(), walk.name.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        read.error = errno;
        return read;
    }
    struct stat st {};
    const bool same = ::fstat(fd, &st) == 0 && st.st_dev == walk.fileStat.st_dev
        && st.st_ino == walk.fileStat.st_ino;
    ::close(fd);
    if (!same) {
        read.error = ESTALE;
        return read;
    }
    read.bytes = readFileAt(walk.folder.get(), walk.name, O_NOFOLLOW, &read.error);
    return read;
}

} // namespace

// ---------------------------------------------------------------- API

namespace {

// Walks the entries of the first section named `section` (keys before the
// first header form the section with the empty name), in file order, until
// `visit` returns false.
template <typename Visit>
void walkSection(QByteArrayView content, QByteArrayView section, Visit visit)
{
    bool inSection = section.isEmpty();
    bool seen = inSection;
    LineReader lines(content);
    Line line;
    while (lines.next(line)) {
        const Parsed p = parseLine(content.sliced(line.start, line.contentEnd - line.start));
        if (p.kind == Parsed::Header) {
            if (inSection)
                return;
            if (!seen && sameName(p.name, section))
                inSection = seen = true;
        } else if (p.kind == Parsed::Entry && inSection && !visit(p)) {
            return;
        }
    }
}

} // namespace

std::optional<QByteArray> lookup(QByteArrayView content, QByteArrayView section, QByteArrayView key,
                                 Quotes quotes)
{
    // The first entry of a key wins.
    std::optional<QByteArray> found;
    walkSection(content, section, [&](const Parsed &p) {
        if (!sameName(p.name, key))
            return true;
        found = readForm(p.value, quotes);
        return false;
    });
    return found;
}

QList<std::pair<QByteArray, QByteArray>> sectionEntries(QByteArrayView content, QByteArrayView section)
{
    // Each key once, with the value lookup() gives it: its first entry's.
    QList<std::pair<QByteArray, QByteArray>> entries;
    walkSection(content, section, [&](const Parsed &p) {
        const bool known = std::any_of(entries.cbegin(), entries.cend(),
                                       [&p](const auto &entry) { return sameName(entry.first, p.name); });
        if (!known)
            entries.append({p.name.toByteArray(), readForm(p.value, Quotes::Profile)});
        return true;
    });
    return entries;
}

std::optional<QByteArray> applyWrite(QByteArrayView content, QByteArrayView section,
                                     QByteArrayView key, QByteArrayView value)
{
    if (!writable(section, key, value))
        return std::nullopt;

    // New lines take the file's first line ending; a new file gets CRLF.
    QByteArrayView eol = "\r\n";
    bool eolKnown = false;
    bool inSection = false;
    Line lastNonBlank; // in the first occurrence of the section
    bool found = false;

    LineReader lines(content);
    Line line;
    while (lines.next(line)) {
        if (!eolKnown && line.hasEnding()) {
            eol = content.sliced(line.contentEnd, line.end - line.contentEnd);
            eolKnown = true;
        }
        const Parsed p = parseLine(content.sliced(line.start, line.contentEnd - line.start));
        if (p.kind == Parsed::Header) {
            if (inSection)
                break;
            if (!found && sameName(p.name, section))
                inSection = found = true;
        } else if (inSection && p.kind == Parsed::Entry && sameName(p.name, key)) {
            // Storing the value the key already has changes nothing.
            if (p.value == value)
                return content.toByteArray();
            // The one line becomes the key as spelled in the file, '=' and
            // the new value; its line ending stays.
            QByteArray out;
            out.reserve(content.size() + value.size() + p.name.size() + 1);
            out.append(content.first(line.start));
            out.append(p.name);
            out.append('=');
            out.append(value);
            out.append(content.sliced(line.contentEnd));
            return out;
        }
        if (inSection && p.kind != Parsed::Blank)
            lastNonBlank = line;
    }

    QByteArray out;
    out.reserve(content.size() + section.size() + key.size() + value.size() + 8);
    if (found) {
        // A new key goes right after the last non-blank line of the section,
        // before the blank lines that end it.
        out.append(content.first(lastNonBlank.end));
        if (!lastNonBlank.hasEnding())
            out.append(eol);
        out.append(key).append('=').append(value).append(eol);
        out.append(content.sliced(lastNonBlank.end));
        return out;
    }
    // A new section goes at the end of the file, with no blank line before
    // it; a missing final line ending is added first.
    out.append(content);
    if (!content.isEmpty() && content.back() != '\n' && content.back() != '\r')
        out.append(eol);
    out.append('[').append(section).append(']').append(eol);
    out.append(key).append('=').append(value).append(eol);
    return out;
}

QByteArray storedForm(QByteArrayView value)
{
    // The read trims the value first, so blanks outside the quotes count.
    if (quotedAtBothEnds(trimmed(value)))
        return '"' + value.toByteArray() + '"';
    return value.toByteArray();
}

std::optional<QByteArray> readValue(const QString &path, QByteArrayView section, QByteArrayView key,
                                    Quotes quotes)
{
    // A file that cannot be read (or, as root, is refused) counts as
    // missing; a read never creates it.
    const FileContent content = readFileContent(path);
    if (!content.bytes || content.bytes->isEmpty())
        return std::nullopt;
    return lookup(*content.bytes, section, key, quotes);
}

QList<std::pair<QByteArray, QByteArray>> readSection(const QString &path, QByteArrayView section)
{
    const FileContent content = readFileContent(path);
    if (!content.bytes || content.bytes->isEmpty())
        return {};
    return sectionEntries(*content.bytes, section);
}

QByteArray readString(const QString &path, QByteArrayView section, QByteArrayView key,
                      QByteArrayView fallback, Quotes quotes)
{
    if (std::optional<QByteArray> value = readValue(path, section, key, quotes))
        return *std::move(value);
    return cp932::boundedPrefix(fallback, MaxValueBytes);
}

std::optional<Untrusted> untrustedForRoot(const QString &path)
{
    if (::geteuid() != 0)
        return std::nullopt;
    return walkAsRoot(QFile::encodeName(path)).fault;
}

FileContent readFileContent(const QString &path)
{
    if (::geteuid() == 0) {
        const RootWalk walk = walkAsRoot(QFile::encodeName(path));
        if (walk.fault) {
            FileContent refused;
            refused.fault = walk.fault;
            return refused;
        }
        return readWalkedFile(walk);
    }
    return readFileContentUnchecked(path);
}

FileFound findFile(const QString &path)
{
    FileFound found;
    if (::geteuid() == 0) {
        const RootWalk walk = walkAsRoot(QFile::encodeName(path));
        found.fault = walk.fault;
        found.found = !walk.fault && (walk.file.get() >= 0 || (walk.error != ENOENT && walk.error != ENOTDIR));
        return found;
    }
    struct stat st {};
    found.found = ::stat(QFile::encodeName(path).constData(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
    return found;
}

FileContent readFileContentUnchecked(const QString &path)
{
    FileContent read;
    read.bytes = readFile(QFile::encodeName(path), &read.error);
    return read;
}

QByteArray stringIn(const std::optional<QByteArray> &content, QByteArrayView section, QByteArrayView key,
                    QByteArrayView fallback, Quotes quotes)
{
    // An empty file reads as a missing one.
    if (content && !content->isEmpty()) {
        if (std::optional<QByteArray> value = lookup(*content, section, key, quotes))
            return *std::move(value);
    }
    return cp932::boundedPrefix(fallback, MaxValueBytes);
}

bool writeString(const QString &path, QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    // A refused value touches nothing, not even the directory.
    if (!writable(section, key, value))
        return false;

    const bool asRoot = ::geteuid() == 0;
    const QByteArray named = QFile::encodeName(path);
    const QByteArray target = resolveLinks(named);
    if (!makeDirectories(directoryOf(target)))
        return false;

    // Every step below works inside this one open folder and never looks it
    // up by name again. Run as root it is the folder the checked walk opened,
    // so a folder renamed meanwhile is neither read nor written.
    FileDescriptor dirFd;
    QByteArray name;
    struct stat folderStat {};
    if (asRoot) {
        RootWalk walk = walkAsRoot(named);
        if (walk.fault || walk.folder.get() < 0)
            return false;
        dirFd = FileDescriptor(::openat(walk.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        name = walk.name;
    } else {
        dirFd = FileDescriptor(::open(directoryOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        name = target.sliced(target.lastIndexOf('/') + 1);
    }
    if (dirFd.get() < 0)
        return false;

    // The lock is on the directory, which the rename leaves in place; a lock
    // on the file would stay with the replaced inode. It is held from the
    // read to the rename, so a second writer waits and then reads the file
    // with this writer's key in it.
    while (::flock(dirFd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    if (asRoot) {
        // Checked again under the lock: the walk must still end in this
        // folder, at this name.
        const RootWalk again = walkAsRoot(named);
        struct stat now {};
        if (again.fault || again.folder.get() < 0 || again.name != name
            || ::fstat(dirFd.get(), &folderStat) != 0 || ::fstat(again.folder.get(), &now) != 0
            || now.st_dev != folderStat.st_dev || now.st_ino != folderStat.st_ino)
            return false;
    }
    removeLeftovers(dirFd.get(), name);

    // Run as root the name is no link (the walk followed every link).
    const int noFollow = asRoot ? O_NOFOLLOW : 0;
    int error = 0;
    std::optional<QByteArray> content = readFileAt(dirFd.get(), name, noFollow, &error);
    const bool exists = content.has_value();
    struct stat st {};
    if (!exists) {
        // A file that is there but unreadable must not be replaced by one
        // that holds only this key.
        if (error != ENOENT)
            return false;
        content.emplace();
    } else if (::fstatat(dirFd.get(), name.constData(), &st, asRoot ? AT_SYMLINK_NOFOLLOW : 0) != 0
               || ::faccessat(dirFd.get(), name.constData(), W_OK, 0) != 0) {
        // The rename would replace a read-only file as well; a write in
        // place, as the old platform did it, fails there.
        return false;
    }

    const std::optional<QByteArray> updated = applyWrite(*content, section, key, value);
    if (!updated)
        return false;
    if (exists && *updated == *content)
        return true;
    return replaceFile(dirFd.get(), name, *updated, exists ? &st : nullptr);
}

} // namespace tovanel::profile

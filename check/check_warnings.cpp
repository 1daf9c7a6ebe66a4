/*
 * Looks ahead for what would spoil a run in the settings file, the command line, the program or
 * the port, and words it as one line of text. Functions that may have nothing to say return an
 * empty optional. examineSettingsFile does the file work and fills a SettingsFileState, which
 * settingsFileWarning and byteOrderMarkWarning then only read; commandLineFault likewise decides
 * for commandLineWarning. editorRewriteWarning differs: it gives a text on every call, built from
 * a rewrite that was already found.
 */
#include "check_warnings.h"

#include "check_report.h"
#include "cp932.h"
#include "linux_services.h"
#include "root_trust.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace check {
namespace {

using Kind = SettingsFileState::Kind;

// The shared tail of the command line and program warnings; it follows a colon, so it must stay a
// clause without a capital or a full stop.
const QString launchesNothing =
    QStringLiteral("the watcher would launch nothing and still power off once the port reads free");

Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::File;
    if (S_ISDIR(mode))
        return Kind::Directory;
    if (S_ISFIFO(mode))
        return Kind::Fifo;
    if (S_ISSOCK(mode))
        return Kind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Kind::Device;
    return Kind::Unknown;
}

QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::Directory: return QStringLiteral("a directory");
    case Kind::Fifo: return QStringLiteral("a FIFO");
    case Kind::Socket: return QStringLiteral("a socket");
    case Kind::Device: return QStringLiteral("a device");
    case Kind::Missing:
    case Kind::File:
    case Kind::Unknown: break;
    }
    // The kinds without words of their own end here; settingsFileWarning asks only for the other
    // four, as it words File and Unknown itself and returns early for Missing.
    return QStringLiteral("not a regular file");
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + displayText(text) + QLatin1Char('"');
}

// The profile reader's blanks, trimmed from the ends of a line.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\x1A';
}

// The name of the section header on `line`, read as the profile reader reads
// a header: '[' first, the name up to the last ']' (a CP932 trail byte is
// never taken for one), blanks trimmed.
std::optional<QByteArray> headerName(QByteArrayView line)
{
    qsizetype b = 0;
    qsizetype e = line.size();
    while (b < e && isBlank(line[b]))
        ++b;
    if (b == e || line[b] != '[')
        return std::nullopt;
    qsizetype close = -1;
    for (qsizetype i = b + 1; i < e;) {
        const auto byte = static_cast<unsigned char>(line[i]);
        // The pair is stepped over whole, as a trail byte can have the value of ']': in the bytes
        // 5B 83 5D 5D the name is 83 5D, and only the last byte closes it.
        if (tovanel::cp932::isLeadByte(byte) && i + 1 < e
            && tovanel::cp932::isTrailByte(static_cast<unsigned char>(line[i + 1]))) {
            i += 2;
            continue;
        }
        // Each ']' overwrites the one before, so the last one wins: [a]b] gives a]b.
        if (byte == ']')
            close = i;
        ++i;
    }
    if (close < 0)
        return std::nullopt;
    // The blanks inside the brackets go as well, so [ a ] gives a. [] gives an empty name, which
    // is still a header and not the same as nullopt.
    qsizetype nb = b + 1;
    qsizetype ne = close;
    while (nb < ne && isBlank(line[nb]))
        ++nb;
    while (ne > nb && isBlank(line[ne - 1]))
        --ne;
    return line.sliced(nb, ne - nb).toByteArray();
}

// The bytes up to the first line ending (or the end of the file).
std::optional<QByteArray> readFirstLine(int fd, int *error)
{
    QByteArray line;
    char buffer[4096];
    // Reads block by block until a line ending or the end of the file. A line of 5000 bytes takes
    // all 4096 of a full first block and then 904 of the next. A file without a line ending is
    // taken into memory whole.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return std::nullopt;
        }
        const QByteArrayView chunk(buffer, got);
        qsizetype end = 0;
        while (end < chunk.size() && chunk[end] != '\n' && chunk[end] != '\r')
            ++end;
        line += chunk.first(end);
        // A read of 0 bytes is the end of the file, so an empty file gives an empty line and not a
        // failure; an ending found inside the block stops the loop as well.
        if (got == 0 || end < chunk.size())
            return line;
    }
}

} // namespace

SettingsFileState examineSettingsFile(const QString &path)
{
    SettingsFileState state;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        // A dangling link or no file at all read alike: the file is missing.
        if (errno != ENOENT) {
            // Another failure, such as a parent directory without search permission, leaves open
            // whether a file is there, so the kind is Unknown and the reason is kept.
            state.kind = Kind::Unknown;
            state.error = qt_error_string(errno);
        }
        return state;
    }
    // What is not a regular file is settled here, before the open, which could have effects on a
    // device.
    state.kind = kindOf(st.st_mode);
    if (state.kind != Kind::File)
        return state;

    // Non-blocking, and checked again on the open file, as the reader does:
    // a FIFO put in its place meanwhile must not hang the check.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        state.error = qt_error_string(errno);
        return state;
    }
    // The path may have changed between stat and open. The open descriptor stays with one file, so
    // its type is the one that counts.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        state.kind = kindOf(st.st_mode);
        ::close(fd);
        return state;
    }
    int error = 0;
    const std::optional<QByteArray> first = readFirstLine(fd, &error);
    ::close(fd);
    // The reader saved the cause in error, since the close above may change errno.
    if (!first) {
        state.error = qt_error_string(error);
        return state;
    }
    state.readable = true;
    state.byteOrderMark = first->startsWith("\xEF\xBB\xBF");
    // Only with the mark is a header looked for, in the line without its three bytes: EF BB BF
    // followed by [Main] gives Main. If that line holds no header, lostSection stays empty and
    // byteOrderMarkWarning says nothing.
    if (state.byteOrderMark)
        state.lostSection = headerName(QByteArrayView(*first).sliced(3));
    return state;
}

CommandLineFault commandLineFault(const QByteArray &commandLine)
{
    const QString text = tovanel::cp932::decode(commandLine);
    const std::optional<QStringList> words = tovanel::splitCommandLine(text);
    if (!words) {
        // The split fails for an open quote or a backslash at the very end;
        // one more letter completes the second and never the first.
        return tovanel::splitCommandLine(text + QLatin1Char('x')) ? CommandLineFault::TrailingBackslash
                                                                  : CommandLineFault::UnbalancedQuote;
    }
    if (words->isEmpty())
        return CommandLineFault::Empty;
    return words->constFirst().isEmpty() ? CommandLineFault::EmptyProgram : CommandLineFault::None;
}

std::optional<QString> settingsFileWarning(const QString &path, const SettingsFileState &state)
{
    // A missing file is passed over: the function warns only of something that stands at the path
    // and cannot be read as settings.
    if (state.kind == Kind::Missing || state.readable)
        return std::nullopt;
    QString what;
    if (state.kind == Kind::File)
        what = QStringLiteral("cannot be read (%1)").arg(state.error);
    else if (state.kind == Kind::Unknown)
        what = QStringLiteral("cannot be examined (%1)").arg(state.error);
    else
        what = QStringLiteral("is %1, not a file").arg(kindText(state.kind));
    return QStringLiteral("the settings file %1 %2: every value is a default").arg(displayText(path), what);
}

std::optional<QString> byteOrderMarkWarning(const QString &path, const SettingsFileState &state)
{
    if (!state.lostSection)
        return std::nullopt;
    return QStringLiteral("the settings file %1 begins with a UTF-8 byte order mark, so its first section "
                          "header [%2] is not found: the keys under it read as defaults")
        .arg(displayText(path), displayText(*state.lostSection));
}

std::optional<QString> commandLineWarning(const QByteArray &commandLine)
{
    QString what;
    switch (commandLineFault(commandLine)) {
    case CommandLineFault::None: return std::nullopt;
    case CommandLineFault::Empty: return QStringLiteral("the command line (File) is empty: ") + launchesNothing;
    case CommandLineFault::EmptyProgram: what = QStringLiteral("names an empty program"); break;
    case CommandLineFault::UnbalancedQuote: what = QStringLiteral("has an unbalanced quote"); break;
    case CommandLineFault::TrailingBackslash: what = QStringLiteral("ends in a backslash"); break;
    }
    return QStringLiteral("the command line \"%1\" %2: %3").arg(displayText(commandLine), what, launchesNothing);
}

std::optional<QString> programWarning(const QString &program)
{
    if (program.isEmpty())
        return std::nullopt;
    // The launch looks a bare name up in PATH and takes any other as a path.
    QString path = program;
    if (!program.contains(QLatin1Char('/'))) {
        path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            return QStringLiteral("the program %1 is not found in PATH: %2").arg(quoted(program), launchesNothing);
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    QString what;
    // stat must come first, as it fills st for the tests after it. The directory test stands
    // before the regular-file test, which would also catch a directory but call it not executable.
    // access judges by the real user id, so the answer holds for the user who runs the check.
    if (::stat(name.constData(), &st) != 0)
        what = errno == ENOENT ? QStringLiteral("does not exist")
                               : QStringLiteral("cannot be reached (%1)").arg(qt_error_string(errno));
    else if (S_ISDIR(st.st_mode))
        what = QStringLiteral("is a directory");
    else if (!S_ISREG(st.st_mode) || ::access(name.constData(), X_OK) != 0)
        what = QStringLiteral("is not executable");
    else
        return std::nullopt;
    return QStringLiteral("the program %1 %2: %3").arg(quoted(program), what, launchesNothing);
}

QString untrustedReason(const tovanel::profile::Untrusted &fault)
{
    switch (fault.reason) {
    case tovanel::profile::Untrusted::ForeignOwner: return QStringLiteral("is owned by a user other than root");
    case tovanel::profile::Untrusted::WritableByOthers: return QStringLiteral("is writable by group or others");
    case tovanel::profile::Untrusted::LinkLoop: return QStringLiteral("is a symbolic link in a loop (ELOOP)");
    }
    return {};
}

std::optional<QString> untrustedWarning(const QString &path)
{
    // The fault carries a path of its own, so the text gives both that and the settings path. The
    // user id is not tested in this function; its words hold for a run as root.
    const std::optional<tovanel::profile::Untrusted> fault = tovanel::profile::untrustedForRoot(path);
    if (!fault)
        return std::nullopt;
    return QStringLiteral("run as root, the watcher refuses the settings file %1, since %2 %3: it would show "
                          "an error and launch nothing")
        .arg(displayText(path), displayText(QFile::decodeName(fault->path)), untrustedReason(*fault));
}

std::optional<QString> portWarning(const QByteArray &portName, const tovanel::PortProbe &probe)
{
    // A port in use can still become free later, so only Unusable gives a warning.
    if (probe.state != tovanel::PortProbe::State::Unusable)
        return std::nullopt;
    return QStringLiteral("the port \"%1\" can never read free (%2): the watcher would never power off "
                          "after the launch")
        .arg(displayText(portName), displayText(probe.reason));
}

} // namespace check

namespace check {
namespace {

QString clockText(int hour, int minute)
{
    return QStringLiteral("%1:%2").arg(hour).arg(minute, 2, 10, QLatin1Char('0'));
}

QString windowText(const tovanel::Settings &s)
{
    return clockText(s.StartHour, s.StartMinute) + QStringLiteral(" to ") + clockText(s.EndHour, s.EndMinute);
}

// Shows the name with the device behind it, such as "COM1" (/dev/ttyS0). The callback must hold a
// function, as calling an empty std::function throws.
QString portText(const QByteArray &name, const std::function<QString(const QByteArray &)> &device)
{
    const QString path = device(name);
    return QLatin1Char('"') + displayText(name) + QLatin1Char('"')
        + (path.isEmpty() ? QStringLiteral(" (no device)") : QStringLiteral(" (%1)").arg(displayText(path)));
}

} // namespace

QString editorRewriteWarning(const tovanel::EditorRewrite &rewrite, const tovanel::Settings &watcher,
                             const std::function<QString(const QByteArray &)> &device)
{
    const tovanel::SettingsKey &key = *rewrite.key;
    const QString held = rewrite.fileText.isEmpty() ? QStringLiteral("an empty value")
                                                    : displayText(rewrite.fileText);
    QString why;
    switch (rewrite.reason) {
    case tovanel::EditorRewrite::Reason::NotANumber: why = QStringLiteral("it is not a number"); break;
    case tovanel::EditorRewrite::Reason::OutOfRange:
        why = QStringLiteral("its field takes %1 to %2").arg(key.minimum).arg(key.maximum);
        break;
    case tovanel::EditorRewrite::Reason::OtherPort: why = QStringLiteral("it offers COM1 to COM4 only"); break;
    }

    const tovanel::RewriteEffect change = tovanel::rewriteEffect(rewrite, watcher);
    const tovanel::Settings &after = change.after;
    QString effect;
    switch (change.kind) {
    case tovanel::RewriteEffect::Kind::None:
        effect = QStringLiteral("the watcher already works with %1, so its run stays the same")
                     .arg(QString::fromLatin1(rewrite.written));
        break;
    case tovanel::RewriteEffect::Kind::WatchFrom:
        // The text counts this value in seconds, whatever the field's name says. At 0 or below the
        // watcher watches from the start, so a change from 0 to 30 needs other words than one from
        // 10 to 30.
        effect = watcher.IdleMinutes <= 0
            ? QStringLiteral("the watcher would then begin to watch the port %1 s after its start, where now it "
                             "watches from the start (IdleMinutes %2)")
                  .arg(after.IdleMinutes)
                  .arg(watcher.IdleMinutes)
            : QStringLiteral("the watcher would then begin to watch the port %1 s after its start instead of %2 s")
                  .arg(after.IdleMinutes)
                  .arg(watcher.IdleMinutes);
        break;
    case tovanel::RewriteEffect::Kind::PowerOffAfter:
        // A negative QuitTime means no power-off at all, so there is no old number of seconds to
        // compare with.
        effect = watcher.QuitTime < 0
            ? QStringLiteral("the watcher would then power off once the port has read free for %1 s, where now it "
                             "never powers off (QuitTime below 0)")
                  .arg(after.QuitTime)
            : QStringLiteral("the watcher would then power off once the port has read free for %1 s instead of %2 s")
                  .arg(after.QuitTime)
                  .arg(watcher.QuitTime);
        break;
    case tovanel::RewriteEffect::Kind::Window:
        effect = QStringLiteral("the watcher's time window would then be %1 instead of %2")
                     .arg(windowText(after), windowText(watcher));
        break;
    case tovanel::RewriteEffect::Kind::Port:
        effect = QStringLiteral("the watcher would then watch the port %1 instead of %2")
                     .arg(portText(after.ComPort, device), portText(watcher.ComPort, device));
        break;
    case tovanel::RewriteEffect::Kind::Other:
        // This kind has no wording of its own, so the raw texts are set side by side: what would
        // be written and what the file holds.
        effect = QStringLiteral("the watcher would then take %1 instead of %2")
                     .arg(QString::fromLatin1(rewrite.written), held);
        break;
    }
    return QStringLiteral("the settings editor would write %1=%2 instead of %3 on its next save (%4): %5")
        .arg(QString::fromLatin1(key.name), displayText(rewrite.written), held, why, effect);
}

} // namespace check

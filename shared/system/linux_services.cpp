/*
 * Turns port names into devices and probes them through one shared cache, sends power-off and
 * reboot requests to logind, starts programs detached, looks for files and writes the log. The
 * probe before a session's end can run in two halves: the start stores the device and a flag, and
 * the finish works from those alone. The outcome of each session-end request arms or clears a
 * watch, which ShutdownBlockLifted() later asks. Command lines and file names arrive as CP932
 * bytes and are decoded before use. A decision goes to the journal first, then to syslog, and in
 * some cases to standard error too.
 */
#include "linux_services.h"

#include "cp932.h"
#include "display_text.h"
#include "logind.h"
#include "port_name.h"
#include "port_probe.h"
#include "profile_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace tovanel {

namespace {

// logind answers at once; a few seconds cover a loaded machine.
constexpr int LogindTimeoutMs = 5000;

// Looks the name up relative to the open directory. With no flags fstatat follows symbolic links,
// so a link to a regular file counts, while a dangling link or a directory does not. Names with a
// leading dot are refused before any system call.
bool regularVisibleFile(int dirFd, const char *name)
{
    if (name[0] == '.')
        return false;
    struct stat st {};
    return ::fstatat(dirFd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

/// DOS-style matching: `*` any run of characters, `?` any one character;
/// a pattern ending in ".*" also matches a name without an extension.
bool wildcardMatch(QStringView pattern, QStringView name)
{
    // `star` holds the place of the last `*` and `resume` the name position its run has reached.
    // On a mismatch the run grows by one character and matching restarts just after the star. With
    // "*.log" against "a.b.log" the first dot matches, "b" fails against "l", and the run grows
    // until the second dot fits.
    qsizetype p = 0, n = 0, star = -1, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            resume = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up here, so stars left at the end match an empty run: "a*" matches "a".
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    if (p == pattern.size())
        return true;
    // "name.*" matches "name"; "*.*" matches everything.
    return pattern.mid(p) == QLatin1String(".*") && !name.contains(QLatin1Char('.'));
}

} // namespace

// Works through the text once, collecting characters in `word`. `inWord` is kept apart from the
// word's content so that an empty pair of quotes still yields a word: `a ''` gives "a" and an
// empty string. Quoted and bare pieces that touch join up, so `a"b c"d` is the single word "ab
// cd".
std::optional<QStringList> splitCommandLine(const QString &commandLine)
{
    QStringList words;
    QString word;
    bool inWord = false;
    const qsizetype size = commandLine.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = commandLine[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else if (c == QLatin1Char('\\')) {
            // The increment steps onto the escaped character, so a space or quote after a
            // backslash is taken literally and does not reach the branches above or below.
            if (++i == size)
                return std::nullopt;
            if (commandLine[i] != QLatin1Char('\n')) { // backslash-newline joins lines
                word += commandLine[i];
                inWord = true;
            }
        } else if (c == QLatin1Char('\'')) {
            const qsizetype close = commandLine.indexOf(QLatin1Char('\''), i + 1);
            if (close < 0)
                return std::nullopt;
            word += QStringView(commandLine).mid(i + 1, close - i - 1);
            inWord = true;
            // Leaves `i` on the closing quote; the outer loop's increment then steps past it.
            i = close;
        } else if (c == QLatin1Char('"')) {
            inWord = true;
            for (++i;; ++i) {
                if (i == size)
                    return std::nullopt;
                const QChar d = commandLine[i];
                if (d == QLatin1Char('"'))
                    break;
                if (d == QLatin1Char('\\') && i + 1 < size) {
                    const QChar e = commandLine[i + 1];
                    // Inside double quotes a backslash escapes only these.
                    if (e == QLatin1Char('$') || e == QLatin1Char('`') || e == QLatin1Char('"')
                        || e == QLatin1Char('\\') || e == QLatin1Char('\n')) {
                        if (e != QLatin1Char('\n'))
                            word += e;
                        // Skips the escaped character, and `continue` lets the loop step on.
                        // Before any other character the backslash stays in the word: "\n" typed
                        // as two characters inside double quotes remains two.
                        ++i;
                        continue;
                    }
                }
                word += d;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

LinuxSystemServices::LinuxSystemServices(PortTable ports, std::chrono::milliseconds keptAnswerTrust)
    : m_ports(std::move(ports))
    , m_holders(std::make_unique<detail::ProbeCache>(keptAnswerTrust))
{
    ::openlog("tovanel", LOG_PID, LOG_USER);
}

// Defined here because the header only declares the classes behind the unique_ptr members, and
// deleting them needs their full definitions.
LinuxSystemServices::~LinuxSystemServices() = default;

PortProbe LinuxSystemServices::ProbeCommPort(const QByteArray &name)
{
    return detail::probeDevice(m_ports.resolve(name), *m_holders, detail::FreeAnswer::MayBeKept);
}

PortProbe LinuxSystemServices::ProbeCommPortBeforeExit(const QByteArray &name)
{
    return detail::probeDevice(m_ports.resolve(name), *m_holders, detail::FreeAnswer::ScanNow);
}

// An empty result means the look is still under way and FinishProbeBeforeExit() has to collect it.
// The resolved device is kept so that both halves concern the same one.
std::optional<PortProbe> LinuxSystemServices::StartProbeBeforeExit(const QByteArray &name)
{
    m_deciding = m_ports.resolve(name);
    std::optional<PortProbe> probe = detail::startProbeBeforeExit(m_deciding, *m_holders);
    m_lookUnderWay = !probe;
    return probe;
}

std::optional<PortProbe> LinuxSystemServices::FinishProbeBeforeExit()
{
    // Empty is returned both here, with no look pending, and below while the look has not ended;
    // once an answer is given, the flag drops and further calls return empty.
    if (!m_lookUnderWay)
        return std::nullopt;
    std::optional<PortProbe> probe = detail::finishProbeBeforeExit(m_deciding, *m_holders);
    m_lookUnderWay = !probe;
    return probe;
}

void LinuxSystemServices::SetLookReady(std::function<void()> ready)
{
    m_holders->setScanDone(std::move(ready));
}

void LinuxSystemServices::AnnounceProbe(const QByteArray &name, bool beforeExit)
{
    m_holders->announce(m_ports.resolve(name), beforeExit);
}

void LinuxSystemServices::setScanWait(std::chrono::milliseconds wait)
{
    m_holders->setScanWait(wait);
}

SessionEndResult LinuxSystemServices::ExitWindowsSession()
{
    return watchForLift(detail::requestSessionEnd(QStringLiteral("PowerOff"), LogindTimeoutMs));
}

SessionEndResult LinuxSystemServices::RestartComputer()
{
    return watchForLift(detail::requestSessionEnd(QStringLiteral("Reboot"), LogindTimeoutMs));
}

// Passes the result through unchanged. Only a refusal for an inhibitor creates the watch, which is
// told whether the inhibitor was named; any other outcome makes an existing watch forget the
// earlier block.
SessionEndResult LinuxSystemServices::watchForLift(const SessionEndResult &result)
{
    if (result.refusal == SessionEndResult::Refusal::Inhibited) {
        if (!m_logindWatch)
            m_logindWatch = std::make_unique<detail::LogindWatch>();
        m_logindWatch->expectLift(!result.inhibitor.isEmpty());
    } else if (m_logindWatch) {
        m_logindWatch->forget();
    }
    return result;
}

bool LinuxSystemServices::ShutdownBlockLifted()
{
    return m_logindWatch && m_logindWatch->takeLifted();
}

std::optional<WakeUp> LinuxSystemServices::TakeWakeUp()
{
    // Created on the first call and kept, so later calls ask the same watch.
    if (!m_sleepWatch)
        m_sleepWatch = std::make_unique<detail::SleepWatch>();
    return m_sleepWatch->take();
}

// No shell is involved: `dial "a b" $X` starts "dial" with the arguments "a b" and "$X" as they
// stand. The pid is set only on success, and the error text only on failure.
LaunchResult LinuxSystemServices::LaunchProgram(const QByteArray &commandLine)
{
    LaunchResult result;
    const std::optional<QStringList> words = splitCommandLine(cp932::decode(commandLine));
    if (!words) {
        result.error = QStringLiteral("unbalanced quote or trailing backslash in the command line");
        return result;
    }
    if (words->isEmpty()) {
        result.error = QStringLiteral("empty command line");
        return result;
    }
    result.program = words->constFirst();
    // A non-empty word list can still begin with an empty word, as `'' x` does.
    if (result.program.isEmpty()) {
        result.error = QStringLiteral("empty program name");
        return result;
    }
    QProcess process;
    process.setProgram(result.program);
    process.setArguments(words->mid(1));
    process.setWorkingDirectory(QDir::currentPath());
    qint64 pid = 0;
    result.started = process.startDetached(&pid);
    if (result.started)
        result.pid = pid;
    else
        result.error = process.errorString();
    return result;
}

// Wildcards count only in the last path component; the directory part is opened literally. A name
// ending in a slash has no last component and gives false.
bool LinuxSystemServices::FileExists(const QByteArray &name)
{
    const QString text = cp932::decode(name);
    if (text.isEmpty())
        return false;
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    // "x.log" is looked for in ".", and "/x.log" in "/", where the text left of the slash would be
    // empty.
    const QString dir = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : text.left(slash);
    const QString base = text.mid(slash + 1);
    if (base.isEmpty())
        return false;

    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    bool found = false;
    if (!base.contains(QLatin1Char('*')) && !base.contains(QLatin1Char('?'))) {
        found = regularVisibleFile(dirFd, QFile::encodeName(base).constData());
        ::close(dirFd);
        return found;
    }
    // On success the stream owns the descriptor and closedir() closes it, so it is closed by hand
    // only when this fails.
    DIR *entries = ::fdopendir(dirFd);
    if (!entries) {
        ::close(dirFd);
        return false;
    }
    while (!found) {
        const dirent *entry = ::readdir(entries);
        if (!entry)
            break;
        // The file is examined only once its name matches. The pattern sees the decoded name, but
        // the lookup uses the raw bytes from the directory, so it does not depend on the decoding.
        found = entry->d_name[0] != '.' && wildcardMatch(base, QFile::decodeName(entry->d_name))
            && regularVisibleFile(::dirfd(entries), entry->d_name);
    }
    ::closedir(entries);
    return found;
}

void LinuxSystemServices::Log(const QString &line)
{
    ::syslog(LOG_USER | LOG_INFO, "%s", line.toUtf8().constData());
}

namespace {

// One id for every entry of this process, so that a run's entries are found
// together (tovanel-check --history) even where a pid comes round again.
const QByteArray &runField()
{
    // Made once, on first use. If no random id can be had the field stays empty, and logDecision()
    // leaves it out.
    static const QByteArray field = [] {
        sd_id128_t id;
        char text[SD_ID128_STRING_MAX];
        if (::sd_id128_randomize(&id) < 0)
            return QByteArray();
        return QByteArray("TOVANEL_RUN=") + ::sd_id128_to_string(id, text);
    }();
    return field;
}

} // namespace

void LinuxSystemServices::Log(const Decision &decision)
{
    const bool kept = logDecision(decision);
    // A start that ends with nothing on screen says why where someone reads
    // it: at a terminal, or where no log took the decision. In a desktop
    // session with a journal the line would only be the journal's twice.
    const QString why = quietEndLine(decision);
    if (!why.isNull() && (::isatty(STDERR_FILENO) || !kept)) {
        const QByteArray line = displayText(why).toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
}

// A journal that refuses the entry is not the end: the same decision then goes to syslog as a
// plain message.
bool LinuxSystemServices::logDecision(const Decision &decision)
{
    // The journal's own socket: where it is, journald runs (or is started on
    // the first message by its socket unit).
    if (::access("/run/systemd/journal/socket", F_OK) == 0) {
        QList<QByteArray> fields = journalFields(decision);
        if (!runField().isEmpty())
            fields << runField();
        // These entries point into the byte arrays in `fields`, which must stay alive and
        // unchanged until the send returns. The const_cast only suits iovec's type; sending does
        // not write through it.
        std::vector<iovec> items;
        items.reserve(size_t(fields.size()));
        for (const QByteArray &field : fields)
            items.push_back({const_cast<char *>(field.constData()), size_t(field.size())});
        if (::sd_journal_sendv(items.data(), int(items.size())) == 0)
            return true;
    }
    ::syslog(LOG_USER | decisionPriority(decision), "%s", decision.message.toUtf8().constData());
    // syslog(3) tells no failure: a line is kept where a syslog daemon
    // listens at its socket.
    struct stat socket = {};
    // stat() follows links, so a /dev/log that is a link to a socket counts as well.
    return ::stat("/dev/log", &socket) == 0 && S_ISSOCK(socket.st_mode);
}

} // namespace tovanel

/*
 * Renders a finished Report as UTF-8 text, one "key: value" line after another. formatText fixes
 * the order of the lines and leaves the longer values to helpers, which turn an enum and the
 * fields beside it into a sentence. The keys warning and watch.process.match can stand on several
 * lines, so a reader of the output must not take a key for unique. The helpers rely on fields that
 * agree with each other, such as a refusal that is set when the outcome is Refuse.
 */
#include "check_report.h"

#include "check_report_names.h"
#include "wake_alarm.h"

#include <QFile>

// The report as `key: value` lines.
namespace check {
namespace {

// Why a launch would start nothing, in the words of the `then:` line.
QString nothingLaunched(CommandLineFault fault)
{
    switch (fault) {
    case CommandLineFault::UnbalancedQuote: return QStringLiteral("(nothing: the command line has an unbalanced quote)");
    case CommandLineFault::TrailingBackslash: return QStringLiteral("(nothing: the command line ends in a backslash)");
    case CommandLineFault::EmptyProgram: return QStringLiteral("(nothing: the program name is empty)");
    case CommandLineFault::Empty:
    case CommandLineFault::None: break;
    }
    // Empty and None end here: outcomeText asks only when the report holds no program name, so
    // even None needs words for a launch of nothing.
    return QStringLiteral("(nothing: the command line is empty)");
}

// Words the "then" line. The outcome is a parameter and not read from r, so that a skip can ask
// again for the start that follows it.
QString outcomeText(const Report &r, Report::Outcome outcome)
{
    switch (outcome) {
    case Report::Outcome::Close:
        return r.hiddenRestart ? QStringLiteral("close (after the restart, should it be refused)")
                               : QStringLiteral("close: outside the time window, nothing is done");
    case Report::Outcome::PowerOff:
        return r.dayEnabled ? QStringLiteral("power off once the port reads free, before the launch")
                            : QStringLiteral("power off at once: the day is not enabled");
    case Report::Outcome::Restart:
        return QStringLiteral("restart the computer: the hidden restart file exists");
    case Report::Outcome::Launch:
        // The three texts go in through one arg call, which fills all the places in one pass, so a
        // percent sign and a digit inside a program path are not taken for a place.
        return QStringLiteral("launch %1 and watch %2%3")
            .arg(r.program.isEmpty() ? nothingLaunched(r.commandLine) : displayText(r.program),
                 r.jobChecks.settings.portOnly() ? displayText(r.portName) : displayText(watchedText(r.jobChecks, r.portName)),
                 r.neverPowersOff ? QStringLiteral("; it never powers off, since QuitTime is below 0") : QString());
    case Report::Outcome::Skip:
        // The words for afterSkip complete this sentence, as in "would restart the computer".
        // afterSkip must not be Skip itself, or the calls would never end.
        return QStringLiteral("nothing: the skip file %1 is there; the watcher removes it as it starts and ends at once, "
                              "so only that start is skipped, and the start after it would %2")
            .arg(displayText(r.skipPath), outcomeText(r, r.afterSkip));
    case Report::Outcome::Refuse:
        // The refusal must be set whenever the outcome is Refuse, as it is read here without a
        // test.
        return QStringLiteral("nothing: run as root, the watcher refuses its settings, since %1 %2; it shows an "
                              "error and launches nothing")
            .arg(displayText(QFile::decodeName(r.refusal->path)), untrustedReason(*r.refusal));
    }
    return {};
}

QString fileText(const Report &r)
{
    using Kind = SettingsFileState::Kind;
    const SettingsFileState &f = r.settingsFile;
    QString state;
    switch (f.kind) {
    case Kind::Missing: state = QStringLiteral(" (missing)"); break;
    case Kind::File:
        // A readable file adds nothing, so the line then holds the bare path.
        if (!f.readable)
            state = QStringLiteral(" (not readable: %1)").arg(f.error);
        break;
    case Kind::Directory: state = QStringLiteral(" (a directory, not a file)"); break;
    case Kind::Fifo: state = QStringLiteral(" (a FIFO, not a file)"); break;
    case Kind::Socket: state = QStringLiteral(" (a socket, not a file)"); break;
    case Kind::Device: state = QStringLiteral(" (a device, not a file)"); break;
    case Kind::Unknown: state = QStringLiteral(" (cannot be examined: %1)").arg(f.error); break;
    }
    return r.settingsPath + state;
}

QString sourceText(const Report &r)
{
    const QString name = QString::fromLatin1(sourceName(r.settingsSource));
    switch (r.settingsSource) {
    case tovanel::SettingsSource::User: return name + QStringLiteral(" (the user's own settings file)");
    case tovanel::SettingsSource::SiteWide:
        return name + QStringLiteral(" (the user has no settings file of their own at %1)").arg(r.userSettingsPath);
    case tovanel::SettingsSource::None: break;
    }
    return name + QStringLiteral(" (no settings file of the user's own at %1, nor a site-wide one in "
                                 "$XDG_CONFIG_DIRS: every value is a default)")
                      .arg(r.userSettingsPath);
}

// The value as the watcher works with it, and where it came from.
QString keyText(const KeyReport &key)
{
    QString value;
    switch (key.kind) {
    case KeyReport::Kind::Text: value = QLatin1Char('"') + displayText(key.value.toByteArray()) + QLatin1Char('"'); break;
    case KeyReport::Kind::Number: value = QString::number(key.value.toInt()); break;
    case KeyReport::Kind::Flag: value = key.value.toBool() ? QStringLiteral("true") : QStringLiteral("false"); break;
    }
    QString source = key.fromFile ? QStringLiteral("(file)") : QStringLiteral("(default)");
    // The file has the key but the default is in use: a value of 60 and the file text abc give 60
    // (default: "abc" is not a number).
    if (key.presentInFile && !key.fromFile)
        source = QStringLiteral("(default: \"%1\" is not a number)").arg(displayText(key.fileText));
    return value + QLatin1Char(' ') + source;
}

QString wakeText(const Report &r)
{
    // A known time wins over an error, and an error over "none", so that a failed query is not
    // shown as if no alarm were set.
    if (r.wakeEpoch)
        return QStringLiteral("%1, epoch %2").arg(wake::localText(*r.wakeEpoch)).arg(*r.wakeEpoch);
    if (!r.wakeError.isEmpty())
        return QStringLiteral("unknown: ") + r.wakeError;
    return QStringLiteral("none");
}

} // namespace

QByteArray formatText(const Report &r)
{
    QStringList lines;
    // Every line passes the escape, so that no byte of the file or the
    // environment reaches the terminal as a control.
    auto line = [&lines](const QString &key, const QString &value) {
        lines << key + QStringLiteral(": ") + displayText(value);
    };
    line(QStringLiteral("file"), fileText(r));
    line(QStringLiteral("file.source"), sourceText(r));
    for (const KeyReport &key : r.keys)
        line(QString::fromLatin1(key.key), keyText(key));
    line(QStringLiteral("port"), displayText(r.portName));
    line(QStringLiteral("port.device"), r.port.device.isEmpty() ? QStringLiteral("(none)") : r.port.device);
    line(QStringLiteral("port.state"), QString::fromLatin1(stateName(r.port.state)));
    line(QStringLiteral("port.reason"), r.port.reason);
    line(QStringLiteral("now"), r.now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    line(QStringLiteral("weekday"), QStringLiteral("%1 (%2)").arg(r.dayOfWeek).arg(QLatin1String(dayName(r.dayOfWeek))));
    line(QStringLiteral("hidden_restart"), r.hiddenRestart ? QStringLiteral("yes") : QStringLiteral("no"));
    line(QStringLiteral("inside_window"), r.insideWindow ? QStringLiteral("yes") : QStringLiteral("no"));
    line(QStringLiteral("day_enabled"), r.dayEnabled ? QStringLiteral("yes") : QStringLiteral("no"));
    line(QStringLiteral("skip_file"), r.skipPath + (r.skipRequested ? QStringLiteral(" (there: the next start does nothing)")
                                                                    : QStringLiteral(" (none)")));
    // The fixed word comes first and suits a comparison by a script; the next line explains the
    // same outcome in a sentence.
    line(QStringLiteral("outcome"), QString::fromLatin1(outcomeName(r.outcome)));
    line(QStringLiteral("then"), outcomeText(r, r.outcome));
    line(QStringLiteral("wake"), wakeText(r));
    // A check gives a line such as "watch.process: busy: " and its reason. The matched processes
    // follow right under the process check, and would not be listed at all if no check had that
    // name.
    for (const JobCheckReport &check : r.jobChecks.checks) {
        line(QStringLiteral("watch.") + check.check,
             (check.busy ? QStringLiteral("busy: ") : QStringLiteral("free: ")) + check.why);
        if (check.check == QLatin1String("process")) {
            for (const ProcessMatchReport &match : r.jobChecks.processMatches)
                line(QStringLiteral("watch.process.match"), match.text());
        }
    }
    for (const QString &warning : r.warnings)
        line(QStringLiteral("warning"), warning);
    // join puts a line feed only between lines, so the last one gets its own.
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

} // namespace check

#include "check_report.h"

#include "caption_table.h"
#include "cp932.h"
#include "linux_services.h"
#include "session_start.h"
#include "root_trust.h"
#include "settings_load.h"
#include "wake_alarm.h"
#include "watch_sequence.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>

namespace check {
namespace {

using tovanel::PortProbe;

// What the dry run saw the sequence ask for, by tick.
enum class DryEvent { PowerOff, Restart, Launch, Close };

struct DryStep {
    int tick;
    DryEvent event;
};

// Services that answer the sequence without acting: every request to end the
// session is refused, nothing is launched, and the port answers what the one
// real probe found. Only the file test reaches the system.
class DryServices final : public tovanel::SystemServices {
public:
    DryServices(tovanel::SystemServices &real, bool portFree, std::function<void(DryEvent)> record)
        : m_real(real), m_portFree(portFree), m_record(std::move(record))
    {
    }

    PortProbe ProbeCommPort(const QByteArray &) override
    {
        PortProbe probe;
        probe.state = m_portFree ? PortProbe::State::Free : PortProbe::State::InUse;
        return probe;
    }
    tovanel::SessionEndResult ExitWindowsSession() override
    {
        m_record(DryEvent::PowerOff);
        return {.reason = QStringLiteral("not asked"), .refusal = tovanel::SessionEndResult::Refusal::Other};
    }
    tovanel::SessionEndResult RestartComputer() override
    {
        m_record(DryEvent::Restart);
        return {.reason = QStringLiteral("not asked"), .refusal = tovanel::SessionEndResult::Refusal::Other};
    }
    tovanel::LaunchResult LaunchProgram(const QByteArray &) override
    {
        m_record(DryEvent::Launch);
        return {};
    }
    bool FileExists(const QByteArray &name) override { return m_real.FileExists(name); }
    void Log(const QString &) override {}

private:
    tovanel::SystemServices &m_real;
    bool m_portFree;
    std::function<void(DryEvent)> m_record;
};

struct DryRun {
    QList<DryStep> steps; ///< in order
};

// Runs the watcher's ticks 0 to 4 over the settings, stopping before the
// launch would happen.
DryRun dryRun(const tovanel::Settings &settings, tovanel::SystemServices &real, bool portFree,
              const QDateTime &now, const QString &shortDate)
{
    DryRun run;
    int tick = 0;
    watcher::CaptionTable window;
    window.onEvent = [&](watcher::WindowEvent event) {
        if (event == watcher::WindowEvent::Close)
            run.steps << DryStep{tick, DryEvent::Close};
    };
    DryServices services(real, portFree, [&](DryEvent event) { run.steps << DryStep{tick, event}; });
    watcher::putSettings(window, settings);
    watcher::putSnapshot(window, now, shortDate);
    watcher::WatchSequence sequence(window, services);
    for (; tick <= 4 && !window.closed; ++tick)
        sequence.Timer1Timer();
    return run;
}

bool happened(const DryRun &run, int tick, DryEvent event)
{
    return std::any_of(run.steps.begin(), run.steps.end(),
                       [&](const DryStep &step) { return step.tick == tick && step.event == event; });
}

// The numbers as the watcher works with them: through the window's
// five-character captions.
int watcherNumber(qint16 value)
{
    return tovanel::numberValue(watcher::numberCaption(value), 0);
}

QVariant watcherValue(const tovanel::Settings &s, const tovanel::SettingsKey &key)
{
    switch (key.kind) {
    case tovanel::KeyKind::Text: return s.*key.text;
    case tovanel::KeyKind::Number: return watcherNumber(s.*key.number);
    case tovanel::KeyKind::Flag: return s.*key.flag;
    }
    return {};
}

QString programName(const QByteArray &commandLine)
{
    const auto words = tovanel::splitCommandLine(tovanel::cp932::decode(commandLine));
    return words && !words->isEmpty() ? words->first() : QString();
}

const char *outcomeName(Report::Outcome outcome)
{
    switch (outcome) {
    case Report::Outcome::Close: return "close";
    case Report::Outcome::PowerOff: return "power off";
    case Report::Outcome::Restart: return "restart";
    case Report::Outcome::Launch: return "launch";
    case Report::Outcome::Skip: return "skip";
    case Report::Outcome::Refuse: return "refuse";
    }
    return "close";
}

const char *stateName(PortProbe::State state)
{
    switch (state) {
    case PortProbe::State::Free: return "free";
    case PortProbe::State::InUse: return "in use";
    case PortProbe::State::Unusable: return "unusable";
    }
    return "unusable";
}

const char *dayName(int dayOfWeek)
{
    const tovanel::SettingsKey *key = tovanel::weekdayKey(dayOfWeek);
    return key ? key->name : "?";
}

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
    return QStringLiteral("(nothing: the command line is empty)");
}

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
        return QStringLiteral("launch %1 and watch %2%3")
            .arg(r.program.isEmpty() ? nothingLaunched(r.commandLine) : displayText(r.program),
                 r.watch.settings.portOnly() ? displayText(r.portName) : displayText(watchedText(r.watch, r.portName)),
                 r.neverPowersOff ? QStringLiteral("; it never powers off, since QuitTime is below 0") : QString());
    case Report::Outcome::Skip:
        return QStringLiteral("nothing: the skip file %1 is there; the watcher removes it as it starts and ends at once, "
                              "so only that start is skipped, and the start after it would %2")
            .arg(displayText(r.skipPath), outcomeText(r, r.afterSkip));
    case Report::Outcome::Refuse:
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

const char *sourceName(tovanel::SettingsSource source)
{
    switch (source) {
    case tovanel::SettingsSource::User: return "user";
    case tovanel::SettingsSource::SiteWide: return "site-wide";
    case tovanel::SettingsSource::None: break;
    }
    return "none";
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

const char *kindName(SettingsFileState::Kind kind)
{
    using Kind = SettingsFileState::Kind;
    switch (kind) {
    case Kind::Missing: return "missing";
    case Kind::File: return "file";
    case Kind::Directory: return "directory";
    case Kind::Fifo: return "fifo";
    case Kind::Socket: return "socket";
    case Kind::Device: return "device";
    case Kind::Unknown: break;
    }
    return "unknown";
}

QStringList collectWarnings(const Report &r, const QByteArray &commandLine, const tovanel::Settings &watcher,
                            const tovanel::PortTable &ports)
{
    QStringList warnings;
    for (const tovanel::EditorRewrite &rewrite : r.editorRewrites)
        warnings << editorRewriteWarning(rewrite, watcher,
                                         [&ports](const QByteArray &name) { return ports.resolve(name); });
    // A port that is not watched cannot keep the watcher from powering off.
    const bool portWatched = r.watch.settings.watchesPort();
    for (const std::optional<QString> &warning :
         {untrustedWarning(r.settingsPath), settingsFileWarning(r.settingsPath, r.settingsFile), byteOrderMarkWarning(r.settingsPath, r.settingsFile),
          commandLineWarning(commandLine), programWarning(r.program),
          portWatched ? portWarning(r.portName, r.port) : std::nullopt}) {
        if (warning)
            warnings << *warning;
    }
    warnings << r.watch.warnings;
    return warnings;
}

} // namespace

Report buildReport(const QString &settingsPath, tovanel::SystemServices &services,
                   const tovanel::Clock &clock)
{
    // The file named is taken for the user's own.
    tovanel::SettingsLocation where;
    where.path = where.userPath = settingsPath;
    where.source = examineSettingsFile(settingsPath).kind == SettingsFileState::Kind::Missing
        ? tovanel::SettingsSource::None
        : tovanel::SettingsSource::User;
    return buildReport(where, services, clock);
}

Report buildReport(const tovanel::SettingsLocation &where, tovanel::SystemServices &services,
                   const tovanel::Clock &clock)
{
    const QString &settingsPath = where.path;
    Report r;
    r.settingsPath = settingsPath;
    r.settingsFile = examineSettingsFile(settingsPath);
    r.userSettingsPath = where.userPath;
    r.settingsSource = where.source;

    // One read, as the watcher's. A file that root refuses (its warning says
    // so) is still shown as it reads.
    tovanel::profile::FileContent read = tovanel::profile::readFileContent(settingsPath);
    if (read.fault)
        read = tovanel::profile::readFileContentUnchecked(settingsPath);
    const tovanel::SettingsContent file(std::move(read.bytes));
    // Each key looked up once: the watcher's values, the texts shown and the
    // settings editor's rewrites all come from the same texts.
    const tovanel::KeyTexts texts = tovanel::readKeyTexts(file);
    const tovanel::Settings settings = tovanel::LoadSettings(tovanel::Reader::Watcher, texts);
    // Run as root, the watcher refuses the file found, or the site file it
    // would take the port table from, before it does anything else.
    r.refusal = where.fault;
    tovanel::PortTable ports;
    try {
        ports = tovanel::portTable(where, file);
    } catch (const tovanel::UntrustedSettingsError &refused) {
        if (!r.refusal)
            r.refusal = refused.fault();
        ports = tovanel::PortTable::fromEntries(file.section(tovanel::schema::Ports));
    }
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const tovanel::SettingsKey &entry = tovanel::SettingsKeys[i];
        const std::optional<QByteArray> &text = texts[i];
        KeyReport key{entry.section, entry.name, entry.kind, watcherValue(settings, entry), false,
                      text.has_value(), text.value_or(QByteArray())};
        key.fromFile = text && (entry.kind == KeyReport::Kind::Text || tovanel::parseNumber(*text));
        r.keys << key;
    }

    r.portName = settings.ComPort;
    r.port = services.ProbeCommPort(settings.ComPort);
    r.now = clock.now();
    r.dayOfWeek = tovanel::dayOfWeek(r.now.date());
    r.program = programName(settings.File);
    r.commandLine = commandLineFault(settings.File);
    const QString shortDate = clock.shortDate(r.now.date());

    // The whole start as the watcher runs it, with the port as found now.
    const DryRun actual = dryRun(settings, services, r.port.isFree(), r.now, shortDate);
    // Each gate alone: no restart file and a port that stays held; for the
    // weekday also a window of the whole day, since a close ends the run.
    tovanel::Settings gate = settings;
    gate.IosFile.clear();
    const DryRun timeGate = dryRun(gate, services, false, r.now, shortDate);
    gate.EndHour = gate.StartHour;
    gate.EndMinute = gate.StartMinute;
    const DryRun dayGate = dryRun(gate, services, false, r.now, shortDate);

    r.hiddenRestart = happened(actual, 2, DryEvent::Restart);
    r.insideWindow = !happened(timeGate, 2, DryEvent::Close);
    r.dayEnabled = !happened(dayGate, 3, DryEvent::PowerOff);

    r.outcome = Report::Outcome::Launch;
    if (!actual.steps.isEmpty()) {
        switch (actual.steps.first().event) {
        case DryEvent::Restart: r.outcome = Report::Outcome::Restart; break;
        case DryEvent::PowerOff: r.outcome = Report::Outcome::PowerOff; break;
        case DryEvent::Close: r.outcome = Report::Outcome::Close; break;
        case DryEvent::Launch: break;
        }
    }
    // The skip file goes before everything else: the watcher takes it before
    // it reads the settings. It is the user's own, site-wide defaults or not.
    r.skipPath = watcher::skipFilePath(where.userPath);
    r.skipRequested = watcher::skipRequested(r.skipPath); // as root, only in a folder root can trust
    if (r.skipRequested) {
        r.afterSkip = r.outcome;
        r.outcome = Report::Outcome::Skip;
    }
    if (r.refusal)
        r.outcome = Report::Outcome::Refuse;
    r.neverPowersOff = watcherNumber(settings.QuitTime) < 0;

    // The numbers as the watcher's window holds them.
    tovanel::Settings watcherSettings = settings;
    for (const tovanel::SettingsKey &entry : tovanel::SettingsKeys) {
        if (entry.kind == tovanel::KeyKind::Number)
            watcherSettings.*entry.number = qint16(watcherNumber(settings.*entry.number));
    }
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (const auto rewrite = tovanel::editorRewrite(tovanel::SettingsKeys[i], texts[i]))
            r.editorRewrites << *rewrite;
    }
    r.watch = buildJobChecksReport(file, tovanel::cp932::decode(settings.ComPort), r.port,
                               {r.commandLine != CommandLineFault::None || programWarning(r.program).has_value(),
                                r.program});
    r.warnings = collectWarnings(r, settings.File, watcherSettings, ports);
    return r;
}

int exitCode(const Report &report)
{
    switch (report.outcome) {
    case Report::Outcome::Launch: return 0;
    case Report::Outcome::Refuse: return 3;
    default: return 1; // a skipped start closes, doing nothing
    }
}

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
    for (const KeyReport &key : r.keys) {
        QString value;
        switch (key.kind) {
        case KeyReport::Kind::Text: value = QLatin1Char('"') + displayText(key.value.toByteArray()) + QLatin1Char('"'); break;
        case KeyReport::Kind::Number: value = QString::number(key.value.toInt()); break;
        case KeyReport::Kind::Flag: value = key.value.toBool() ? QStringLiteral("true") : QStringLiteral("false"); break;
        }
        QString source = key.fromFile ? QStringLiteral("(file)") : QStringLiteral("(default)");
        if (key.presentInFile && !key.fromFile)
            source = QStringLiteral("(default: \"%1\" is not a number)").arg(displayText(key.fileText));
        line(QString::fromLatin1(key.key), value + QLatin1Char(' ') + source);
    }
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
    line(QStringLiteral("outcome"), QString::fromLatin1(outcomeName(r.outcome)));
    line(QStringLiteral("then"), outcomeText(r, r.outcome));
    if (r.wakeEpoch)
        line(QStringLiteral("wake"), QStringLiteral("%1, epoch %2").arg(wake::localText(*r.wakeEpoch)).arg(*r.wakeEpoch));
    else if (!r.wakeError.isEmpty())
        line(QStringLiteral("wake"), QStringLiteral("unknown: ") + r.wakeError);
    else
        line(QStringLiteral("wake"), QStringLiteral("none"));
    for (const JobCheckReport &check : r.watch.checks) {
        line(QStringLiteral("watch.") + check.check,
             (check.busy ? QStringLiteral("busy: ") : QStringLiteral("free: ")) + check.why);
        if (check.check == QLatin1String("process")) {
            for (const ProcessMatchReport &match : r.watch.processMatches)
                line(QStringLiteral("watch.process.match"), match.text());
        }
    }
    for (const QString &warning : r.warnings)
        line(QStringLiteral("warning"), warning);
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

namespace {

QJsonArray jobChecksJson(const JobChecksReport &watch)
{
    QJsonArray checks;
    for (const JobCheckReport &check : watch.checks) {
        QJsonObject object{{QStringLiteral("check"), check.check},
                           {QStringLiteral("busy"), check.busy},
                           {QStringLiteral("why"), displayText(check.why)}};
        if (check.check == QLatin1String("process")) {
            QJsonArray matches;
            for (const ProcessMatchReport &match : watch.processMatches)
                matches << QJsonObject{{QStringLiteral("pid"), match.pid},
                                       {QStringLiteral("name"), displayText(match.name)},
                                       {QStringLiteral("by"), match.by},
                                       {QStringLiteral("comm"), displayText(match.comm)},
                                       {QStringLiteral("executable"), displayText(match.executable)},
                                       {QStringLiteral("script"), displayText(match.script)}};
            object.insert(QStringLiteral("matches"), matches);
        }
        checks << object;
    }
    return checks;
}

QJsonValue refusalJson(const std::optional<tovanel::profile::Untrusted> &refusal)
{
    if (!refusal)
        return QJsonValue(QJsonValue::Null);
    const char *reason = "foreign owner";
    if (refusal->reason == tovanel::profile::Untrusted::WritableByOthers)
        reason = "writable by others";
    else if (refusal->reason == tovanel::profile::Untrusted::LinkLoop)
        reason = "link loop";
    return QJsonObject{{QStringLiteral("path"), displayText(QFile::decodeName(refusal->path))},
                       {QStringLiteral("reason"), QString::fromLatin1(reason)},
                       {QStringLiteral("why"), untrustedReason(*refusal)}};
}

} // namespace

QByteArray formatJson(const Report &r)
{
    QJsonObject settings;
    for (const KeyReport &key : r.keys) {
        QJsonValue value;
        switch (key.kind) {
        case KeyReport::Kind::Text: value = displayText(key.value.toByteArray()); break;
        case KeyReport::Kind::Number: value = key.value.toInt(); break;
        case KeyReport::Kind::Flag: value = key.value.toBool(); break;
        }
        settings.insert(QString::fromLatin1(key.key),
                        QJsonObject{{QStringLiteral("value"), value},
                                    {QStringLiteral("source"), key.fromFile ? QStringLiteral("file") : QStringLiteral("default")}});
    }
    QJsonArray rewrites;
    for (const tovanel::EditorRewrite &rewrite : r.editorRewrites) {
        const char *reason = "not a number";
        if (rewrite.reason == tovanel::EditorRewrite::Reason::OutOfRange)
            reason = "out of range";
        else if (rewrite.reason == tovanel::EditorRewrite::Reason::OtherPort)
            reason = "other port";
        rewrites.append(QJsonObject{{QStringLiteral("key"), QString::fromLatin1(rewrite.key->name)},
                                    {QStringLiteral("file"), displayText(rewrite.fileText)},
                                    {QStringLiteral("written"), displayText(rewrite.written)},
                                    {QStringLiteral("reason"), QString::fromLatin1(reason)}});
    }
    const QJsonObject root{
        {QStringLiteral("file"), QJsonObject{{QStringLiteral("path"), r.settingsPath},
                                             {QStringLiteral("exists"), r.settingsFile.kind == SettingsFileState::Kind::File},
                                             {QStringLiteral("kind"), QString::fromLatin1(kindName(r.settingsFile.kind))},
                                             {QStringLiteral("readable"), r.settingsFile.readable},
                                             {QStringLiteral("source"), QString::fromLatin1(sourceName(r.settingsSource))},
                                             {QStringLiteral("user_path"), r.userSettingsPath}}},
        {QStringLiteral("settings"), settings},
        {QStringLiteral("port"), QJsonObject{{QStringLiteral("name"), displayText(r.portName)},
                                             {QStringLiteral("device"), r.port.device},
                                             {QStringLiteral("state"), QString::fromLatin1(stateName(r.port.state))},
                                             {QStringLiteral("reason"), r.port.reason}}},
        {QStringLiteral("now"), QJsonObject{{QStringLiteral("time"), r.now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
                                            {QStringLiteral("day_of_week"), r.dayOfWeek},
                                            {QStringLiteral("day"), QString::fromLatin1(dayName(r.dayOfWeek))}}},
        {QStringLiteral("decision"), QJsonObject{{QStringLiteral("hidden_restart"), r.hiddenRestart},
                                                 {QStringLiteral("inside_window"), r.insideWindow},
                                                 {QStringLiteral("day_enabled"), r.dayEnabled},
                                                 {QStringLiteral("outcome"), QString::fromLatin1(outcomeName(r.outcome))},
                                                 {QStringLiteral("program"), r.program},
                                                 {QStringLiteral("skip_file"), r.skipPath},
                                                 {QStringLiteral("skip"), r.skipRequested},
                                                 {QStringLiteral("after_skip"), r.skipRequested ? QJsonValue(QString::fromLatin1(outcomeName(r.afterSkip)))
                                                                                                : QJsonValue(QJsonValue::Null)},
                                                 {QStringLiteral("never_powers_off"), r.neverPowersOff},
                                                 {QStringLiteral("refusal"), refusalJson(r.refusal)}}},
        {QStringLiteral("editor_rewrites"), rewrites},
        {QStringLiteral("wake"), r.wakeEpoch ? QJsonValue(QJsonObject{{QStringLiteral("epoch"), *r.wakeEpoch},
                                                                      {QStringLiteral("local"), wake::localIsoText(*r.wakeEpoch)}})
                                             : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("wake_error"), r.wakeError.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.wakeError)},
        {QStringLiteral("watch"), jobChecksJson(r.watch)},
        {QStringLiteral("warnings"), QJsonArray::fromStringList(r.warnings)},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace check

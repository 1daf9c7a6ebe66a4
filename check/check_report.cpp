#include "check_report.h"

#include "check_dry_run.h"
#include "cp932.h"
#include "linux_services.h"
#include "session_start.h"
#include "root_trust.h"
#include "settings_load.h"
#include "watch_sequence.h"

#include <utility>

// The report gathered: the settings read as the watcher reads them, its own
// decisions over them, and what would spoil the next run.
namespace check {
namespace {

// The numbers as the watcher works with them: through the window's
// five-character captions.
int watcherNumber(qint16 value)
{
    // Writes the value into a caption and reads it back, so whatever the window loses is lost here
    // too. For example, -12345 needs six characters and cannot come back unchanged from a
    // five-character caption, while 30 fits.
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
    // A failed split, a line without words and an empty first word all give an empty name. These
    // are the same cases in which commandLineFault returns something other than None, so an empty
    // program name has a fault to explain it. The line "player -x" gives "player".
    return words && !words->isEmpty() ? words->first() : QString();
}

// The file as the watcher reads it, once. A file that root refuses (its
// warning says so) is still shown as it reads.
tovanel::SettingsContent readAsTheWatcher(const QString &settingsPath)
{
    tovanel::profile::FileContent read = tovanel::profile::readFileContent(settingsPath);
    if (read.fault)
        read = tovanel::profile::readFileContentUnchecked(settingsPath);
    return tovanel::SettingsContent(std::move(read.bytes));
}

// The port table the watcher would use. Run as root, the watcher refuses the
// file found, or the site file it would take the port table from, before it
// does anything else: the refusal says so, and the file's own table is shown.
struct PortTableRead {
    tovanel::PortTable ports;
    std::optional<tovanel::profile::Untrusted> refusal;
};

PortTableRead portTableOf(const tovanel::SettingsLocation &where, const tovanel::SettingsContent &file)
{
    PortTableRead read{{}, where.fault};
    try {
        read.ports = tovanel::portTable(where, file);
    } catch (const tovanel::UntrustedSettingsError &refused) {
        if (!read.refusal)
            read.refusal = refused.fault();
        read.ports = tovanel::PortTable::fromEntries(file.section(tovanel::schema::Ports));
    }
    return read;
}

QList<KeyReport> keyReports(const tovanel::Settings &settings, const tovanel::KeyTexts &texts)
{
    QList<KeyReport> keys;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const tovanel::SettingsKey &entry = tovanel::SettingsKeys[i];
        const std::optional<QByteArray> &text = texts[i];
        KeyReport key{entry.section, entry.name, entry.kind, watcherValue(settings, entry), false,
                      text.has_value(), text.value_or(QByteArray())};
        key.fromFile = text && (entry.kind == KeyReport::Kind::Text || tovanel::parseNumber(*text));
        keys << key;
    }
    return keys;
}

// The watcher's decisions, and the outcome they and the skip file and a
// refusal give.
void decide(Report &r, const tovanel::Settings &settings, tovanel::SystemServices &services,
            const tovanel::SettingsLocation &where, const QString &shortDate)
{
    const DryDecisions dry = dryDecisions(settings, services, r.port.isFree(), r.now, shortDate);
    r.hiddenRestart = dry.hiddenRestart;
    r.insideWindow = dry.insideWindow;
    r.dayEnabled = dry.dayEnabled;

    r.outcome = Report::Outcome::Launch;
    if (dry.first) {
        switch (*dry.first) {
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
}

// The numbers as the watcher's window holds them.
tovanel::Settings asTheWindowHoldsThem(const tovanel::Settings &settings)
{
    tovanel::Settings held = settings;
    for (const tovanel::SettingsKey &entry : tovanel::SettingsKeys) {
        if (entry.kind == tovanel::KeyKind::Number)
            held.*entry.number = qint16(watcherNumber(settings.*entry.number));
    }
    return held;
}

QList<tovanel::EditorRewrite> editorRewrites(const tovanel::KeyTexts &texts)
{
    QList<tovanel::EditorRewrite> rewrites;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (const auto rewrite = tovanel::editorRewrite(tovanel::SettingsKeys[i], texts[i]))
            rewrites << *rewrite;
    }
    return rewrites;
}

QStringList collectWarnings(const Report &r, const QByteArray &commandLine, const tovanel::Settings &watcher,
                            const tovanel::PortTable &ports)
{
    QStringList warnings;
    for (const tovanel::EditorRewrite &rewrite : r.editorRewrites)
        warnings << editorRewriteWarning(rewrite, watcher,
                                         [&ports](const QByteArray &name) { return ports.resolve(name); });
    // A port that is not watched cannot keep the watcher from powering off.
    const bool portWatched = r.jobChecks.settings.watchesPort();
    for (const std::optional<QString> &warning :
         {untrustedWarning(r.settingsPath), settingsFileWarning(r.settingsPath, r.settingsFile), byteOrderMarkWarning(r.settingsPath, r.settingsFile),
          commandLineWarning(commandLine), programWarning(r.program),
          portWatched ? portWarning(r.portName, r.port) : std::nullopt}) {
        if (warning)
            warnings << *warning;
    }
    warnings << r.jobChecks.warnings;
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
    // A directory or an unreadable file at the path still counts as the user's own; a missing one
    // turns the source to None. The path is examined again in this call, which fills the state in
    // the report.
    return buildReport(where, services, clock);
}

Report buildReport(const tovanel::SettingsLocation &where, tovanel::SystemServices &services,
                   const tovanel::Clock &clock)
{
    Report r;
    r.settingsPath = where.path;
    r.settingsFile = examineSettingsFile(where.path);
    r.userSettingsPath = where.userPath;
    r.settingsSource = where.source;

    const tovanel::SettingsContent file = readAsTheWatcher(where.path);
    // Each key looked up once: the watcher's values, the texts shown and the
    // settings editor's rewrites all come from the same texts.
    const tovanel::KeyTexts texts = tovanel::readKeyTexts(file);
    const tovanel::Settings settings = tovanel::LoadSettings(tovanel::Reader::Watcher, texts);
    PortTableRead table = portTableOf(where, file);
    r.refusal = std::move(table.refusal);
    r.keys = keyReports(settings, texts);

    r.portName = settings.ComPort;
    r.port = services.ProbeCommPort(settings.ComPort);
    r.now = clock.now();
    r.dayOfWeek = tovanel::dayOfWeek(r.now.date());
    r.program = programName(settings.File);
    r.commandLine = commandLineFault(settings.File);
    decide(r, settings, services, where, clock.shortDate(r.now.date()));

    r.editorRewrites = editorRewrites(texts);
    r.jobChecks = buildJobChecksReport(file, tovanel::cp932::decode(settings.ComPort), r.port,
                               {r.commandLine != CommandLineFault::None || programWarning(r.program).has_value(),
                                r.program});
    r.warnings = collectWarnings(r, settings.File, asTheWindowHoldsThem(settings), table.ports);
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

} // namespace check

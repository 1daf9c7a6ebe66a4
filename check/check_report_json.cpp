/*
 * Writes a finished Report as one JSON object for scripts. formatJson() lays out the top level and
 * hands the larger members to helpers, each turning one part of the report into an array or
 * object. No decision is taken and no port or file is looked at here; the values come from the
 * Report, apart from the wake time, which is also worded as local time. What does not apply is
 * written as null rather than left out, so a script can count on the top-level members being
 * there.
 */
#include "check_report.h"

#include "check_report_names.h"
#include "wake_alarm.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The report as one JSON object.
namespace check {
namespace {

const char *kindName(SettingsFileState::Kind kind)
{
    using Kind = SettingsFileState::Kind;
    // Without a default case the compiler can point out a kind added later; until it gets a name,
    // it comes out as "unknown".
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

QJsonArray jobChecksJson(const JobChecksReport &jobChecks)
{
    QJsonArray checks;
    for (const JobCheckReport &check : jobChecks.checks) {
        QJsonObject object{{QStringLiteral("check"), check.check},
                           {QStringLiteral("busy"), check.busy},
                           {QStringLiteral("why"), displayText(check.why)}};
        // The matches are kept beside the checks in the report, so they are attached here to the
        // one check they belong to. That object has "matches" even when the array is empty; the
        // other checks do not have the member at all.
        if (check.check == QLatin1String("process")) {
            QJsonArray matches;
            for (const ProcessMatchReport &match : jobChecks.processMatches)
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
    // The starting value stands for every reason not tested below, so a reason added to Untrusted
    // would be written as "foreign owner" until it gets its own branch.
    const char *reason = "foreign owner";
    if (refusal->reason == tovanel::profile::Untrusted::WritableByOthers)
        reason = "writable by others";
    else if (refusal->reason == tovanel::profile::Untrusted::LinkLoop)
        reason = "link loop";
    // The path is held as file name bytes and is decoded before it is escaped.
    return QJsonObject{{QStringLiteral("path"), displayText(QFile::decodeName(refusal->path))},
                       {QStringLiteral("reason"), QString::fromLatin1(reason)},
                       {QStringLiteral("why"), untrustedReason(*refusal)}};
}

// Members are named by the key alone, without its section. Inserting a name twice replaces the
// first value, so key names must differ across sections.
QJsonObject settingsJson(const QList<KeyReport> &keys)
{
    QJsonObject settings;
    for (const KeyReport &key : keys) {
        // Starts as null and takes the JSON type of the key's kind, so a script gets real numbers
        // and booleans. Text is still CP932 bytes at this point, and displayText() makes it
        // printable.
        QJsonValue value;
        switch (key.kind) {
        case KeyReport::Kind::Text: value = displayText(key.value.toByteArray()); break;
        case KeyReport::Kind::Number: value = key.value.toInt(); break;
        case KeyReport::Kind::Flag: value = key.value.toBool(); break;
        }
        // "default" does not mean that the key is absent. With QuitTime=abc the key is in the
        // file, but its text is no number, so keyReports() leaves fromFile false and the source is
        // "default".
        settings.insert(QString::fromLatin1(key.key),
                        QJsonObject{{QStringLiteral("value"), value},
                                    {QStringLiteral("source"), key.fromFile ? QStringLiteral("file") : QStringLiteral("default")}});
    }
    return settings;
}

QJsonArray rewritesJson(const QList<tovanel::EditorRewrite> &editorRewrites)
{
    QJsonArray rewrites;
    for (const tovanel::EditorRewrite &rewrite : editorRewrites) {
        // Holds for any reason but the two tested below; a new one needs its own branch. The array
        // keeps the order of the key table, in which the rewrites were collected.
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
    return rewrites;
}

QJsonObject decisionJson(const Report &r)
{
    // after_skip is null without a skip file, because afterSkip then still holds its initial
    // Close, which would read as a decision. A refusal overrides the outcome but not the skip
    // fields: with both, skip is true, after_skip tells what would follow, and outcome is the
    // refusal.
    return QJsonObject{{QStringLiteral("hidden_restart"), r.hiddenRestart},
                       {QStringLiteral("inside_window"), r.insideWindow},
                       {QStringLiteral("day_enabled"), r.dayEnabled},
                       {QStringLiteral("outcome"), QString::fromLatin1(outcomeName(r.outcome))},
                       {QStringLiteral("program"), r.program},
                       {QStringLiteral("skip_file"), r.skipPath},
                       {QStringLiteral("skip"), r.skipRequested},
                       {QStringLiteral("after_skip"), r.skipRequested ? QJsonValue(QString::fromLatin1(outcomeName(r.afterSkip)))
                                                                      : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("never_powers_off"), r.neverPowersOff},
                       {QStringLiteral("refusal"), refusalJson(r.refusal)}};
}

} // namespace

QByteArray formatJson(const Report &r)
{
    // "exists" is true for a regular file only: a directory at the path gives false, with "kind"
    // telling what is there. "wake" is null both when no alarm is set and when it could not be
    // read, and only a text in "wake_error" tells the second case. buildReport() does not fill
    // these two, so the caller has to set them before formatting.
    const QJsonObject root{
        {QStringLiteral("file"), QJsonObject{{QStringLiteral("path"), r.settingsPath},
                                             {QStringLiteral("exists"), r.settingsFile.kind == SettingsFileState::Kind::File},
                                             {QStringLiteral("kind"), QString::fromLatin1(kindName(r.settingsFile.kind))},
                                             {QStringLiteral("readable"), r.settingsFile.readable},
                                             {QStringLiteral("source"), QString::fromLatin1(sourceName(r.settingsSource))},
                                             {QStringLiteral("user_path"), r.userSettingsPath}}},
        {QStringLiteral("settings"), settingsJson(r.keys)},
        {QStringLiteral("port"), QJsonObject{{QStringLiteral("name"), displayText(r.portName)},
                                             {QStringLiteral("device"), r.port.device},
                                             {QStringLiteral("state"), QString::fromLatin1(stateName(r.port.state))},
                                             {QStringLiteral("reason"), r.port.reason}}},
        {QStringLiteral("now"), QJsonObject{{QStringLiteral("time"), r.now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
                                            {QStringLiteral("day_of_week"), r.dayOfWeek},
                                            {QStringLiteral("day"), QString::fromLatin1(dayName(r.dayOfWeek))}}},
        {QStringLiteral("decision"), decisionJson(r)},
        {QStringLiteral("editor_rewrites"), rewritesJson(r.editorRewrites)},
        {QStringLiteral("wake"), r.wakeEpoch ? QJsonValue(QJsonObject{{QStringLiteral("epoch"), *r.wakeEpoch},
                                                                      {QStringLiteral("local"), wake::localIsoText(*r.wakeEpoch)}})
                                             : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("wake_error"), r.wakeError.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.wakeError)},
        {QStringLiteral("watch"), jobChecksJson(r.jobChecks)},
        {QStringLiteral("warnings"), QJsonArray::fromStringList(r.warnings)},
    };
    // Gives indented UTF-8. QJsonObject keeps its members sorted by name, so the output does not
    // follow the order written above: "decision" comes before "file".
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace check

/*
 * Carries settings between the file's bytes and the records in memory by walking the two key
 * tables, each entry naming the field it fills. A load first collects the raw texts in table
 * order, then converts each by its key's kind, falling back to a default. A save queues its writes
 * in a SettingsWrites, and the overloads that take a SettingsFile hand that queue to a single
 * Write. The 16 editor keys are written every time, those of [Watch] only when they changed since
 * the load. The remaining functions write nothing and report values that a load drops or the
 * editor's save would alter.
 */
#include "settings_load.h"

#include "cp932.h"
#include "private_profile.h"
#include "profile_file.h"

#include <algorithm>
#include <iterator>

namespace tovanel {

KeyTexts readKeyTexts(const SettingsContent &content)
{
    KeyTexts texts;
    texts.reserve(std::size(SettingsKeys));
    // LoadSettings matches texts to keys by position alone, so a missing key must still add its
    // nullopt; skipping it would shift every later value to the wrong field.
    for (const SettingsKey &key : SettingsKeys)
        texts << content.value(key.section, key.name, key.quotes);
    return texts;
}

Settings LoadSettings(Reader reader, const SettingsContent &content)
{
    return LoadSettings(reader, readKeyTexts(content));
}

Settings LoadSettings(Reader reader, const KeyTexts &texts)
{
    Settings s;
    for (qsizetype i = 0; i < qsizetype(std::size(SettingsKeys)); ++i) {
        const SettingsKey &key = SettingsKeys[i];
        // A list shorter than the table counts as missing keys at its end, so an empty list gives
        // the reader's defaults throughout.
        const std::optional<QByteArray> text = i < texts.size() ? texts[i] : std::nullopt;
        // For the editor, IosFile keeps its initial empty value, whatever the file holds.
        if (reader == Reader::SettingsEditor && !key.inEditor())
            continue;
        // The reader matters here: with no IdleMinutes in the file the watcher gets 20 and the
        // editor 30.
        const KeyDefault &fallback = key.defaultFor(reader);
        switch (key.kind) {
        case KeyKind::Text:
            // Only a missing key takes the default; a key present with an empty value stays empty.
            s.*key.text = text ? *text : cp932::boundedPrefix(fallback.text, profile::MaxValueBytes);
            break;
        case KeyKind::Number:
            // No range is applied, only the cut to 16 bits: StartHour=65540 loads as 4, and
            // IdleMinutes=5 stays 5 although the editor's minimum is 30.
            s.*key.number = numberValue(text, fallback.number);
            break;
        case KeyKind::Flag:
            s.*key.flag = flagValue(text, fallback.number != 0);
            break;
        }
    }
    return s;
}

Settings LoadSettings(Reader reader, const SettingsFile &file)
{
    // One read answers every key: all of them come from the same file.
    return LoadSettings(reader, file.ReadAll());
}

void SaveSettings(const Settings &s, SettingsWrites &writes)
{
    // Every key every time, in the table's order; the watcher's own key is
    // never written.
    for (const SettingsKey &key : SettingsKeys) {
        // A record loaded for the editor has an empty IosFile, so writing it would wipe the value
        // the watcher reads.
        if (!key.inEditor())
            continue;
        switch (key.kind) {
        case KeyKind::Text:
            writes.WriteText(key.section, key.name, s.*key.text);
            break;
        case KeyKind::Number:
            writes.WriteNumber(key.section, key.name, s.*key.number);
            break;
        case KeyKind::Flag:
            writes.WriteFlag(key.section, key.name, s.*key.flag);
            break;
        }
    }
}

void SaveSettings(const Settings &s, const SettingsFile &file)
{
    // One replacement for the whole record: a save interrupted at any point
    // leaves the old values or the new ones, never some of each.
    SettingsWrites writes;
    SaveSettings(s, writes);
    file.Write(writes);
}

namespace {

// NetworkBytes and NetworkHold take their default for a text that is no
// number, and for a negative one.
std::optional<qint32> usableNumber(const std::optional<QByteArray> &text)
{
    const std::optional<qint32> value = text ? parseNumber(*text) : std::nullopt;
    // Zero counts as usable, while "-5" does not. The key's maximum is not checked, so a
    // NetworkHold of 100000 passes.
    return value && *value >= 0 ? value : std::nullopt;
}

// Whether a load takes `text` for `key`, rather than the default.
bool usable(const JobCheckKey &key, const std::optional<QByteArray> &text)
{
    switch (key.kind) {
    case KeyKind::Flag: return parseNumber(text.value_or(QByteArray())).has_value();
    case KeyKind::Number: return usableNumber(text).has_value();
    case KeyKind::Text: return true;
    }
    return true;
}

// A flag's or a number's default, as the check tool names it.
qint32 defaultNumber(const JobCheckKey &key)
{
    // A freshly made record holds the defaults, so the reported number is the one a load falls
    // back to.
    const JobCheckSettings defaults;
    return key.kind == KeyKind::Flag ? qint32(defaults.*key.flag) : key.kind == KeyKind::Number ? defaults.*key.number : 0;
}

} // namespace

std::optional<QByteArray> JobCheckTexts::of(const JobCheckKey &key) const
{
    // The index comes from the address of `key`, so it must be an element of JobCheckKeys itself,
    // as jobCheckKey() returns; a copy would make the subtraction undefined.
    const qsizetype i = &key - std::begin(JobCheckKeys);
    return i >= 0 && i < values.size() ? values[i] : std::nullopt;
}

JobCheckTexts readJobCheckTexts(const SettingsContent &content)
{
    JobCheckTexts texts;
    // Sized before the early return, so there is a slot for each key, holding nullopt, even when
    // the section is empty.
    texts.values.resize(std::size(JobCheckKeys));
    // The section's entries tell whether there is anything to read.
    texts.section = !content.section(schema::Watch).isEmpty();
    if (!texts.section)
        return texts;
    // The section is ours, not the old system's: its values are read whole,
    // never cut at the 255 bytes of the profile read.
    for (qsizetype i = 0; i < qsizetype(std::size(JobCheckKeys)); ++i)
        texts.values[i] = profile::lookupWhole(*content.bytes(), schema::Watch, JobCheckKeys[i].name);
    return texts;
}

JobCheckSettings LoadJobCheckSettings(const JobCheckTexts &texts)
{
    JobCheckSettings s;
    for (const JobCheckKey &key : JobCheckKeys) {
        const std::optional<QByteArray> text = texts.of(key);
        switch (key.kind) {
        case KeyKind::Text:
            s.*key.text = text.value_or(QByteArray());
            break;
        case KeyKind::Number:
            // The field still holds its initial value here, which is the default: NetworkHold=-1
            // leaves it as it was.
            s.*key.number = usableNumber(text).value_or(s.*key.number);
            break;
        case KeyKind::Flag:
            s.*key.flag = flagValue(text, s.*key.flag);
            break;
        }
    }
    return s;
}

JobCheckSettings LoadJobCheckSettings(const SettingsContent &content)
{
    return LoadJobCheckSettings(readJobCheckTexts(content));
}

JobCheckSettings LoadJobCheckSettings(const SettingsFile &file)
{
    return LoadJobCheckSettings(file.ReadAll());
}

QList<JobCheckDropped> droppedJobCheckValues(const SettingsContent &content)
{
    QList<JobCheckDropped> dropped;
    const std::optional<QByteArray> &bytes = content.bytes();
    const QList<QByteArray> keys = bytes ? profile::sectionKeys(*bytes, schema::Watch) : QList<QByteArray>();
    const JobCheckTexts texts = readJobCheckTexts(content);
    for (const auto &entry : content.section(schema::Watch)) {
        // Keys are counted without regard to case, so "port" and "Port" are entries of one key.
        const qsizetype entries = std::count_if(keys.cbegin(), keys.cend(), [&](const QByteArray &key) {
            return key.compare(entry.first, Qt::CaseInsensitive) == 0;
        });
        if (entries > 1)
            dropped << JobCheckDropped{JobCheckDropped::Kind::RepeatedKey, entry.first,
                                       profile::lookupWhole(*bytes, schema::Watch, entry.first).value_or(QByteArray()),
                                       0};
        const auto key = std::find_if(std::begin(JobCheckKeys), std::end(JobCheckKeys), [&](const JobCheckKey &known) {
            return entry.first.compare(known.name, Qt::CaseInsensitive) == 0;
        });
        if (key == std::end(JobCheckKeys)) {
            dropped << JobCheckDropped{JobCheckDropped::Kind::UnknownKey, entry.first, entry.second, 0};
            // An unknown key has no kind or default to judge its value by.
            continue;
        }
        // Judged on the text that LoadJobCheckSettings converts, so the report agrees with the
        // load.
        const std::optional<QByteArray> text = texts.of(*key);
        if (!usable(*key, text))
            dropped << JobCheckDropped{JobCheckDropped::Kind::UnusableValue, entry.first, text.value_or(QByteArray()),
                                       defaultNumber(*key)};
    }
    return dropped;
}

// `loaded` must be what a load of this same file gave. If the file says NetworkHold=-1, both
// records hold the default, no write is queued and the -1 stays until the user picks another
// number.
void SaveJobCheckSettings(const JobCheckSettings &loaded, const JobCheckSettings &now, SettingsWrites &writes)
{
    for (const JobCheckKey &key : JobCheckKeys) {
        switch (key.kind) {
        case KeyKind::Text:
            if (now.*key.text != loaded.*key.text)
                writes.WriteText(schema::Watch, key.name, now.*key.text);
            break;
        case KeyKind::Number:
            if (now.*key.number != loaded.*key.number)
                writes.WriteNumber(schema::Watch, key.name, now.*key.number);
            break;
        case KeyKind::Flag:
            if (now.*key.flag != loaded.*key.flag)
                writes.WriteFlag(schema::Watch, key.name, now.*key.flag);
            break;
        }
    }
}

void SaveJobCheckSettings(const JobCheckSettings &loaded, const JobCheckSettings &now, const SettingsFile &file)
{
    SettingsWrites writes;
    SaveJobCheckSettings(loaded, now, writes);
    file.Write(writes);
}

QList<EditorRewrite> editorRewrites(const SettingsContent &content)
{
    QList<EditorRewrite> rewrites;
    // Loaded at the first rewrite found and then reused, so a file the editor would leave alone
    // costs no second load.
    std::optional<Settings> watcher;
    for (const SettingsKey &key : SettingsKeys) {
        auto rewrite = editorRewrite(key, key.inEditor() ? content.value(key.section, key.name, key.quotes)
                                                          : std::nullopt);
        if (!rewrite)
            continue;
        if (!watcher)
            watcher = LoadSettings(Reader::Watcher, content);
        // Each effect is measured against the unaltered watcher settings, not on top of earlier
        // rewrites. IdleMinutes=20 is rewritten to 30 and moves the start of the watch, while
        // StartHour=65540 is rewritten to 4, which the watcher already uses, so its effect is
        // None.
        rewrite->effect = rewriteEffect(*rewrite, *watcher);
        rewrites << *rewrite;
    }
    return rewrites;
}

QList<EditorRewrite> editorRewrites(const QString &path)
{
    return editorRewrites(SettingsContent(profile::readFileContent(path).bytes));
}

} // namespace tovanel

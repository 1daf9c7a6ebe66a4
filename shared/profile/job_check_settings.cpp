#include "job_check_settings.h"

#include "private_profile.h"

#include <algorithm>

namespace tovanel {

namespace {

constexpr char PortKey[] = "Port";
constexpr char ProgramKey[] = "Program";
constexpr char ProcessKey[] = "Process";
constexpr char NetworkKey[] = "Network";
constexpr char NetworkBytesKey[] = "NetworkBytes";
constexpr char NetworkHoldKey[] = "NetworkHold";

enum class ValueKind { Flag, Number, Text };
struct KeyRow {
    const char *key;
    ValueKind kind;
    qint32 fallback; ///< a flag's or a number's default
};
constexpr KeyRow Rows[] = {
    {PortKey, ValueKind::Flag, 1},
    {ProgramKey, ValueKind::Flag, 0},
    {ProcessKey, ValueKind::Text, 0},
    {NetworkKey, ValueKind::Text, 0},
    {NetworkBytesKey, ValueKind::Number, JobCheckSettings::DefaultNetworkBytes},
    {NetworkHoldKey, ValueKind::Number, JobCheckSettings::DefaultNetworkHold},
};

bool present(const QList<std::pair<QByteArray, QByteArray>> &entries, const char *key)
{
    for (const auto &entry : entries) {
        if (entry.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The section is ours, not the old system's: its values are read whole,
// never cut at the 255 bytes of the profile read.
std::optional<QByteArray> whole(const SettingsContent &file, const char *key)
{
    const std::optional<QByteArray> &bytes = file.bytes();
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return profile::lookupWhole(*bytes, JobCheckSection, key);
}

// NetworkBytes and NetworkHold take their default for a text that is no
// number, and for a negative one.
std::optional<qint32> usableNumber(const std::optional<QByteArray> &text)
{
    const std::optional<qint32> value = text ? parseNumber(*text) : std::nullopt;
    return value && *value >= 0 ? value : std::nullopt;
}

} // namespace

QList<QByteArray> JobCheckSettings::processNames() const
{
    QList<QByteArray> names;
    for (const QByteArray &item : Process.split(',')) {
        const QByteArray name = item.trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    return names;
}

JobCheckSettings LoadJobCheckSettings(const SettingsFile &file, JobCheckPresence *presence)
{
    return LoadJobCheckSettings(file.ReadAll(), presence);
}

JobCheckSettings LoadJobCheckSettings(const SettingsContent &file, JobCheckPresence *presence)
{
    JobCheckSettings s;
    // The section's entries tell whether there is anything to read.
    const QList<std::pair<QByteArray, QByteArray>> entries = file.section(JobCheckSection);
    if (presence)
        *presence = {};
    if (entries.isEmpty())
        return s;
    s.Port = flagValue(whole(file, PortKey), true);
    s.Program = flagValue(whole(file, ProgramKey), false);
    s.Process = whole(file, ProcessKey).value_or(QByteArray());
    s.Network = whole(file, NetworkKey).value_or(QByteArray());
    s.NetworkBytes = usableNumber(whole(file, NetworkBytesKey)).value_or(JobCheckSettings::DefaultNetworkBytes);
    s.NetworkHold = usableNumber(whole(file, NetworkHoldKey)).value_or(JobCheckSettings::DefaultNetworkHold);
    if (presence) {
        presence->section = true;
        presence->Port = present(entries, PortKey);
        presence->Program = present(entries, ProgramKey);
        presence->Process = present(entries, ProcessKey);
        presence->Network = present(entries, NetworkKey);
        presence->NetworkBytes = present(entries, NetworkBytesKey);
        presence->NetworkHold = present(entries, NetworkHoldKey);
    }
    return s;
}

QList<JobCheckDropped> droppedJobCheckValues(const SettingsContent &file)
{
    QList<JobCheckDropped> dropped;
    const std::optional<QByteArray> &bytes = file.bytes();
    const QList<QByteArray> keys = bytes ? profile::sectionKeys(*bytes, JobCheckSection) : QList<QByteArray>();
    for (const auto &entry : file.section(JobCheckSection)) {
        const qsizetype entries = std::count_if(keys.cbegin(), keys.cend(), [&](const QByteArray &key) {
            return key.compare(entry.first, Qt::CaseInsensitive) == 0;
        });
        if (entries > 1)
            dropped << JobCheckDropped{JobCheckDropped::Kind::RepeatedKey, entry.first,
                                       whole(file, entry.first.constData()).value_or(QByteArray()), 0};
        const auto row = std::find_if(std::begin(Rows), std::end(Rows), [&](const KeyRow &known) {
            return entry.first.compare(known.key, Qt::CaseInsensitive) == 0;
        });
        if (row == std::end(Rows)) {
            dropped << JobCheckDropped{JobCheckDropped::Kind::UnknownKey, entry.first, entry.second, 0};
            continue;
        }
        const std::optional<QByteArray> text = whole(file, row->key);
        const bool unusable = (row->kind == ValueKind::Flag && !parseNumber(text.value_or(QByteArray())))
            || (row->kind == ValueKind::Number && !usableNumber(text));
        if (unusable)
            dropped << JobCheckDropped{JobCheckDropped::Kind::UnusableValue, entry.first, text.value_or(QByteArray()),
                                       row->fallback};
    }
    return dropped;
}

void SaveJobCheckSettings(const JobCheckSettings &loaded, const JobCheckSettings &now, SettingsWrites &writes)
{
    if (now.Port != loaded.Port)
        writes.WriteFlag(JobCheckSection, PortKey, now.Port);
    if (now.Program != loaded.Program)
        writes.WriteFlag(JobCheckSection, ProgramKey, now.Program);
    if (now.Process != loaded.Process)
        writes.WriteText(JobCheckSection, ProcessKey, now.Process);
    if (now.Network != loaded.Network)
        writes.WriteText(JobCheckSection, NetworkKey, now.Network);
    if (now.NetworkBytes != loaded.NetworkBytes)
        writes.WriteNumber(JobCheckSection, NetworkBytesKey, now.NetworkBytes);
    if (now.NetworkHold != loaded.NetworkHold)
        writes.WriteNumber(JobCheckSection, NetworkHoldKey, now.NetworkHold);
}

void SaveJobCheckSettings(const JobCheckSettings &loaded, const JobCheckSettings &now, const SettingsFile &file)
{
    SettingsWrites writes;
    SaveJobCheckSettings(loaded, now, writes);
    file.Write(writes);
}

} // namespace tovanel

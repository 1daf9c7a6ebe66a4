/*
 * Carries the job-watch settings between one section of a settings file and a JobWatchSettings
 * value. Loading takes all values from a single read of the file and can also report which keys
 * were there. Saving compares the settings as loaded with those of now and queues writes only for
 * fields that differ, so a caller has to keep the loaded value unchanged beside the one it edits.
 */
#include "watch_section.h"

#include "private_profile.h"

namespace tovanel {

namespace {

constexpr char PortKey[] = "Port";
constexpr char ProgramKey[] = "Program";
constexpr char ProcessKey[] = "Process";
constexpr char NetworkKey[] = "Network";
constexpr char NetworkBytesKey[] = "NetworkBytes";
constexpr char NetworkHoldKey[] = "NetworkHold";

bool present(const QList<std::pair<QByteArray, QByteArray>> &entries, const char *key)
{
    // Letter case is ignored, so "port" counts as Port, and a key with an empty value is still
    // present.
    for (const auto &entry : entries) {
        if (entry.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

qint32 nonNegative(const SettingsContent &file, const char *key, qint32 fallback)
{
    const qint32 value = file.ReadNumber(WatchSection, key, fallback);
    // A negative number gives the fallback, as -5 would; 0 is kept.
    return value < 0 ? fallback : value;
}

} // namespace

QList<QByteArray> JobWatchSettings::processNames() const
{
    QList<QByteArray> names;
    // "a, b,,a" gives a and b: blanks are dropped and a repeated name keeps its first place. Names
    // that differ only in case both stay.
    for (const QByteArray &item : Process.split(',')) {
        const QByteArray name = item.trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    return names;
}

JobWatchSettings LoadJobWatchSettings(const SettingsFile &file, JobWatchPresence *presence)
{
    return LoadJobWatchSettings(file.ReadAll(), presence);
}

JobWatchSettings LoadJobWatchSettings(const SettingsContent &file, JobWatchPresence *presence)
{
    JobWatchSettings s;
    // The section's entries tell whether there is anything to read.
    const QList<std::pair<QByteArray, QByteArray>> entries = file.section(WatchSection);
    // Cleared before the early return, so that a reused object keeps no flags from an earlier
    // load.
    if (presence)
        *presence = {};
    if (entries.isEmpty())
        return s;
    s.Port = file.ReadFlag(WatchSection, PortKey, true);
    s.Program = file.ReadFlag(WatchSection, ProgramKey, false);
    s.Process = file.ReadText(WatchSection, ProcessKey, "");
    s.Network = file.ReadText(WatchSection, NetworkKey, "");
    s.NetworkBytes = nonNegative(file, NetworkBytesKey, JobWatchSettings::DefaultNetworkBytes);
    s.NetworkHold = nonNegative(file, NetworkHoldKey, JobWatchSettings::DefaultNetworkHold);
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

void SaveJobWatchSettings(const JobWatchSettings &loaded, const JobWatchSettings &now, SettingsWrites &writes)
{
    // A default that stood in for an absent key equals itself here, so saving unchanged settings
    // does not add the key.
    if (now.Port != loaded.Port)
        writes.WriteFlag(WatchSection, PortKey, now.Port);
    if (now.Program != loaded.Program)
        writes.WriteFlag(WatchSection, ProgramKey, now.Program);
    if (now.Process != loaded.Process)
        writes.WriteText(WatchSection, ProcessKey, now.Process);
    if (now.Network != loaded.Network)
        writes.WriteText(WatchSection, NetworkKey, now.Network);
    if (now.NetworkBytes != loaded.NetworkBytes)
        writes.WriteNumber(WatchSection, NetworkBytesKey, now.NetworkBytes);
    if (now.NetworkHold != loaded.NetworkHold)
        writes.WriteNumber(WatchSection, NetworkHoldKey, now.NetworkHold);
}

void SaveJobWatchSettings(const JobWatchSettings &loaded, const JobWatchSettings &now, const SettingsFile &file)
{
    // Gathers the changes first, so that they reach the file in one Write, which is called even
    // when nothing differs.
    SettingsWrites writes;
    SaveJobWatchSettings(loaded, now, writes);
    file.Write(writes);
}

} // namespace tovanel

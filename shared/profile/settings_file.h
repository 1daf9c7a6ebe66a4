#pragma once

#include "port_name.h"
#include "private_profile.h"
#include "root_trust.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <stdexcept>

namespace tovanel {

/// The settings file's bare name, as both programs give it.
inline constexpr char SettingsFileName[] = "Tovanel.Ini";

/// The settings file's folder in a folder of configuration files.
inline constexpr char SettingsFolderName[] = "tovanel";

/// The settings file in the folder of configuration files `configDir`
/// ($XDG_CONFIG_HOME, a folder of $XDG_CONFIG_DIRS, ~/.config):
/// configDir/tovanel/Tovanel.Ini.
QString settingsFileIn(const QString &configDir);

/// Where "Tovanel.Ini" lives: $XDG_CONFIG_HOME/tovanel/Tovanel.Ini. Both
/// programs find the file through this one function.
QString settingsFilePath();

/// Where the settings come from: the user's own file, the site-wide
/// defaults (the user has none of their own), or no file at all.
enum class SettingsSource { User, SiteWide, None };

/// The settings file a run reads, found by findSettings().
struct SettingsLocation {
    SettingsSource source = SettingsSource::None;
    /// The file to read: the user's own (also for None) or the site-wide one.
    QString path;
    /// settingsFilePath(): where the editor saves, and beside it the skip
    /// file.
    QString userPath;
    /// Run as root, why the file at `path` must not be read.
    std::optional<profile::Untrusted> fault;
};

/// The site-wide defaults that an administrator may put in place:
/// tovanel/Tovanel.Ini in each folder of $XDG_CONFIG_DIRS (by default
/// /etc/xdg), in that order; relative entries are ignored.
QStringList siteSettingsFileCandidates();

/// The user's own settings file when there is one; otherwise the first
/// site-wide file there is; otherwise none. Never merged: the file found is
/// read whole. Run as root, the first file or folder on the way that another
/// user could have planted or could change stops the search with `fault`.
/// `userPath`: the user's own file, by default settingsFilePath().
SettingsLocation findSettings(const QString &userPath = settingsFilePath());

/// Raised when a key cannot be written. what() is UTF-8:
/// "Tovanel.Ini に書き込めません".
class SettingsWriteError : public std::runtime_error {
public:
    SettingsWriteError();
    QString message() const;
};

/// Raised, run as root, for a settings file that another user could have
/// planted or could change (profile::untrustedForRoot). what() is UTF-8 and
/// names the path at fault and why.
class UntrustedSettingsError : public std::runtime_error {
public:
    explicit UntrustedSettingsError(const profile::Untrusted &fault);
    /// What was refused, and why.
    const profile::Untrusted &fault() const { return m_fault; }

private:
    profile::Untrusted m_fault;
};

/// Run as root, throws UntrustedSettingsError unless the settings file and
/// every folder and link on the way from "/" are root's and writable by no
/// one else (profile::untrustedForRoot). The reads and the writes check again
/// on what they open.
void CheckSettingsTrusted(const QString &path);

/// The reading rules for a number (hexadecimal with "0x" or "$", one sign,
/// 32-bit range). nullopt when the text is not a number.
std::optional<qint32> parseNumber(QByteArrayView text);

/// The settings file's bytes as one read found them; every key of a load is
/// answered from them, as reads of an unchanged file would answer it.
class SettingsContent {
public:
    /// nullopt: no file (every key reads its fallback).
    explicit SettingsContent(std::optional<QByteArray> bytes = std::nullopt) : m_bytes(std::move(bytes)) {}

    const std::optional<QByteArray> &bytes() const { return m_bytes; }

    QByteArray ReadText(QByteArrayView section, QByteArrayView key, QByteArrayView fallback,
                        profile::Quotes quotes = profile::Quotes::Profile) const;
    qint32 ReadNumber(QByteArrayView section, QByteArrayView key, qint32 fallback) const;
    bool ReadFlag(QByteArrayView section, QByteArrayView key, bool fallback) const;
    /// The key's text as read, nullopt when the file has no such key.
    std::optional<QByteArray> value(QByteArrayView section, QByteArrayView key,
                                    profile::Quotes quotes = profile::Quotes::Profile) const;
    /// profile::sectionEntries of the bytes.
    QList<std::pair<QByteArray, QByteArray>> section(QByteArrayView section) const;

private:
    std::optional<QByteArray> m_bytes;
};

/// The writes of one save, each by the rule of WriteText, WriteNumber or
/// WriteFlag, in the order they are added. SettingsFile::Write makes them all
/// in one replacement of the file.
class SettingsWrites {
public:
    void WriteText(QByteArrayView section, QByteArrayView key, QByteArrayView text);
    void WriteNumber(QByteArrayView section, QByteArrayView key, qint32 value);
    void WriteFlag(QByteArrayView section, QByteArrayView key, bool value);
    /// Adds `more` after these.
    void append(const SettingsWrites &more) { m_writes.append(more.m_writes); }

    bool isEmpty() const { return m_writes.isEmpty(); }
    const QList<profile::KeyWrite> &writes() const { return m_writes; }

private:
    QList<profile::KeyWrite> m_writes;
};

/// Typed access to one key of the settings file. It holds only the path:
/// every read and write goes to the file itself. Run as root, a read of a
/// refused file throws UntrustedSettingsError and a write fails.
class SettingsFile {
public:
    explicit SettingsFile(QString path = settingsFilePath());

    const QString &path() const { return m_path; }

    /// The whole file, read once (profile::readFileContent): run as root,
    /// throws UntrustedSettingsError for a file that untrustedForRoot
    /// refuses, and gives the bytes of the very file it checked. A file that
    /// cannot be read gives no bytes, as a missing one.
    SettingsContent ReadAll() const;

    /// `quotes` says how a pair of quotes around the value is read; a
    /// command line keeps quotes that belong to its words.
    QByteArray ReadText(QByteArrayView section, QByteArrayView key, QByteArrayView fallback,
                        profile::Quotes quotes = profile::Quotes::Profile) const;
    qint32 ReadNumber(QByteArrayView section, QByteArrayView key, qint32 fallback) const;
    bool ReadFlag(QByteArrayView section, QByteArrayView key, bool fallback) const;

    /// Each throws SettingsWriteError when the write fails. A text reads
    /// back exactly as written, quotes at its ends included.
    void WriteText(QByteArrayView section, QByteArrayView key, QByteArrayView text) const;
    void WriteNumber(QByteArrayView section, QByteArrayView key, qint32 value) const;
    void WriteFlag(QByteArrayView section, QByteArrayView key, bool value) const;
    /// Makes every write of `writes` in one replacement of the file, which
    /// then holds the bytes that the writes one by one would leave. Throws
    /// SettingsWriteError when any of them cannot be made; the file is then
    /// as it was, with none of them.
    void Write(const SettingsWrites &writes) const;

private:
    QString m_path;
};

/// The file that `where` names, read once (SettingsFile::ReadAll); throws
/// UntrustedSettingsError for its fault.
SettingsContent readSettings(const SettingsLocation &where);

/// The `[Ports]` table for a run that read `content` from `where`: its own,
/// or, when the user's own file has no entries there, the site-wide file's,
/// since which device a port name stands for belongs to the machine. Run as
/// root, throws UntrustedSettingsError for a site-wide file it would need and
/// must not read.
QList<std::pair<QByteArray, QByteArray>> portEntries(const SettingsLocation &where, const SettingsContent &content);
/// The same as the table the system services resolve port names through.
PortTable portTable(const SettingsLocation &where, const SettingsContent &content);

/// The program reading the settings; the two differ in some defaults.
enum class Reader { SettingsEditor, Watcher };

/// The settings in memory, one field per key of the key table
/// (settings_schema.h), loaded and saved in settings_load.h. Texts are CP932
/// bytes.
struct Settings {
    QByteArray File;
    qint16 StartHour = 0;
    qint16 StartMinute = 0;
    qint16 EndHour = 0;
    qint16 EndMinute = 0;
    qint16 IdleMinutes = 0;
    qint16 QuitTime = 0;
    QByteArray ComPort;
    bool Monday = true;
    bool Tuesday = true;
    bool Wednesday = true;
    bool Thursday = true;
    bool Friday = true;
    bool Saturday = true;
    bool Sunday = true;
    bool Visible = true;
    QByteArray IosFile; // read by the watcher only

    bool operator==(const Settings &) const = default;
};

/// The value a number key takes for the text the file holds: the number
/// read (parseNumber) with its low 16 bits kept, `fallback` for no text or a
/// text that is no number.
qint16 numberValue(const std::optional<QByteArray> &text, qint32 fallback);
/// The value a flag key takes: true for any number but 0, `fallback` for no
/// text or a text that is no number.
bool flagValue(const std::optional<QByteArray> &text, bool fallback);

} // namespace tovanel

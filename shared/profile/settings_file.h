#pragma once

#include "private_profile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tovanel {

/// The settings file's bare name, as both programs give it.
inline constexpr char SettingsFileName[] = "Tovanel.Ini";

/// Where "Tovanel.Ini" lives: $XDG_CONFIG_HOME/tovanel/Tovanel.Ini. Both
/// programs find the file through this one function.
QString settingsFilePath();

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
};

/// Run as root, throws UntrustedSettingsError unless the settings file, its
/// folder and every link on the way are root's and writable by no one else.
/// Both programs call it before they read the file; the writes check again.
void CheckSettingsTrusted(const QString &path);

/// The reading rules for a number (hexadecimal with "0x" or "$", one sign,
/// 32-bit range). nullopt when the text is not a number.
std::optional<qint32> parseNumber(QByteArrayView text);

/// Typed access to one key of the settings file. It holds only the path:
/// every read and write goes to the file itself.
class SettingsFile {
public:
    explicit SettingsFile(QString path = settingsFilePath());

    const QString &path() const { return m_path; }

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

private:
    QString m_path;
};

/// The program reading the settings; the two differ in some defaults.
enum class Reader { SettingsEditor, Watcher };

/// The settings in memory. Texts are CP932 bytes.
struct WatchSettings {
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

    bool operator==(const WatchSettings &) const = default;
};

/// Reads the 16 keys (17 for the watcher) with the reader's defaults.
WatchSettings LoadWatchSettings(Reader reader, const SettingsFile &file);

/// Writes keys 1 to 16 in their fixed order, every key every time. Throws
/// SettingsWriteError at the first key that cannot be written; the keys
/// before it stay written.
void SaveWatchSettings(const WatchSettings &settings, const SettingsFile &file);

} // namespace tovanel

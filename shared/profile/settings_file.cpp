#include "settings_file.h"

#include "private_profile.h"

#include <QStandardPaths>

#include <utility>

namespace tovanel {

QString settingsFilePath()
{
    // The one fixed directory that stands for the Windows directory:
    // $XDG_CONFIG_HOME/tovanel, by default ~/.config/tovanel.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tovanel/") + QLatin1StringView(SettingsFileName);
}

SettingsWriteError::SettingsWriteError()
    : std::runtime_error(std::string(SettingsFileName) + " に書き込めません")
{
}

QString SettingsWriteError::message() const
{
    return QString::fromUtf8(what());
}

std::optional<qint32> parseNumber(QByteArrayView text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    // "0x" or "0X" as the very first two characters stands for "$".
    bool hex = n >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex)
        i = 2;
    else {
        while (i < n && text[i] == ' ')
            ++i;
    }
    bool negative = false;
    if (!hex && i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (!hex && i < n && text[i] == '$') {
        hex = true;
        ++i;
    }
    if (i >= n)
        return std::nullopt;

    if (hex) {
        // An unsigned pattern of at most 32 significant bits; leading zeros
        // do not count.
        quint32 value = 0;
        for (; i < n; ++i) {
            const char c = text[i];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return std::nullopt;
            if (value > 0x0FFFFFFFu)
                return std::nullopt;
            value = (value << 4) | quint32(digit);
        }
        if (negative)
            value = 0u - value;
        return static_cast<qint32>(value);
    }

    // Decimal: the value with its sign must lie in the 32-bit signed range.
    const qint64 limit = negative ? qint64(1) << 31 : (qint64(1) << 31) - 1;
    qint64 value = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<qint32>(negative ? -value : value);
}

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

QByteArray SettingsFile::ReadText(QByteArrayView section, QByteArrayView key,
                                  QByteArrayView fallback) const
{
    return profile::readString(m_path, section, key, fallback);
}

qint32 SettingsFile::ReadNumber(QByteArrayView section, QByteArrayView key, qint32 fallback) const
{
    return parseNumber(ReadText(section, key, "")).value_or(fallback);
}

bool SettingsFile::ReadFlag(QByteArrayView section, QByteArrayView key, bool fallback) const
{
    return ReadNumber(section, key, fallback ? 1 : 0) != 0;
}

void SettingsFile::WriteText(QByteArrayView section, QByteArrayView key, QByteArrayView text) const
{
    if (!profile::writeString(m_path, section, key, text))
        throw SettingsWriteError();
}

void SettingsFile::WriteNumber(QByteArrayView section, QByteArrayView key, qint32 value) const
{
    WriteText(section, key, QByteArray::number(value));
}

void SettingsFile::WriteFlag(QByteArrayView section, QByteArrayView key, bool value) const
{
    WriteText(section, key, value ? "1" : "0");
}

namespace {

constexpr char Options[] = "Options";
constexpr char Week[] = "Week";

// A number read from the file is 32 bits; the record keeps the low 16.
qint16 low16(qint32 value)
{
    return static_cast<qint16>(static_cast<quint16>(static_cast<quint32>(value) & 0xFFFFu));
}

} // namespace

WatchSettings LoadWatchSettings(Reader reader, const SettingsFile &file)
{
    const bool watcher = reader == Reader::Watcher;
    WatchSettings s;
    s.File = file.ReadText(Options, "File", "");
    s.StartHour = low16(file.ReadNumber(Options, "StartHour", 4));
    s.StartMinute = low16(file.ReadNumber(Options, "StartMinute", 0));
    s.EndHour = low16(file.ReadNumber(Options, "EndHour", 7));
    s.EndMinute = low16(file.ReadNumber(Options, "EndMinute", 0));
    s.IdleMinutes = low16(file.ReadNumber(Options, "IdleMinutes", watcher ? 20 : 30));
    s.QuitTime = low16(file.ReadNumber(Options, "QuitTime", watcher ? 20 : 10));
    s.ComPort = file.ReadText(Options, "ComPort", "COM1");
    s.Monday = file.ReadFlag(Week, "Monday", true);
    s.Tuesday = file.ReadFlag(Week, "Tuesday", true);
    s.Wednesday = file.ReadFlag(Week, "Wednesday", true);
    s.Thursday = file.ReadFlag(Week, "Thursday", true);
    s.Friday = file.ReadFlag(Week, "Friday", true);
    s.Saturday = file.ReadFlag(Week, "Saturday", true);
    s.Sunday = file.ReadFlag(Week, "Sunday", true);
    s.Visible = file.ReadFlag(Options, "Visible", true);
    if (watcher)
        s.IosFile = file.ReadText("HiddenFunction", "IosFile", "IOSFILE");
    return s;
}

void SaveWatchSettings(const WatchSettings &s, const SettingsFile &file)
{
    // Every key every time, in this order; HiddenFunction is never written.
    file.WriteText(Options, "File", s.File);
    file.WriteNumber(Options, "StartHour", s.StartHour);
    file.WriteNumber(Options, "StartMinute", s.StartMinute);
    file.WriteNumber(Options, "EndHour", s.EndHour);
    file.WriteNumber(Options, "EndMinute", s.EndMinute);
    file.WriteNumber(Options, "IdleMinutes", s.IdleMinutes);
    file.WriteNumber(Options, "QuitTime", s.QuitTime);
    file.WriteText(Options, "ComPort", s.ComPort);
    file.WriteFlag(Week, "Monday", s.Monday);
    file.WriteFlag(Week, "Tuesday", s.Tuesday);
    file.WriteFlag(Week, "Wednesday", s.Wednesday);
    file.WriteFlag(Week, "Thursday", s.Thursday);
    file.WriteFlag(Week, "Friday", s.Friday);
    file.WriteFlag(Week, "Saturday", s.Saturday);
    file.WriteFlag(Week, "Sunday", s.Sunday);
    file.WriteFlag(Options, "Visible", s.Visible);
}

} // namespace tovanel

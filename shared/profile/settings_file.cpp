/*
 * Finds the settings file, reads it into a snapshot, and turns its text into numbers and flags and
 * back. The user's own file wins over the site-wide ones; findSettings records the choice and a
 * refusal by the root checks, and readSettings throws on that refusal or loads the bytes once.
 * Reads then work on the SettingsContent snapshot, with parseNumber deciding what counts as a
 * number. Writes are gathered in SettingsWrites and reach the disk only through
 * SettingsFile::Write, as one replacement of the file. Refusals and failed writes leave as
 * exceptions, while missing or malformed values fall back to the caller's default.
 */
#include "settings_file.h"

#include "cp932.h"
#include "private_profile.h"
#include "profile_file.h"
#include "root_trust.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <utility>

namespace tovanel {

QString settingsFileIn(const QString &configDir)
{
    return configDir + u'/' + QLatin1StringView(SettingsFolderName) + u'/' + QLatin1StringView(SettingsFileName);
}

QString settingsFilePath()
{
    // The one fixed directory that stands for the Windows directory:
    // $XDG_CONFIG_HOME/tovanel, by default ~/.config/tovanel.
    return settingsFileIn(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

// Unset and empty XDG_CONFIG_DIRS are treated alike. Order matters, as callers stop at the first
// file found. Relative entries are dropped: "/a:rel::/b" gives the files under /a and /b. If only
// relative entries are listed the result is empty, since /etc/xdg stands in only for an empty
// variable.
QStringList siteSettingsFileCandidates()
{
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    QStringList candidates;
    for (const QString &dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (dir.startsWith(QLatin1Char('/')))
            candidates << settingsFileIn(dir);
    }
    return candidates;
}

SettingsLocation findSettings(const QString &userPath)
{
    SettingsLocation where;
    where.userPath = userPath;
    where.path = where.userPath;
    const profile::FileFound own = profile::findFile(where.userPath);
    // A refused file ends the search just as a found one does, so the refusal is reported instead
    // of being hidden by a site-wide file. findFile also counts a file that exists but cannot be
    // read as found.
    if (own.fault || own.found) {
        where.source = SettingsSource::User;
        where.fault = own.fault;
        return where;
    }
    for (const QString &candidate : siteSettingsFileCandidates()) {
        const profile::FileFound site = profile::findFile(candidate);
        if (site.fault || site.found) {
            where.source = SettingsSource::SiteWide;
            where.path = candidate;
            where.fault = site.fault;
            return where;
        }
    }
    // Nothing was found, so the path stays the user's and no fault is set. Reading it then gives a
    // snapshot without bytes, from which reads return their fallbacks.
    return where;
}

SettingsContent readSettings(const SettingsLocation &where)
{
    if (where.fault)
        throw UntrustedSettingsError(*where.fault);
    // ReadAll checks the path again as it reads, so this can still throw when the search recorded
    // no fault.
    return SettingsFile(where.path).ReadAll();
}

// Falls back to a site-wide file when the user's file has no port entries. The first site file
// found settles it, even if its own section is empty; later candidates are not consulted.
QList<std::pair<QByteArray, QByteArray>> portEntries(const SettingsLocation &where, const SettingsContent &content)
{
    QList<std::pair<QByteArray, QByteArray>> entries = content.section(schema::Ports);
    if (!entries.isEmpty() || where.source != SettingsSource::User)
        return entries;
    for (const QString &candidate : siteSettingsFileCandidates()) {
        const profile::FileFound site = profile::findFile(candidate);
        if (site.fault)
            throw UntrustedSettingsError(*site.fault);
        if (site.found)
            return SettingsFile(candidate).ReadAll().section(schema::Ports);
    }
    return entries;
}

PortTable portTable(const SettingsLocation &where, const SettingsContent &content)
{
    return PortTable::fromEntries(portEntries(where, content));
}

SettingsWriteError::SettingsWriteError()
    : std::runtime_error(QCoreApplication::translate("tovanel::SettingsFile", "%1 に書き込めません")
                             .arg(QLatin1StringView(SettingsFileName))
                             .toStdString())
{
}

QString SettingsWriteError::message() const
{
    // what() holds UTF-8, because toStdString() encoded it so.
    return QString::fromUtf8(what());
}

namespace {

std::string untrustedMessage(const profile::Untrusted &fault)
{
    QString why;
    switch (fault.reason) {
    case profile::Untrusted::ForeignOwner:
        why = QCoreApplication::translate("tovanel::SettingsFile", "root 以外のユーザーが所有しています");
        break;
    case profile::Untrusted::WritableByOthers:
        why = QCoreApplication::translate("tovanel::SettingsFile", "グループか他のユーザーが書き込めます");
        break;
    case profile::Untrusted::LinkLoop:
        why = QCoreApplication::translate("tovanel::SettingsFile", "シンボリックリンクがループしています");
        break;
    }
    // The three-argument arg() substitutes in one pass, so a "%3" inside a file's path is not
    // taken for a placeholder.
    return QCoreApplication::translate("tovanel::SettingsFile",
                                       "%1 を使いません: %2 は%3。root で動くときは、root が所有し、"
                                       "ほかのだれも書き込めないファイルとフォルダだけを使います。")
        .arg(QLatin1StringView(SettingsFileName), QFile::decodeName(fault.path), why)
        .toStdString();
}

} // namespace

UntrustedSettingsError::UntrustedSettingsError(const profile::Untrusted &fault)
    : std::runtime_error(untrustedMessage(fault)), m_fault(fault)
{
}

// Passes without a check unless run as root; a missing file passes too.
void CheckSettingsTrusted(const QString &path)
{
    if (const std::optional<profile::Untrusted> fault = profile::untrustedForRoot(path))
        throw UntrustedSettingsError(*fault);
}

// The whole text must be a number: trailing spaces or other characters give nullopt, as does a
// bare sign or prefix. "-$10" gives -16, but " 0x10" fails, because after a leading space the "0x"
// is no longer recognised and 'x' is not a decimal digit.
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
            // Tested before the shift, which would push the top four bits out. "$FFFFFFFF" passes,
            // as the value before its last digit is 0x0FFFFFFF; a ninth significant digit is
            // refused.
            if (value > 0x0FFFFFFFu)
                return std::nullopt;
            value = (value << 4) | quint32(digit);
        }
        if (negative)
            value = 0u - value;
        // The bit pattern is reinterpreted as signed, so "$FFFFFFFF" gives -1.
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
        // "-2147483648" is accepted and "2147483648" is not. Testing after each digit also keeps
        // the 64-bit value from overflowing on long input.
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<qint32>(negative ? -value : value);
}

QByteArray SettingsContent::ReadText(QByteArrayView section, QByteArrayView key, QByteArrayView fallback,
                                     profile::Quotes quotes) const
{
    return profile::stringIn(m_bytes, section, key, fallback, quotes);
}

qint32 SettingsContent::ReadNumber(QByteArrayView section, QByteArrayView key, qint32 fallback) const
{
    return parseNumber(ReadText(section, key, "")).value_or(fallback);
}

// Any nonzero number is true, so "2" and "-1" are; text that is not a number, such as "yes", gives
// the fallback.
bool SettingsContent::ReadFlag(QByteArrayView section, QByteArrayView key, bool fallback) const
{
    return ReadNumber(section, key, fallback ? 1 : 0) != 0;
}

std::optional<QByteArray> SettingsContent::value(QByteArrayView section, QByteArrayView key,
                                                 profile::Quotes quotes) const
{
    // An empty file counts as missing, the same rule as profile::readValue.
    if (!m_bytes || m_bytes->isEmpty())
        return std::nullopt;
    return profile::lookup(*m_bytes, section, key, quotes);
}

QList<std::pair<QByteArray, QByteArray>> SettingsContent::section(QByteArrayView section) const
{
    if (!m_bytes || m_bytes->isEmpty())
        return {};
    return profile::sectionEntries(*m_bytes, section);
}

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

SettingsContent SettingsFile::ReadAll() const
{
    profile::FileContent content = profile::readFileContent(m_path);
    if (content.fault)
        throw UntrustedSettingsError(*content.fault);
    return SettingsContent(std::move(content.bytes));
}

// Each single read loads the file anew, so two calls may see different contents. Use one ReadAll()
// snapshot for values that must agree.
QByteArray SettingsFile::ReadText(QByteArrayView section, QByteArrayView key,
                                  QByteArrayView fallback, profile::Quotes quotes) const
{
    return ReadAll().ReadText(section, key, fallback, quotes);
}

qint32 SettingsFile::ReadNumber(QByteArrayView section, QByteArrayView key, qint32 fallback) const
{
    return ReadAll().ReadNumber(section, key, fallback);
}

bool SettingsFile::ReadFlag(QByteArrayView section, QByteArrayView key, bool fallback) const
{
    return ReadAll().ReadFlag(section, key, fallback);
}

void SettingsWrites::WriteText(QByteArrayView section, QByteArrayView key, QByteArrayView text)
{
    // storedForm adds a pair of quotes when a read would strip one, so text that is itself quoted
    // comes back unchanged.
    m_writes.append({section.toByteArray(), key.toByteArray(), profile::storedForm(text)});
}

void SettingsWrites::WriteNumber(QByteArrayView section, QByteArrayView key, qint32 value)
{
    WriteText(section, key, QByteArray::number(value));
}

void SettingsWrites::WriteFlag(QByteArrayView section, QByteArrayView key, bool value)
{
    WriteText(section, key, value ? "1" : "0");
}

void SettingsFile::WriteText(QByteArrayView section, QByteArrayView key, QByteArrayView text) const
{
    SettingsWrites one;
    one.WriteText(section, key, text);
    Write(one);
}

void SettingsFile::WriteNumber(QByteArrayView section, QByteArrayView key, qint32 value) const
{
    SettingsWrites one;
    one.WriteNumber(section, key, value);
    Write(one);
}

void SettingsFile::WriteFlag(QByteArrayView section, QByteArrayView key, bool value) const
{
    SettingsWrites one;
    one.WriteFlag(section, key, value);
    Write(one);
}

// The writes go in together or not at all: one refused value, such as text holding a line break,
// leaves the file as it was and throws.
void SettingsFile::Write(const SettingsWrites &writes) const
{
    if (!profile::writeStrings(m_path, writes.writes()))
        throw SettingsWriteError();
}

namespace {

// A number read from the file is 32 bits; the record keeps the low 16.
qint16 low16(qint32 value)
{
    return static_cast<qint16>(static_cast<quint16>(static_cast<quint32>(value) & 0xFFFFu));
}

} // namespace

// The fallback is cut to 16 bits like a parsed number: 70000 becomes 4464, and 65535 becomes -1.
qint16 numberValue(const std::optional<QByteArray> &text, qint32 fallback)
{
    return low16(parseNumber(text.value_or(QByteArray())).value_or(fallback));
}

bool flagValue(const std::optional<QByteArray> &text, bool fallback)
{
    return parseNumber(text.value_or(QByteArray())).value_or(fallback ? 1 : 0) != 0;
}

} // namespace tovanel

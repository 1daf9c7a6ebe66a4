#pragma once

#include "port_name.h"
#include "settings_file.h"

#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace tovanel {

/// How a key's value stands in the file.
enum class KeyKind { Text, Number, Flag };

/// What a program takes for a key the file lacks: `text` for a text key,
/// `number` otherwise (a flag is 0 or 1).
struct KeyDefault {
    const char *text = "";
    qint32 number = 0;
};

/// One key of the settings file, and everything that is fixed about it.
struct SettingsKey {
    const char *section;
    const char *name;
    KeyKind kind;

    /// The field that holds the value: the one of the key's kind is set.
    QByteArray WatchSettings::*text = nullptr;
    qint16 WatchSettings::*number = nullptr;
    bool WatchSettings::*flag = nullptr;

    KeyDefault watcherDefault;
    KeyDefault editorDefault;
    /// False for the key only the watcher reads: the settings editor
    /// neither reads nor writes it.
    bool editorKey = true;

    /// The settings editor's range and increment; numbers only.
    qint16 minimum = 0;
    qint16 maximum = 0;
    qint16 increment = 0;

    /// The watcher's status-window label or check box that holds the value.
    const char *statusControl;

    /// How a pair of quotes around a text is read.
    profile::Quotes quotes = profile::Quotes::Profile;

    constexpr const KeyDefault &defaultFor(Reader reader) const
    {
        return reader == Reader::Watcher ? watcherDefault : editorDefault;
    }
};

namespace schema {

struct Range {
    qint16 minimum, maximum, increment;
};

constexpr SettingsKey textKey(const char *section, const char *name, QByteArray WatchSettings::*field,
                              const char *editorDefault, const char *watcherDefault, const char *control)
{
    SettingsKey key{section, name, KeyKind::Text, field, nullptr, nullptr, {}, {}, true, 0, 0, 0, control};
    key.watcherDefault.text = watcherDefault;
    key.editorDefault.text = editorDefault;
    return key;
}

/// A command line: quotes around its own words stay when it is read.
constexpr SettingsKey commandLineKey(const char *section, const char *name, QByteArray WatchSettings::*field,
                                     const char *control)
{
    SettingsKey key = textKey(section, name, field, "", "", control);
    key.quotes = profile::Quotes::CommandLine;
    return key;
}

constexpr SettingsKey watcherTextKey(const char *section, const char *name, QByteArray WatchSettings::*field,
                                     const char *watcherDefault, const char *control)
{
    SettingsKey key = textKey(section, name, field, "", watcherDefault, control);
    key.editorKey = false;
    return key;
}

constexpr SettingsKey numberKey(const char *section, const char *name, qint16 WatchSettings::*field,
                                qint32 editorDefault, qint32 watcherDefault, Range range, const char *control)
{
    return {section, name, KeyKind::Number, nullptr, field, nullptr, {"", watcherDefault}, {"", editorDefault},
            true, range.minimum, range.maximum, range.increment, control};
}

constexpr SettingsKey flagKey(const char *section, const char *name, bool WatchSettings::*field,
                              bool editorDefault, bool watcherDefault, const char *control)
{
    return {section, name, KeyKind::Flag, nullptr, nullptr, field, {"", watcherDefault ? 1 : 0},
            {"", editorDefault ? 1 : 0}, true, 0, 0, 0, control};
}

inline constexpr char Options[] = "Options";
inline constexpr char Week[] = "Week";
inline constexpr char HiddenFunction[] = "HiddenFunction";

} // namespace schema

/// The 17 keys, in the one order in which both programs read them, the
/// settings editor puts them into its controls and writes them, and the
/// watcher puts them into its window.
inline constexpr SettingsKey SettingsKeys[] = {
    // section, key, field, the editor's default, the watcher's, [range,] the status control
    schema::commandLineKey(schema::Options, "File", &WatchSettings::File, "Label11"),
    schema::numberKey(schema::Options, "StartHour", &WatchSettings::StartHour, 4, 4, {0, 23, 1}, "Label12"),
    schema::numberKey(schema::Options, "StartMinute", &WatchSettings::StartMinute, 0, 0, {0, 59, 1}, "Label13"),
    schema::numberKey(schema::Options, "EndHour", &WatchSettings::EndHour, 7, 7, {0, 23, 1}, "Label14"),
    schema::numberKey(schema::Options, "EndMinute", &WatchSettings::EndMinute, 0, 0, {0, 59, 1}, "Label15"),
    schema::numberKey(schema::Options, "IdleMinutes", &WatchSettings::IdleMinutes, 30, 20, {30, 180, 10}, "Label16"),
    schema::numberKey(schema::Options, "QuitTime", &WatchSettings::QuitTime, 10, 20, {5, 30, 1}, "Label32"),
    schema::textKey(schema::Options, "ComPort", &WatchSettings::ComPort, "COM1", "COM1", "Label17"),
    schema::flagKey(schema::Week, "Monday", &WatchSettings::Monday, true, true, "CheckBox1"),
    schema::flagKey(schema::Week, "Tuesday", &WatchSettings::Tuesday, true, true, "CheckBox2"),
    schema::flagKey(schema::Week, "Wednesday", &WatchSettings::Wednesday, true, true, "CheckBox3"),
    schema::flagKey(schema::Week, "Thursday", &WatchSettings::Thursday, true, true, "CheckBox4"),
    schema::flagKey(schema::Week, "Friday", &WatchSettings::Friday, true, true, "CheckBox5"),
    schema::flagKey(schema::Week, "Saturday", &WatchSettings::Saturday, true, true, "CheckBox6"),
    schema::flagKey(schema::Week, "Sunday", &WatchSettings::Sunday, true, true, "CheckBox7"),
    schema::flagKey(schema::Options, "Visible", &WatchSettings::Visible, true, true, "CheckBox8"),
    schema::watcherTextKey(schema::HiddenFunction, "IosFile", &WatchSettings::IosFile, "IOSFILE", "Label35"),
};

/// The entry of the key a field holds. Used in a constant expression, a
/// field without a key does not compile.
constexpr const SettingsKey &settingsKey(QByteArray WatchSettings::*field)
{
    for (const SettingsKey &key : SettingsKeys) {
        if (key.text == field)
            return key;
    }
    throw std::invalid_argument("no settings key holds this field");
}

constexpr const SettingsKey &settingsKey(qint16 WatchSettings::*field)
{
    for (const SettingsKey &key : SettingsKeys) {
        if (key.number == field)
            return key;
    }
    throw std::invalid_argument("no settings key holds this field");
}

constexpr const SettingsKey &settingsKey(bool WatchSettings::*field)
{
    for (const SettingsKey &key : SettingsKeys) {
        if (key.flag == field)
            return key;
    }
    throw std::invalid_argument("no settings key holds this field");
}

/// The key of the weekday `dayOfWeek` (1 = Sunday … 7 = Saturday), or null
/// for any other number.
constexpr const SettingsKey *weekdayKey(int dayOfWeek)
{
    constexpr bool WatchSettings::*days[] = {&WatchSettings::Sunday,   &WatchSettings::Monday, &WatchSettings::Tuesday,
                                             &WatchSettings::Wednesday, &WatchSettings::Thursday, &WatchSettings::Friday,
                                             &WatchSettings::Saturday};
    return dayOfWeek >= 1 && dayOfWeek <= 7 ? &settingsKey(days[dayOfWeek - 1]) : nullptr;
}

/// The number the settings editor's field shows for a value read from the
/// file, and so the number its save writes back: brought into the key's range.
constexpr qint16 editorNumber(const SettingsKey &key, qint16 value)
{
    return std::clamp(value, key.minimum, key.maximum);
}

/// The ports the settings editor offers: COM1 to COM4.
inline constexpr int EditorPortCount = 4;

/// n of a port name that selects the settings editor's item for port n:
/// only its own spelling "COM1" to "COM4", not the other cases the watcher
/// takes for the same port; 0 for any other name.
inline int editorPortNumber(const QByteArray &name)
{
    const int n = comPortNumber(name);
    return n >= 1 && n <= EditorPortCount && name == comPortName(n) ? n : 0;
}

/// The port name the settings editor keeps and saves for a ComPort value:
/// exactly "COM2", "COM3" or "COM4", or a device path (from "/"), as it
/// stands; anything else as "COM1", the first of the editor's ports.
inline QByteArray editorPortName(const QByteArray &comPort)
{
    if (editorPortNumber(comPort) || comPort.startsWith('/'))
        return comPort;
    return comPortName(1);
}

/// A value of the file that the settings editor's next save would write
/// otherwise: the editor brings it into its field's range, or takes its
/// default for a text that is no number.
struct EditorRewrite {
    enum class Reason {
        NotANumber, ///< a number or flag whose text is no number: the editor's default
        OutOfRange, ///< a number outside the field's range (or 16 bits): the nearer bound
        OtherPort,  ///< a port name the editor does not offer: COM1
    };

    const SettingsKey *key = nullptr;
    QByteArray fileText; ///< the value as the file holds it
    QByteArray written;  ///< what the save writes instead
    Reason reason = Reason::NotANumber;
};

/// What the settings editor's save does with the text `fileText` that the
/// file holds for `key`: nullopt when it writes the same value back (another
/// spelling of the same number included), or the key is missing, or the
/// editor does not write the key (IosFile) or keeps any text (File).
inline std::optional<EditorRewrite> editorRewrite(const SettingsKey &key, const std::optional<QByteArray> &fileText)
{
    if (!fileText || !key.editorKey)
        return std::nullopt;
    EditorRewrite rewrite{&key, *fileText, {}, EditorRewrite::Reason::NotANumber};
    switch (key.kind) {
    case KeyKind::Text:
        if (key.text != &WatchSettings::ComPort)
            return std::nullopt;
        rewrite.written = editorPortName(*fileText);
        rewrite.reason = EditorRewrite::Reason::OtherPort;
        break;
    case KeyKind::Number:
        if (const std::optional<qint32> number = parseNumber(*fileText)) {
            const qint16 shown = editorNumber(key, qint16(*number));
            rewrite.written = QByteArray::number(shown);
            rewrite.reason = EditorRewrite::Reason::OutOfRange;
            if (shown == *number)
                return std::nullopt;
        } else {
            rewrite.written = QByteArray::number(editorNumber(key, qint16(key.editorDefault.number)));
        }
        break;
    case KeyKind::Flag:
        if (parseNumber(*fileText))
            return std::nullopt; // any number: true unless 0, written as 1 or 0
        rewrite.written = key.editorDefault.number != 0 ? "1" : "0";
        break;
    }
    if (rewrite.written == *fileText)
        return std::nullopt;
    return rewrite;
}

/// Every value of the settings read into `content` that the settings
/// editor's next save would write otherwise, in the key table's order.
inline QList<EditorRewrite> editorRewrites(const SettingsContent &content)
{
    QList<EditorRewrite> rewrites;
    for (const SettingsKey &key : SettingsKeys) {
        if (const auto rewrite = editorRewrite(key, key.editorKey ? content.value(key.section, key.name, key.quotes)
                                                                   : std::nullopt))
            rewrites << *rewrite;
    }
    return rewrites;
}

/// The same for the settings file at `path`, read once.
inline QList<EditorRewrite> editorRewrites(const QString &path)
{
    return editorRewrites(SettingsContent(profile::readFileContent(path).bytes));
}

} // namespace tovanel

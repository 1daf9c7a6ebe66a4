#pragma once

// The key table: every key of the settings file and what is fixed about it
// (section, name, kind, field, defaults, the editor's range and the controls
// that show it), and the rules the settings editor applies to a value.
// settings_load.h walks it to load and save; both programs' windows walk it
// to fill their controls.

#include "job_check_settings.h"
#include "port_name.h"
#include "settings_file.h"

#include <QtGlobal>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <type_traits>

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
    QByteArray Settings::*text = nullptr;
    qint16 Settings::*number = nullptr;
    bool Settings::*flag = nullptr;

    KeyDefault watcherDefault = {};
    KeyDefault editorDefault = {};

    /// The settings editor's range and increment; numbers only.
    qint16 minimum = 0;
    qint16 maximum = 0;
    qint16 increment = 0;

    /// The settings editor's control that shows the value, by its designer
    /// name; null for the one key only the watcher reads.
    const char *editorControl = nullptr;
    /// The watcher's status-window label or check box that holds the value.
    const char *statusControl;

    /// How a pair of quotes around a text is read.
    profile::Quotes quotes = profile::Quotes::Profile;

    constexpr const KeyDefault &defaultFor(Reader reader) const
    {
        return reader == Reader::Watcher ? watcherDefault : editorDefault;
    }
    /// Whether the settings editor reads, shows and writes the key.
    constexpr bool inEditor() const { return editorControl != nullptr; }
};

namespace schema {

inline constexpr char Options[] = "Options";
inline constexpr char Week[] = "Week";
inline constexpr char HiddenFunction[] = "HiddenFunction";
/// What tells the watcher that the job is busy (JobCheckSettings).
inline constexpr char Watch[] = "Watch";

} // namespace schema

/// The 17 keys, in the one order in which both programs read them, the
/// settings editor puts them into its controls and writes them, and the
/// watcher puts them into its window.
inline constexpr SettingsKey SettingsKeys[] = {
    // A command line: quotes around its own words stay when it is read.
    {.section = schema::Options, .name = "File", .kind = KeyKind::Text, .text = &Settings::File,
     .editorControl = "Edit1", .statusControl = "Label11", .quotes = profile::Quotes::CommandLine},
    {.section = schema::Options, .name = "StartHour", .kind = KeyKind::Number, .number = &Settings::StartHour,
     .watcherDefault = {.number = 4}, .editorDefault = {.number = 4},
     .minimum = 0, .maximum = 23, .increment = 1, .editorControl = "SpinEdit1", .statusControl = "Label12"},
    {.section = schema::Options, .name = "StartMinute", .kind = KeyKind::Number, .number = &Settings::StartMinute,
     .watcherDefault = {.number = 0}, .editorDefault = {.number = 0},
     .minimum = 0, .maximum = 59, .increment = 1, .editorControl = "SpinEdit2", .statusControl = "Label13"},
    {.section = schema::Options, .name = "EndHour", .kind = KeyKind::Number, .number = &Settings::EndHour,
     .watcherDefault = {.number = 7}, .editorDefault = {.number = 7},
     .minimum = 0, .maximum = 23, .increment = 1, .editorControl = "SpinEdit3", .statusControl = "Label14"},
    {.section = schema::Options, .name = "EndMinute", .kind = KeyKind::Number, .number = &Settings::EndMinute,
     .watcherDefault = {.number = 0}, .editorDefault = {.number = 0},
     .minimum = 0, .maximum = 59, .increment = 1, .editorControl = "SpinEdit4", .statusControl = "Label15"},
    {.section = schema::Options, .name = "IdleMinutes", .kind = KeyKind::Number, .number = &Settings::IdleMinutes,
     .watcherDefault = {.number = 20}, .editorDefault = {.number = 30},
     .minimum = 30, .maximum = 180, .increment = 10, .editorControl = "SpinEdit5", .statusControl = "Label16"},
    {.section = schema::Options, .name = "QuitTime", .kind = KeyKind::Number, .number = &Settings::QuitTime,
     .watcherDefault = {.number = 20}, .editorDefault = {.number = 10},
     .minimum = 5, .maximum = 30, .increment = 1, .editorControl = "SpinEdit6", .statusControl = "Label32"},
    {.section = schema::Options, .name = "ComPort", .kind = KeyKind::Text, .text = &Settings::ComPort,
     .watcherDefault = {.text = "COM1"}, .editorDefault = {.text = "COM1"},
     .editorControl = "RadioGroup1", .statusControl = "Label17"},
    {.section = schema::Week, .name = "Monday", .kind = KeyKind::Flag, .flag = &Settings::Monday,
     .watcherDefault = {.number = 1}, .editorDefault = {.number = 1},
     .editorControl = "CheckBox1", .statusControl = "CheckBox1"},
    {.section = schema::Week, .name = "Tuesday", .kind = KeyKind::Flag, .flag = &Settings::Tuesday,
     .watcherDefault = {.number = 1}, .editorDefault = {.number = 1},
     .editorControl = "CheckBox2", .statusControl = "CheckBox2"},
    {.section = schema::Week, .name = "Wednesday", .kind = KeyKind::Flag, .flag = &Settings::Wednesday,
     .watcherDefault = {.number = 1}, .editorDefault = {.number = 1},
     .editorControl = "CheckBox3", .statusControl = "CheckBox3"},
    {.section = schema::Week, .name = "Thursday", .kind = KeyKind::Flag, .flag = &Settings::Thursday,
     .watcherDefault = {.number = 1}, .editorDefault = {.number = 1},
     .editorControl = "CheckBox4", .statusControl = "CheckBox4"},
    {.section = schema::Week, .name = "Friday", .kind = KeyKind::Flag, .flag = &Settings::Friday,
     .watcherDefault = {.number = 1}, .editorDefault = {.number = 1},
     .editorControl = "CheckBox5", .statusControl = "CheckBox5"},
    {.section = schema::Week, .name = "Saturday", .kind = KeyKind::Flag, .flag = &Settings::Saturday,
     .watcherDefault = {.number = 1}, .editorDefault = {.number = 1},
     .editorControl = "CheckBox6", .statusControl = "CheckBox6"},
    {.section = schema::Week, .name = "Sunday", .kind = KeyKind::Flag, .flag = &Settings::Sunday,
     .watcherDefault = {.number = 1}, .editorDefault = {.number = 1},
     .editorControl = "CheckBox7", .statusControl = "CheckBox7"},
    {.section = schema::Options, .name = "Visible", .kind = KeyKind::Flag, .flag = &Settings::Visible,
     .watcherDefault = {.number = 1}, .editorDefault = {.number = 1},
     .editorControl = "CheckBox8", .statusControl = "CheckBox8"},
    {.section = schema::HiddenFunction, .name = "IosFile", .kind = KeyKind::Text, .text = &Settings::IosFile,
     .watcherDefault = {.text = "IOSFILE"}, .statusControl = "Label35"},
};

/// The entry of the key a field holds (a text, number or flag field of
/// Settings). Used in a constant expression, a field without a key does
/// not compile.
template <typename Field>
constexpr const SettingsKey &settingsKey(Field Settings::*field)
{
    static_assert(std::is_same_v<Field, QByteArray> || std::is_same_v<Field, qint16> || std::is_same_v<Field, bool>,
                  "a settings key holds a text, a number or a flag");
    for (const SettingsKey &key : SettingsKeys) {
        if constexpr (std::is_same_v<Field, QByteArray>) {
            if (key.text == field)
                return key;
        } else if constexpr (std::is_same_v<Field, qint16>) {
            if (key.number == field)
                return key;
        } else {
            if (key.flag == field)
                return key;
        }
    }
    throw std::invalid_argument("no settings key holds this field");
}

/// The key of the weekday `dayOfWeek` (1 = Sunday … 7 = Saturday), or null
/// for any other number.
constexpr const SettingsKey *weekdayKey(int dayOfWeek)
{
    constexpr bool Settings::*days[] = {&Settings::Sunday,   &Settings::Monday, &Settings::Tuesday,
                                             &Settings::Wednesday, &Settings::Thursday, &Settings::Friday,
                                             &Settings::Saturday};
    return dayOfWeek >= 1 && dayOfWeek <= 7 ? &settingsKey(days[dayOfWeek - 1]) : nullptr;
}

/// One key of [Watch]. The section is this program's own, not the old
/// system's, and its rules differ from the 17 keys': a value is read whole,
/// never cut at the 255 bytes of the profile read; a flag or number that is
/// no number, and a negative number, give the default; both programs take the
/// same default, the field's initial value in JobCheckSettings; and the
/// settings editor writes a key only when the user changed it.
struct JobCheckKey {
    const char *name;
    KeyKind kind;

    /// The field that holds the value: the one of the key's kind is set.
    QByteArray JobCheckSettings::*text = nullptr;
    qint32 JobCheckSettings::*number = nullptr;
    bool JobCheckSettings::*flag = nullptr;

    /// The largest number the settings editor's field takes (numbers only;
    /// the least is 0).
    qint32 maximum = 0;
    /// The settings editor's control in its dialog of [Watch].
    const char *editorControl;
};

/// The keys of [Watch], in the order in which the settings editor shows and
/// writes them.
inline constexpr JobCheckKey JobCheckKeys[] = {
    {.name = "Port", .kind = KeyKind::Flag, .flag = &JobCheckSettings::Port, .editorControl = "WatchPort"},
    {.name = "Program", .kind = KeyKind::Flag, .flag = &JobCheckSettings::Program, .editorControl = "WatchProgram"},
    {.name = "Process", .kind = KeyKind::Text, .text = &JobCheckSettings::Process, .editorControl = "WatchProcess"},
    {.name = "Network", .kind = KeyKind::Text, .text = &JobCheckSettings::Network, .editorControl = "WatchNetwork"},
    {.name = "NetworkBytes", .kind = KeyKind::Number, .number = &JobCheckSettings::NetworkBytes,
     .maximum = 2147483647, .editorControl = "WatchNetworkBytes"},
    {.name = "NetworkHold", .kind = KeyKind::Number, .number = &JobCheckSettings::NetworkHold,
     .maximum = 86400, .editorControl = "WatchNetworkHold"},
};

/// The entry of the [Watch] key a field of JobCheckSettings holds. Used in a
/// constant expression, a field without a key does not compile.
template <typename Field>
constexpr const JobCheckKey &jobCheckKey(Field JobCheckSettings::*field)
{
    static_assert(std::is_same_v<Field, QByteArray> || std::is_same_v<Field, qint32> || std::is_same_v<Field, bool>,
                  "a key of [Watch] holds a text, a number or a flag");
    for (const JobCheckKey &key : JobCheckKeys) {
        if constexpr (std::is_same_v<Field, QByteArray>) {
            if (key.text == field)
                return key;
        } else if constexpr (std::is_same_v<Field, qint32>) {
            if (key.number == field)
                return key;
        } else {
            if (key.flag == field)
                return key;
        }
    }
    throw std::invalid_argument("no key of [Watch] holds this field");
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

/// What one rewrite means for the watcher's next run: its settings as it
/// reads the file now, and once the save has written that one value.
struct RewriteEffect {
    enum class Kind {
        None,          ///< the watcher already works with the written value
        WatchFrom,     ///< IdleMinutes: when the watch begins after the start
        PowerOffAfter, ///< QuitTime: how long the job must read free
        Window,        ///< a clock key: the daily time window
        Port,          ///< ComPort: the port watched
        Other,
    };

    Kind kind = Kind::None;
    Settings before;
    Settings after;
};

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
    /// What the save then changes in the watcher's run (editorRewrites()
    /// of a file's content fills it in).
    RewriteEffect effect;
};

/// What the settings editor's save does with the text `fileText` that the
/// file holds for `key`: nullopt when it writes the same value back (another
/// spelling of the same number included), or the key is missing, or the
/// editor does not write the key (IosFile) or keeps any text (File).
inline std::optional<EditorRewrite> editorRewrite(const SettingsKey &key, const std::optional<QByteArray> &fileText)
{
    if (!fileText || !key.inEditor())
        return std::nullopt;
    EditorRewrite rewrite{&key, *fileText, {}, EditorRewrite::Reason::NotANumber, {}};
    switch (key.kind) {
    case KeyKind::Text:
        if (key.text != &Settings::ComPort)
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

/// The effect of `rewrite` on a watcher that reads the file as `watcher`.
inline RewriteEffect rewriteEffect(const EditorRewrite &rewrite, const Settings &watcher)
{
    const SettingsKey &key = *rewrite.key;
    RewriteEffect effect{.kind = RewriteEffect::Kind::None, .before = watcher, .after = watcher};
    const qint32 fallback = key.defaultFor(Reader::Watcher).number;
    switch (key.kind) {
    case KeyKind::Number: effect.after.*key.number = numberValue(rewrite.written, fallback); break;
    case KeyKind::Flag: effect.after.*key.flag = flagValue(rewrite.written, fallback != 0); break;
    case KeyKind::Text: effect.after.*key.text = rewrite.written; break;
    }
    using Kind = RewriteEffect::Kind;
    if (effect.after == effect.before)
        effect.kind = Kind::None;
    else if (key.number == &Settings::IdleMinutes)
        effect.kind = Kind::WatchFrom;
    else if (key.number == &Settings::QuitTime)
        effect.kind = Kind::PowerOffAfter;
    else if (key.kind == KeyKind::Number)
        effect.kind = Kind::Window;
    else if (key.text == &Settings::ComPort)
        effect.kind = Kind::Port;
    else
        effect.kind = Kind::Other;
    return effect;
}

} // namespace tovanel

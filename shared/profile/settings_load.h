#pragma once

// The settings read from and written to the file, key by key as the key
// table says: the 17 keys of the old system and the keys of [Watch].

#include "job_check_settings.h"
#include "settings_file.h"
#include "settings_schema.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tovanel {

/// The text the file holds for each key of a table, in its order (nullopt:
/// the file lacks the key).
using KeyTexts = QList<std::optional<QByteArray>>;

/// The 17 keys' texts: one lookup of each key.
KeyTexts readKeyTexts(const SettingsContent &content);

/// Reads the 16 keys (17 for the watcher) with the reader's defaults.
Settings LoadSettings(Reader reader, const SettingsContent &content);
/// The same from the keys' texts already read (readKeyTexts).
Settings LoadSettings(Reader reader, const KeyTexts &texts);
/// The same from one read of the file (SettingsFile::ReadAll).
Settings LoadSettings(Reader reader, const SettingsFile &file);

/// Adds the writes of keys 1 to 16 to `writes`, in their fixed order, every
/// key every time.
void SaveSettings(const Settings &settings, SettingsWrites &writes);
/// Writes keys 1 to 16 so, in one replacement of the file. Throws
/// SettingsWriteError when a key cannot be written; the file then keeps all
/// its old values.
void SaveSettings(const Settings &settings, const SettingsFile &file);

/// What the file holds of [Watch]: whether the section has any entry, and
/// each key's whole text in the table's order (JobCheckKeys).
struct JobCheckTexts {
    bool section = false;
    KeyTexts values;

    /// The text of `key`; nullopt where the file lacks it.
    std::optional<QByteArray> of(const JobCheckKey &key) const;
};
JobCheckTexts readJobCheckTexts(const SettingsContent &content);

/// Reads [Watch], every value whole. A flag that is not a number, or a
/// negative NetworkBytes or NetworkHold, gives the default.
JobCheckSettings LoadJobCheckSettings(const JobCheckTexts &texts);
/// The same from the bytes one read of the file found.
JobCheckSettings LoadJobCheckSettings(const SettingsContent &content);
/// The same from one read of the file.
JobCheckSettings LoadJobCheckSettings(const SettingsFile &file);

/// A key of [Watch] that a load left out, or whose value it replaced by
/// the default.
struct JobCheckDropped {
    enum class Kind {
        UnknownKey,    ///< no check reads the key
        UnusableValue, ///< a flag or number that is not one, or is negative
        RepeatedKey,   ///< a later entry of a key: only the first is read
    };
    Kind kind;
    QByteArray key;   ///< as the file spells it
    QByteArray value; ///< the value the load did not use
    qint32 fallback = 0; ///< with UnusableValue: the default used in its place
};
/// What LoadJobCheckSettings() left out of the section, in the file's order.
QList<JobCheckDropped> droppedJobCheckValues(const SettingsContent &content);

/// Writes the keys of `now` whose values differ from `loaded`, and no other:
/// a section the user did not change stays byte for byte as it was. Throws
/// SettingsWriteError as the other writes do.
void SaveJobCheckSettings(const JobCheckSettings &loaded, const JobCheckSettings &now, const SettingsFile &file);
/// The same writes, added to those of a save that makes them all at once.
void SaveJobCheckSettings(const JobCheckSettings &loaded, const JobCheckSettings &now, SettingsWrites &writes);

/// Every value of the settings read into `content` that the settings
/// editor's next save would write otherwise, in the key table's order.
QList<EditorRewrite> editorRewrites(const SettingsContent &content);
/// The same for the settings file at `path`, read once.
QList<EditorRewrite> editorRewrites(const QString &path);

} // namespace tovanel

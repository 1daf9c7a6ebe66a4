#pragma once

// What the watcher waits for ([Watch]): one button on the settings dialog,
// in the free room right of "密かに行動する", that names the checks that are
// on and opens a small dialog for them. The dialog's keys are written only
// when the user changed one of them there.

#include "job_check_settings.h"
#include "settings_file.h"
#include "settings_schema.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QPushButton;

namespace settings {

/// The dialog over the keys of [Watch], a control for each key as the key
/// table gives it. OK takes what it shows.
class JobChecksDialog final : public QDialog {
    Q_OBJECT
public:
    explicit JobChecksDialog(const tovanel::JobCheckSettings &settings, QWidget *parent = nullptr);

    /// What the controls hold; meaningful once the dialog was accepted.
    const tovanel::JobCheckSettings &settings() const { return m_settings; }

    void accept() override;

private:
    /// The control of `key`, a key of tovanel::JobCheckKeys.
    QWidget *control(const tovanel::JobCheckKey &key) const;
    template <typename Field>
    QWidget *control(Field tovanel::JobCheckSettings::*field) const
    {
        return control(tovanel::jobCheckKey(field));
    }
    QCheckBox *checkBox(bool tovanel::JobCheckSettings::*field, const QString &text);

    tovanel::JobCheckSettings m_settings;
    QList<QWidget *> m_controls; ///< in the key table's order
};

/// The button on the settings dialog, and the values of [Watch] as the user
/// left them.
class JobChecksButton final : public QObject {
    Q_OBJECT
public:
    JobChecksButton(QWidget *dialog, const tovanel::JobCheckSettings &loaded);

    const tovanel::JobCheckSettings &loaded() const { return m_loaded; }
    const tovanel::JobCheckSettings &current() const { return m_current; }
    void setCurrent(const tovanel::JobCheckSettings &settings);
    QPushButton *button() const { return m_button; }
    /// The writes of the keys of [Watch] the user changed, none when none
    /// changed, for the save to make with the others.
    tovanel::SettingsWrites changes() const;

    /// "監視: ポート" and the like: the checks that are on.
    static QString summary(const tovanel::JobCheckSettings &settings);

private:
    void open();

    tovanel::JobCheckSettings m_loaded;
    tovanel::JobCheckSettings m_current;
    QPushButton *m_button;
};

} // namespace settings

#pragma once

// What the watcher waits for ([Watch]): one button on the settings dialog,
// in the free room right of "密かに行動する", that names the checks that are
// on and opens a small dialog for them. The dialog's keys are written only
// when the user changed one of them there.

#include "settings_file.h"
#include "job_check_settings.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace settings {

/// The dialog over the keys of [Watch]. OK takes what it shows.
class JobChecksDialog final : public QDialog {
    Q_OBJECT
public:
    explicit JobChecksDialog(const tovanel::JobCheckSettings &settings, QWidget *parent = nullptr);

    /// What the controls hold; meaningful once the dialog was accepted.
    const tovanel::JobCheckSettings &settings() const { return m_settings; }

    void accept() override;

private:
    tovanel::JobCheckSettings m_settings;
    QCheckBox *m_port;
    QCheckBox *m_program;
    QLineEdit *m_process;
    QLineEdit *m_network;
    QSpinBox *m_bytes;
    QSpinBox *m_hold;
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

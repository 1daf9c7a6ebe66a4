#pragma once

#include "program_shell.h"
#include "settings_file.h"
#include "settings_schema.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class TForm1;
}

namespace tovanel {
class SystemServices;
}

class QRadioButton;

namespace settings {

class TForm2;
class TAboutBox;
struct Forms;

/// The settings dialog, the program's main window. It holds the settings in
/// its controls while the user edits; the start routine fills it and, unless
/// the outcome marker Label20 reads "Cancel", reads it back and saves.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    TForm1(tovanel::SystemServices &services, Forms &forms);
    ~TForm1() override;

    void FormCreate(QObject *Sender);
    void Button1Click(QObject *Sender); ///< browse: the program file chooser
    void Button2Click(QObject *Sender); ///< save and quit
    void Button3Click(QObject *Sender); ///< cancel
    void Button4Click(QObject *Sender); ///< About box
    void Button5Click(QObject *Sender); ///< port check

    /// Puts the settings into the controls in the key table's order, each
    /// number brought into its field's range.
    void Fill(const tovanel::Settings &settings);

    /// Marks each control whose value, as filled, is not what the file holds
    /// (tovanel::editorRewrites of the file): a frame, and a tooltip and an
    /// accessible description that say what the file holds and what a save
    /// writes. A mark stays until the user changes that control.
    void MarkRewrites(const QList<tovanel::EditorRewrite> &rewrites);

    /// With `watched` false (the job's checks leave the port out), the port
    /// group and its device label look disabled and say why in a tooltip;
    /// nothing moves, and the port the file holds is saved as it is.
    void ShowPortWatched(bool watched);

    /// The control that shows `key`'s value (the key table's editorControl);
    /// null for a key the dialog does not show.
    QWidget *controlOf(const tovanel::SettingsKey &key) const;

    /// The controls read back in the key table's order; `loaded` gives what
    /// the dialog does not edit, and File's bytes when Edit1 was left as
    /// filled. nullopt when Edit1 holds a character CP932 cannot hold.
    std::optional<tovanel::Settings> ReadBack(const tovanel::Settings &loaded) const;

    /// True when the outcome marker asks for a save.
    bool saveRequested() const;

    /// The index of the selected port item, 0 to EditorPortCount - 1.
    int portItemIndex() const;

signals:
    /// The dialog has closed, by whatever means; the message loop ends.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    /// controlOf() as the control of the key's kind; throws
    /// std::logic_error where the key table names no such control.
    template <typename Control>
    Control *control(const tovanel::SettingsKey &key) const;
    void fillFile(const QByteArray &file);
    void fillPort(const QByteArray &comPort);
    /// File as a save writes it; nullopt for a character CP932 cannot hold.
    std::optional<QByteArray> readBackFile() const;
    QRadioButton *portItem(int index) const;
    bool fileTextStorable() const;

    QObject *m_portUnusedTip = nullptr; ///< the tooltip filter of an unwatched port
    std::unique_ptr<Ui::TForm1> m_ui;
    tovanel::SystemServices &m_services;
    Forms &m_forms;
    QByteArray m_loadedFile;   // File's bytes as read
    QString m_loadedFileText;  // and as Edit1 showed them
    // A device path loaded as ComPort, kept until the user picks a port item:
    // the items name only COM1 to COM4.
    QByteArray m_devicePath;

    void showDevicePath();
    void portItemPicked();
};

/// The three windows, created in the order settings dialog, chooser, About
/// box, and reached through these names.
struct Forms {
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TForm2> Form2;
    std::unique_ptr<TAboutBox> AboutBox;

    explicit Forms(tovanel::SystemServices &services, QByteArray mounts = {});
    ~Forms();
};

/// How an error that ends the program is shown: title and message.
using ErrorReport = std::function<void(const QString &title, const QString &message)>;

/// The start routine's last step: when the marker asks for it, reads the
/// dialog back and writes the 16 keys and then `more` (the [Watch] keys the
/// user changed), all in one replacement of the file. Returns the exit code:
/// 0, or 1 after a write error (reported through `report`; the file then
/// keeps all its old values).
int SaveIfRequested(const TForm1 &dialog, const tovanel::Settings &loaded,
                    const tovanel::SettingsFile &file, const ErrorReport &report = tovanel::ui::showApplicationError,
                    const tovanel::SettingsWrites &more = {});

} // namespace settings

#pragma once

#include <QByteArrayView>
#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ui {
class TForm2;
}

class QListWidgetItem;

namespace settings {

/// The mounted file systems that stand for drives: "/" and the mount points
/// under /media, /mnt and /run/media, from the text of /proc/self/mounts.
QStringList drivesFromMounts(QByteArrayView mounts);

/// `directory` and `name` joined by one "/".
QString joinPath(const QString &directory, const QString &name);

/// `path` as one word of a command line: as it stands when the command
/// line's split (tovanel::splitCommandLine) gives it back whole, else in
/// single quotes, each ' in it as '\''.
QString commandLineWord(const QString &path);

/// The program file chooser: a drive box, a directory list and a file list
/// of the programs in the directory. Edit1 holds the result. Shown modally;
/// OK gives 1, Cancel and the window's Close 2. Between showings it is only
/// hidden and keeps its directory, selection and text.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    /// Starts at the process's current directory. `mounts` is the text of
    /// /proc/self/mounts; empty means read it.
    explicit TForm2(QWidget *parent = nullptr, QByteArray mounts = {});
    ~TForm2() override;

    void FormCreate(QObject *Sender);
    void FileListBox1Change(QObject *Sender);

    /// The text of Edit1: what the chooser hands back on OK.
    QString fileName() const;

    /// The directory the file list shows.
    const QString &directory() const { return m_directory; }
    /// Opens `path` in the directory and file lists, as a double-click does.
    void setDirectory(const QString &path);

    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString driveOf(const QString &path) const;
    void fillDirectories();
    void fillFiles();
    void driveChosen(int index);
    void directoryActivated(QListWidgetItem *item);

    std::unique_ptr<Ui::TForm2> m_ui;
    QStringList m_drives;
    QHash<QString, QString> m_driveDirectories; // each drive's current directory
    QString m_directory;
    bool m_listsFilled = false;
};

} // namespace settings

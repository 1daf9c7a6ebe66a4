/*
 * Runs a modal chooser that turns a picked program into one command-line word in Edit1. Every
 * change of directory passes through setDirectory, which cleans the path, finds its drive with
 * driveOf, remembers the directory for that drive and refills both lists. Before the first showing
 * it only records the directory, and showEvent then fills the lists. Refilling the file list also
 * clears its selection and, through FileListBox1Change, the text of Edit1.
 */
#include "file_chooser.h"

#include "ui_file_chooser.h"

#include "centring.h"
#include "linux_services.h"
#include "one_line_edit.h"
#include "program_shell.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>
#include <unistd.h>

namespace settings {

namespace {

constexpr int DirectoryItemHeight = 16;
constexpr int FileItemHeight = 15;
// Holds a directory item's full path, since the shown text is only an indented name.
constexpr int PathRole = Qt::UserRole;

// Mount points in /proc/self/mounts escape blanks and backslashes as \ooo.
QString unescapeMountPoint(QByteArrayView field)
{
    // Works on bytes and decodes the name only at the end, so a multi-byte character is never
    // split. For "\040" the digits 040 are octal 32, a blank; i moves on by 3 here and by 1 in the
    // loop. A value such as \777 (511) fits no byte, so its backslash is kept as it stands.
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.sliced(i + 1, 3).toByteArray();
            bool ok = false;
            const int code = digits.toInt(&ok, 8);
            if (ok && code < 256) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

bool isUnder(const QString &path, const QString &root)
{
    // The added slash keeps "/media/usb2" from counting as under "/media/usb". The root "/" needs
    // its own test, because with a slash added it would become "//".
    return path == root || root == u"/" || path.startsWith(root + u'/');
}

} // namespace

QStringList drivesFromMounts(QByteArrayView mounts)
{
    QStringList drives{QStringLiteral("/")};
    for (const QByteArray &line : mounts.toByteArray().split('\n')) {
        // The mount point is the second field. The empty piece after the last newline has fewer
        // than two fields and is skipped.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2)
            continue;
        const QString point = unescapeMountPoint(fields[1]);
        for (const QLatin1StringView base : {QLatin1StringView("/media/"), QLatin1StringView("/mnt/"),
                                             QLatin1StringView("/run/media/")}) {
            if (point.startsWith(base) && point.size() > base.size() && !drives.contains(point))
                drives << point;
        }
    }
    // Sorting starts after the first entry, so "/" stays at index 0 whatever is mounted.
    std::sort(drives.begin() + 1, drives.end());
    return drives;
}

QString joinPath(const QString &directory, const QString &name)
{
    // The root already ends in a slash: "/" and "usr" give "/usr", not "//usr".
    return directory.endsWith(u'/') ? directory + name : directory + u'/' + name;
}

QString commandLineWord(const QString &path)
{
    // The path stays bare only if the split gives back exactly that one word; a split without a
    // result leads to quoting too. For example, /opt/it's here becomes '/opt/it'\''s here'. An
    // empty path stays empty rather than becoming a pair of quotes.
    const std::optional<QStringList> words = tovanel::splitCommandLine(path);
    if (path.isEmpty() || (words && *words == QStringList{path}))
        return path;
    QString quoted = path;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

TForm2::TForm2(QWidget *parent, QByteArray mounts)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TForm2>())
{
    // In the form font from the start: set once the controls exist, it goes
    // through each of them again (the About box's memo lays out its text anew).
    setFont(tovanel::ui::formFont());
    m_ui->setupUi(this);
    tovanel::ui::setupForm(this);
    m_ui->Edit1->setValidator(new OneLineValidator(m_ui->Edit1));

    // If the file cannot be opened, the text stays empty and "/" is the only drive.
    if (mounts.isEmpty()) {
        QFile file(QStringLiteral("/proc/self/mounts"));
        if (file.open(QIODevice::ReadOnly))
            mounts = file.readAll();
    }
    m_drives = drivesFromMounts(mounts);
    m_ui->DriveComboBox1->addItems(m_drives);

    // The activated signal comes only from the user's choice, so the setCurrentIndex calls here
    // and in setDirectory do not lead back into driveChosen.
    connect(m_ui->DriveComboBox1, &QComboBox::activated, this, &TForm2::driveChosen);
    connect(m_ui->DirectoryListBox1, &QListWidget::itemActivated, this, &TForm2::directoryActivated);
    connect(m_ui->FileListBox1, &QListWidget::itemSelectionChanged, this,
            [this] { tovanel::ui::runHandler(this, [this] { FileListBox1Change(this); }); });
    connect(m_ui->Button1, &QPushButton::clicked, this, [this] { done(1); });
    connect(m_ui->Button2, &QPushButton::clicked, this, [this] { done(2); });

    // Needs m_drives filled, as driveOf searches it. The member is set directly because the lists
    // are not filled yet.
    m_directory = QDir::cleanPath(QDir::currentPath());
    m_driveDirectories.insert(driveOf(m_directory), m_directory);
    m_ui->DriveComboBox1->setCurrentIndex(int(m_drives.indexOf(driveOf(m_directory))));

    FormCreate(this);
}

TForm2::~TForm2() = default;

void TForm2::FormCreate(QObject *)
{
    tovanel::ui::centreOnScreen(this);
}

void TForm2::FileListBox1Change(QObject *)
{
    const QList<QListWidgetItem *> selected = m_ui->FileListBox1->selectedItems();
    // The whole text replaced by the path, quoted where the watcher's split
    // of the command line would not give it back as one word.
    m_ui->Edit1->setText(selected.isEmpty() ? QString()
                                            : commandLineWord(joinPath(m_directory, selected.first()->text())));
}

QString TForm2::fileName() const
{
    return m_ui->Edit1->text();
}

QString TForm2::driveOf(const QString &path) const
{
    // The longest matching mount point wins: with "/" and "/media/usb" as drives, "/media/usb/bin"
    // belongs to "/media/usb". The result is always an entry of m_drives, so looking up its index
    // there succeeds.
    QString best = QStringLiteral("/");
    for (const QString &drive : m_drives) {
        if (isUnder(path, drive) && drive.size() > best.size())
            best = drive;
    }
    return best;
}

void TForm2::setDirectory(const QString &path)
{
    // Cleaning first lets two spellings of one directory compare equal, so reopening the current
    // one keeps the lists, the selection and Edit1 as they are.
    const QString directory = QDir::cleanPath(path);
    if (directory == m_directory)
        return;
    m_directory = directory;
    const QString drive = driveOf(directory);
    m_driveDirectories.insert(drive, directory);
    m_ui->DriveComboBox1->setCurrentIndex(int(m_drives.indexOf(drive)));
    if (m_listsFilled) {
        fillDirectories();
        fillFiles();
    }
}

void TForm2::driveChosen(int index)
{
    // An index out of range gives an empty string and changes nothing. A drive not visited before
    // opens at its own root.
    const QString drive = m_drives.value(index);
    if (drive.isEmpty())
        return;
    setDirectory(m_driveDirectories.value(drive, drive));
}

void TForm2::directoryActivated(QListWidgetItem *item)
{
    // toString makes a copy of the path, which matters because refilling the list deletes this
    // item.
    setDirectory(item->data(PathRole).toString());
}

void TForm2::fillDirectories()
{
    QListWidget *list = m_ui->DirectoryListBox1;
    list->clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);

    auto add = [&](const QString &text, const QString &path, int level, const QIcon &icon) {
        // Passing the list as parent appends the item and makes the list its owner, so clear()
        // deletes it.
        auto *item = new QListWidgetItem(icon, QString(level * 2, u' ') + text, list);
        item->setData(PathRole, path);
        item->setSizeHint(QSize(0, DirectoryItemHeight));
        return item;
    };

    // The path from the drive's root down to the directory, then its subdirectories.
    const QString drive = driveOf(m_directory);
    add(drive, drive, 0, open);
    int level = 0;
    QString path = drive;
    // Cuts off the drive and the slash after it: "/media/usb/a/b" on "/media/usb" leaves "a/b",
    // shown at levels 1 and 2. At the drive's root nothing is left and the loop does not run.
    const QString rest = m_directory.mid(drive == u"/" ? 1 : drive.size() + 1);
    for (const QString &part : rest.split(u'/', Qt::SkipEmptyParts)) {
        path = joinPath(path, part);
        add(part, path, ++level, open);
    }
    // Must come before the children are added, while the last row is still the open directory
    // itself.
    list->setCurrentRow(list->count() - 1);
    const QStringList children =
        QDir(m_directory).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &child : children)
        add(child, joinPath(m_directory, child), level + 1, closed);
}

void TForm2::fillFiles()
{
    QListWidget *list = m_ui->FileListBox1;
    {
        // Keeps clear() and setCurrentRow() from notifying, so the handler runs once, after the
        // refill.
        const QSignalBlocker blocker(list);
        list->clear();
        const QFileInfoList entries =
            QDir(m_directory).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &entry : entries) {
            // Programs are the regular files the user may run; Linux has no ".exe".
            if (!entry.isFile() || ::access(QFile::encodeName(entry.filePath()).constData(), X_OK) != 0)
                continue;
            auto *item = new QListWidgetItem(entry.fileName(), list);
            item->setSizeHint(QSize(0, FileItemHeight));
        }
        list->setCurrentRow(-1);
    }
    // A new filling selects nothing, and the change notification empties Edit1.
    tovanel::ui::runHandler(this, [this] { FileListBox1Change(this); });
}

void TForm2::reject()
{
    // QDialog turns the window's Close into reject(), whose own result would be 0; this makes it
    // the same as Cancel.
    done(2);
}

void TForm2::showEvent(QShowEvent *event)
{
    // The lists fill themselves when first shown, which keeps the icon theme
    // and the directory reads out of the program's start-up.
    if (!event->spontaneous() && !m_listsFilled) {
        // From here on setDirectory refills the lists itself; later showings leave them untouched.
        m_listsFilled = true;
        fillDirectories();
        fillFiles();
    }
    QDialog::showEvent(event);
}

// QDialog answers Escape with reject(), so it gets the key only when takeEscape returns false.
void TForm2::keyPressEvent(QKeyEvent *event)
{
    if (!tovanel::ui::takeEscape(event))
        QDialog::keyPressEvent(event);
}

} // namespace settings

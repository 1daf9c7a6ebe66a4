// The program file chooser on the offscreen platform, over a real directory
// tree in a temporary directory.

#include "file_chooser.h"
#include "linux_services.h"
#include "tovconf_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compares rows without the blanks around them, so a test that uses this cannot notice a change in
// a row's indentation. An empty list gives an empty result.
QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text().trimmed();
    return out;
}

// Gives false when the file cannot be opened or its mode cannot be set, so that init() stops at
// the file concerned.
bool makeFile(const QString &path, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n");
    file.close();
    // The umask takes bits away from the mode of a newly created file but not from a chmod, so
    // setting the mode afterwards gives exactly 0755 or 0700 on any machine.
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A double-click as a user makes it: press, release, then the double-click.
void doubleClick(QListWidget *list, QListWidgetItem *item)
{
    // visualItemRect() answers in the viewport's coordinates, which is why both clicks go to the
    // viewport and not to the list widget around it.
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

// Runs the chooser modally; `act` works in it once shown and closes it.
int runModal(settings::TForm2 &chooser, const std::function<void()> &act)
{
    // Has to be set up before exec(), which returns only when the chooser is closed; an `act` that
    // leaves the chooser open would keep the test waiting there.
    tovconftest::whenShown(&chooser, act);
    return chooser.exec();
}

} // namespace

class TestFileChooser : public QObject {
    Q_OBJECT

private slots:
    // QTest runs init() and cleanup() around each test function and each of its data rows, so
    // every case starts from a newly built tree.
    void init();
    void cleanup();
    // QTest pairs a slot ending in _data with the slot of the same name without the ending and
    // runs the latter once for each row of the table.
    void drivesFromMounts_data();
    void drivesFromMounts();
    void joinPath_data();
    void joinPath();
    void commandLineWord_data();
    void commandLineWord();
    void listsProgramsOfTheCurrentDirectory();
    void selectionAndDirectoryChangeFillEdit1();
    void stateIsKeptBetweenShowings();
    void eachDriveKeepsItsDirectory();

private:
    // One directory for the whole run, removed with the test object; the tree below it is made and
    // removed for each test.
    QTemporaryDir m_dir;
    // Where the process stood before init() moved it into the tree; cleanup() goes back there.
    QString m_previousDirectory;
    QString m_root; // the tree's top, clean
};

void TestFileChooser::init()
{
    QVERIFY(m_dir.isValid());
    // The tests compare this string letter for letter with chooser.directory(), so symbolic links
    // on the way to the temporary directory are resolved first.
    m_root = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/tree");
    // mkpath() also makes the missing parents, so this call creates the tree's top and must come
    // before the files are written into it.
    QDir().mkpath(m_root + QStringLiteral("/sub dir"));
    QDir().mkpath(m_root + QStringLiteral("/.hidden-dir"));
    QVERIFY(makeFile(m_root + QStringLiteral("/prog"), 0755));
    // The capital R shows the sort order: the file list is expected to put Run.sh after prog,
    // where a plain byte order would put it first.
    QVERIFY(makeFile(m_root + QStringLiteral("/Run.sh"), 0700));
    QVERIFY(makeFile(m_root + QStringLiteral("/notes.txt"), 0644));
    QVERIFY(makeFile(m_root + QStringLiteral("/.hidden-prog"), 0755));
    QVERIFY(makeFile(m_root + QStringLiteral("/sub dir/tool"), 0755));
    QVERIFY(QFile::link(m_root + QStringLiteral("/prog"), m_root + QStringLiteral("/link-to-prog")));
    // Making a link does not need its target to exist. This one must be missing from the file
    // list, whereas the link to prog must be in it.
    QVERIFY(QFile::link(m_root + QStringLiteral("/missing"), m_root + QStringLiteral("/dangling")));
    // Has execute permission but is no regular file, so permission bits alone must not bring it
    // into the list. mkfifo() fails on an existing name, so the tree of the previous test has to
    // be gone by now.
    QCOMPARE(::mkfifo(QFile::encodeName(m_root + QStringLiteral("/fifo")).constData(), 0777), 0);
    m_previousDirectory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_root));
}

void TestFileChooser::cleanup()
{
    // Leaves the tree before it is deleted; otherwise the process would stand in a directory that
    // no longer exists.
    QDir::setCurrent(m_previousDirectory);
    QDir(m_root).removeRecursively();
}

void TestFileChooser::drivesFromMounts_data()
{
    QTest::addColumn<QByteArray>("mounts");
    QTest::addColumn<QStringList>("drives");

    QTest::newRow("root only") << QByteArray("/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n")
                               << QStringList{"/"};
    // The mount table writes a blank as \040, octal for 32, and the drive list must show the blank
    // itself. /mnt/data is mounted twice but listed once, /home and /run are left out, and the
    // order is by name after "/", not that of the table.
    QTest::newRow("removable and mounted")
        << QByteArray("/dev/sda1 / ext4 rw 0 0\n"
                      "/dev/sdb1 /media/user/USB\\040STICK vfat rw 0 0\n"
                      "/dev/sdc1 /run/media/user/disk ext4 rw 0 0\n"
                      "/dev/sda2 /mnt/data ext4 rw 0 0\n"
                      "/dev/sda3 /home ext4 rw 0 0\n"
                      "tmpfs /run tmpfs rw 0 0\n"
                      "/dev/sdd1 /mnt/data ext4 rw 0 0\n")
        << QStringList{"/", "/media/user/USB STICK", "/mnt/data", "/run/media/user/disk"};
    // No line here mounts "/", yet it is still expected as a drive. The slash at the end of
    // /media/ does not turn that base into a drive either.
    QTest::newRow("the bases themselves are no drives") << QByteArray("a /mnt x\nb /media/ x\n")
                                                         << QStringList{"/"};
}

void TestFileChooser::drivesFromMounts()
{
    QFETCH(QByteArray, mounts);
    QFETCH(QStringList, drives);
    QCOMPARE(settings::drivesFromMounts(mounts), drives);
}

void TestFileChooser::joinPath_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("path");
    // Plain joining with a slash would give //prog here, and a doubled slash in the trailing slash
    // row below.
    QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/prog");
    QTest::newRow("directory") << QStringLiteral("/usr/bin") << QStringLiteral("/usr/bin/prog");
    QTest::newRow("trailing slash") << QStringLiteral("/media/usb/") << QStringLiteral("/media/usb/prog");
}

void TestFileChooser::joinPath()
{
    QFETCH(QString, directory);
    QFETCH(QString, path);
    QCOMPARE(settings::joinPath(directory, QStringLiteral("prog")), path);
}

void TestFileChooser::commandLineWord_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("word"); // empty: the path as it stands

    // The split expands nothing, so these stay bare.
    QTest::newRow("plain") << QStringLiteral("/usr/bin/minicom") << QString();
    QTest::newRow("dollar, tilde, star") << QStringLiteral("/opt/$HOME/~x/*.run") << QString();
    QTest::newRow("Japanese") << QStringLiteral("/opt/通信/ダイヤル") << QString();
    // An empty path stays empty and does not become a pair of quotes, which would count as an
    // empty word on the command line.
    QTest::newRow("nothing chosen") << QString() << QString();
    // The rest would be cut or changed: in single quotes, each ' as '\''.
    QTest::newRow("blank") << QStringLiteral("/opt/my dialer/dial") << QStringLiteral("'/opt/my dialer/dial'");
    QTest::newRow("tab") << QStringLiteral("/opt/a\tb") << QStringLiteral("'/opt/a\tb'");
    QTest::newRow("single quote") << QStringLiteral("/opt/it's/dial") << QStringLiteral("'/opt/it'\\''s/dial'");
    // The path itself is '/x' with its quotes. Outer quote, then '\'' for the first one, /x, '\''
    // for the last one, outer quote: ''\''/x'\'''. The empty pair at the start adds nothing to the
    // word.
    QTest::newRow("quotes at the ends") << QStringLiteral("'/x'") << QStringLiteral("''\\''/x'\\'''");
    QTest::newRow("double quote") << QStringLiteral("/opt/a\"b") << QStringLiteral("'/opt/a\"b'");
    QTest::newRow("backslash") << QStringLiteral("/opt/a\\b") << QStringLiteral("'/opt/a\\b'");
    // Nothing is an escape inside single quotes, so the quote after the backslash still closes the
    // word.
    QTest::newRow("trailing backslash") << QStringLiteral("/opt/a\\") << QStringLiteral("'/opt/a\\'");
}

void TestFileChooser::commandLineWord()
{
    QFETCH(QString, path);
    QFETCH(QString, word);
    const QString got = settings::commandLineWord(path);
    // An empty `word` stands for "returned unchanged", so a row cannot use it to expect an empty
    // result from a path that is not empty.
    QCOMPARE(got, word.isEmpty() ? path : word);
    // What the watcher's split makes of it: exactly the path, as one word.
    const auto words = tovanel::splitCommandLine(got + QStringLiteral(" -x"));
    // The split's result may hold no words at all, so it is checked before it is dereferenced
    // below.
    QVERIFY(words);
    // With nothing chosen, the blank before -x must not produce an empty first word.
    const QStringList expected = path.isEmpty() ? QStringList{QStringLiteral("-x")} : QStringList{path, QStringLiteral("-x")};
    QCOMPARE(*words, expected);
}

void TestFileChooser::listsProgramsOfTheCurrentDirectory()
{
    // The mount table is passed in as text, so the drives offered do not depend on what this
    // machine has mounted.
    settings::TForm2 chooser(nullptr, "/dev/sda1 / ext4 rw 0 0\n");
    QCOMPARE(chooser.windowTitle(), QStringLiteral("ファイルの選択"));
    QCOMPARE(chooser.size(), QSize(362, 347));
    auto *edit = chooser.findChild<QLineEdit *>(QStringLiteral("Edit1"));
    auto *files = chooser.findChild<QListWidget *>(QStringLiteral("FileListBox1"));
    auto *dirs = chooser.findChild<QListWidget *>(QStringLiteral("DirectoryListBox1"));
    // This text lasts only until the first showing: filling the file list then empties Edit1, as
    // checked inside the modal part.
    QCOMPARE(edit->text(), QStringLiteral("*.exe"));
    QCOMPARE(chooser.directory(), m_root);

    const int result = runModal(chooser, [&] {
        // Regular files the user may run, not hidden, through a link too.
        QCOMPARE(texts(files), (QStringList{"link-to-prog", "prog", "Run.sh"}));
        QCOMPARE(edit->text(), QString());
        QVERIFY(files->selectedItems().isEmpty());
        // The path from the root, then the subdirectories; hidden ones left out.
        QStringList expected{"/"};
        // For a top of /tmp/a/tree, mid(1) drops the first slash and the split gives tmp, a, tree;
        // with "/" before and "sub dir" after, that makes five rows.
        expected << m_root.mid(1).split(u'/') << QStringLiteral("sub dir");
        QCOMPARE(texts(dirs), expected);
        QCOMPARE(dirs->currentItem()->text().trimmed(), QStringLiteral("tree"));
        // Neither Enter nor Esc closes the chooser.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            // A QDialog by default closes on Esc and lets Enter click an auto-default button, so
            // the keys are tried on a button as well as in the text field.
            QTest::keyClick(chooser.findChild<QPushButton *>(QStringLiteral("Button2")), key);
            QTest::keyClick(edit, key);
        }
        QVERIFY(chooser.isVisible());
        QTest::mouseClick(chooser.findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
    });
    QCOMPARE(result, 1);
}

void TestFileChooser::selectionAndDirectoryChangeFillEdit1()
{
    settings::TForm2 chooser(nullptr, "/dev/sda1 / ext4 rw 0 0\n");
    auto *edit = chooser.findChild<QLineEdit *>(QStringLiteral("Edit1"));
    auto *files = chooser.findChild<QListWidget *>(QStringLiteral("FileListBox1"));
    auto *dirs = chooser.findChild<QListWidget *>(QStringLiteral("DirectoryListBox1"));

    runModal(chooser, [&] {
        // Row 1 is prog, after link-to-prog; the Down key below then moves on to Run.sh, which
        // shows that the keyboard fills Edit1 just as the mouse does.
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(1)).center());
        QCOMPARE(edit->text(), m_root + QStringLiteral("/prog"));
        files->setFocus();
        QTest::keyClick(files, Qt::Key_Down);
        QCOMPARE(edit->text(), m_root + QStringLiteral("/Run.sh"));
        // A double-click selects like a click and keeps the chooser open.
        doubleClick(files, files->item(0));
        QCOMPARE(edit->text(), m_root + QStringLiteral("/link-to-prog"));
        QVERIFY(chooser.isVisible());

        // Opening a directory fills the file list anew and empties Edit1.
        QListWidgetItem *sub = dirs->findItems(QStringLiteral("sub dir"), Qt::MatchEndsWith).value(0);
        // value(0) gives a null pointer when no row matches. The search is by the end of the text
        // because rows may begin with blanks.
        QVERIFY(sub);
        doubleClick(dirs, sub);
        QCOMPARE(chooser.directory(), m_root + QStringLiteral("/sub dir"));
        QCOMPARE(texts(files), QStringList{"tool"});
        QCOMPARE(edit->text(), QString());
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(0)).center());
        // A path with a blank, quoted so that it stays one word.
        QCOMPARE(edit->text(), u'\'' + m_root + QStringLiteral("/sub dir/tool'"));

        // Up again through the path entry, then to the root: one "/" only.
        QListWidgetItem *up = dirs->findItems(QStringLiteral("tree"), Qt::MatchEndsWith).value(0);
        doubleClick(dirs, up);
        QCOMPARE(chooser.directory(), m_root);
        QCOMPARE(edit->text(), QString());
        doubleClick(dirs, dirs->item(0));
        QCOMPARE(chooser.directory(), QStringLiteral("/"));
        // Whether the machine's root directory holds a program is unknown, so the check for a
        // single slash runs only when one is listed.
        if (files->count() > 0) {
            QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(0)).center());
            QCOMPARE(edit->text(), u'/' + files->item(0)->text());
        }
        chooser.close();
    });
    // Closing the window gives the same result as Button2, so callers need not tell the two apart.
    QCOMPARE(chooser.result(), 2);
}

// Shows one chooser object twice. The first filling of the list, which empties Edit1, must not
// happen again on the second showing.
void TestFileChooser::stateIsKeptBetweenShowings()
{
    settings::TForm2 chooser(nullptr, "/dev/sda1 / ext4 rw 0 0\n");
    auto *edit = chooser.findChild<QLineEdit *>(QStringLiteral("Edit1"));
    auto *files = chooser.findChild<QListWidget *>(QStringLiteral("FileListBox1"));
    auto *cancel = chooser.findChild<QPushButton *>(QStringLiteral("Button2"));

    int result = runModal(chooser, [&] {
        chooser.setDirectory(m_root + QStringLiteral("/sub dir"));
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(0)).center());
        // The typing goes on after the quoted path that the click has put in, so the field then
        // holds a program with an argument.
        QTest::keyClicks(edit, " --fast");
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    QCOMPARE(result, 2);

    result = runModal(chooser, [&] {
        QCOMPARE(chooser.directory(), m_root + QStringLiteral("/sub dir"));
        QCOMPARE(files->selectedItems().value(0)->text(), QStringLiteral("tool"));
        QCOMPARE(edit->text(), u'\'' + m_root + QStringLiteral("/sub dir/tool' --fast"));
        QTest::mouseClick(chooser.findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
    });
    QCOMPARE(result, 1);
    // fileName() is the text of Edit1 with its quotes and arguments, a piece of command line and
    // not a bare path.
    QCOMPARE(chooser.fileName(), u'\'' + m_root + QStringLiteral("/sub dir/tool' --fast"));
}

void TestFileChooser::eachDriveKeepsItsDirectory()
{
    // A drive whose mount point is the tree's subdirectory.
    const QByteArray mounts = "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /mnt/tovanel-test-absent vfat rw 0 0\n";
    settings::TForm2 chooser(nullptr, mounts);
    auto *drives = chooser.findChild<QComboBox *>(QStringLiteral("DriveComboBox1"));
    auto *files = chooser.findChild<QListWidget *>(QStringLiteral("FileListBox1"));
    auto *edit = chooser.findChild<QLineEdit *>(QStringLiteral("Edit1"));
    // The second mount point does not exist on disk; it is offered because the drives come from
    // the table's text alone.
    QCOMPARE(drives->count(), 2);
    QCOMPARE(drives->currentText(), QStringLiteral("/"));

    runModal(chooser, [&] {
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(0)).center());
        // Edit1 must hold something here, or finding it empty after the change of drive would
        // prove nothing.
        QVERIFY(!edit->text().isEmpty());
        // QComboBox::activated is what a user's choice sends.
        drives->setCurrentIndex(1);
        // setCurrentIndex() moves the box without sending this signal, so the test sends it by
        // hand after the index is in place.
        emit drives->activated(1);
        QCOMPARE(chooser.directory(), QStringLiteral("/mnt/tovanel-test-absent"));
        QCOMPARE(files->count(), 0);
        QCOMPARE(edit->text(), QString());
        drives->setCurrentIndex(0);
        emit drives->activated(0);
        // Going back to "/" returns to the tree, the directory last open on that drive, and not to
        // the top of the drive.
        QCOMPARE(chooser.directory(), m_root);
        QCOMPARE(texts(files).size(), 3);
        chooser.close();
    });
}

// The class with Q_OBJECT is declared in a .cpp file, so moc's output is included below it;
// without it the class would lack its meta-object code and not link.
QTEST_MAIN(TestFileChooser)
#include "tst_file_chooser.moc"

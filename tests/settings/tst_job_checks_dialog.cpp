// The [Watch] button and dialog of the settings editor over real files: a
// save that leaves the section byte for byte when the user did not change
// it, one that writes only the key changed in the dialog, and the button's
// place among the designed controls.

#include "fake_services.h"
#include "settings_dialog.h"
#include "tovconf_fixture.h"
#include "job_checks_dialog.h"
#include "settings_load.h"

#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

using tovconftest::TempSettings;

namespace {

// Each odd spelling here would show if the section were written anew: blanks around an equals
// sign, a lower-case key, a comment line, a hexadecimal number, a blank line before the next
// section.
const QByteArray HandWritten = "[Options]\r\nFile=/usr/bin/rsync -a /home /backup\r\nStartHour=4\r\n"
                               "[Watch]\r\n; the backup\r\nport = 0\r\nProgram=1\r\nProcess= rsync ,borg\r\n"
                               "NetworkHold=0x10\r\n\r\n[Week]\r\nSunday=0\r\n";

// Cuts a section out as raw bytes, from its header up to the line break before the next header, so
// that two files can be compared without any parsing. A file without the section gives an empty
// array.
QByteArray section(const QByteArray &file, const QByteArray &name)
{
    const qsizetype start = file.indexOf("[" + name + "]");
    if (start < 0)
        return {};
    // The blank line before [Week] makes the match begin at its own CRLF, so the cut still ends
    // with "NetworkHold=0x10\r\n". The replacements in the tests rely on that final line break.
    // For the last section there is no match, and a length of -1 takes the rest of the file.
    const qsizetype end = file.indexOf("\r\n[", start + 1);
    return file.mid(start, end < 0 ? -1 : end - start);
}

/// The editor as its start routine runs it, with the [Watch] button.
struct Editor {
    // The members are initialised in the order of their declaration, not of this list: services
    // first, because forms refers to it, then file before the two loads that read it.
    explicit Editor(const TempSettings &temp)
        : file(temp.path()), loaded(tovanel::LoadSettings(tovanel::Reader::SettingsEditor, file)),
          forms(services), jobChecks(forms.Form1.get(), tovanel::LoadJobCheckSettings(file))
    {
        forms.Form1->Fill(loaded);
        forms.Form1->show();
    }

    QPushButton *button(const char *name) const
    {
        return forms.Form1->findChild<QPushButton *>(QLatin1StringView(name));
    }

    // Presses the save button and then does what the start routine does after the dialog has
    // closed. Only the second step writes the file, and the returned number is its exit code.
    int save()
    {
        QTest::mouseClick(button("Button2"), Qt::LeftButton);
        // QFAIL returns from this lambda only, so the save goes on and returns its code while the
        // test is already marked as failed.
        const auto fail = [](const QString &title, const QString &message) {
            QFAIL(qPrintable(title + QStringLiteral(": ") + message));
        };
        return settings::SaveIfRequested(*forms.Form1, loaded, file, fail, jobChecks.changes());
    }

    // Keep this order: services must outlive forms, and jobChecks, which holds a pointer to Form1,
    // must be destroyed before it.
    testsupport::FakeSystemServices services;
    tovanel::SettingsFile file;
    tovanel::Settings loaded;
    settings::Forms forms;
    settings::JobChecksButton jobChecks;
};

} // namespace

class TestJobChecksDialog : public QObject {
    Q_OBJECT

private slots:
    void keepsTheSectionWhenUnchanged();
    void writesOnlyWhatTheDialogChanged();
    void cancelInTheDialogChangesNothing();
    void keepsBytesThatAreNoCp932();
    void buttonTakesNoDesignedControlsPlace();
    void anUnwatchedPortLooksUnused();
};

// The tooltip proves that the section was read, so the unchanged bytes after the save do not come
// from a section that was overlooked.
void TestJobChecksDialog::keepsTheSectionWhenUnchanged()
{
    TempSettings temp;
    temp.write(HandWritten);
    Editor editor(temp);
    // The port is off and NetworkHold names no network of its own, so only the program and process
    // checks are listed.
    QCOMPARE(editor.button("WatchButton")->toolTip(), QStringLiteral("監視: プログラム, プロセス"));
    QCOMPARE(editor.save(), 0);
    QCOMPARE(section(temp.read(), "Watch"), section(HandWritten, "Watch"));

    // And a file without the section gets none.
    TempSettings bare;
    bare.write("[Options]\r\nStartHour=4\r\n");
    Editor plain(bare);
    // Without the section the port check alone is on, and the save must not write this default
    // down.
    QCOMPARE(plain.button("WatchButton")->toolTip(), QStringLiteral("監視: ポート"));
    QCOMPARE(plain.save(), 0);
    QVERIFY(!bare.read().contains("[Watch]"));
}

void TestJobChecksDialog::writesOnlyWhatTheDialogChanged()
{
    TempSettings temp;
    temp.write(HandWritten);
    Editor editor(temp);
    // This has to be armed before the click below, because the click returns only when the modal
    // dialog has closed.
    tovconftest::whenModalShown([](QWidget *dialog) {
        auto *network = dialog->findChild<QLineEdit *>(QStringLiteral("WatchNetwork"));
        auto *program = dialog->findChild<QCheckBox *>(QStringLiteral("WatchProgram"));
        QVERIFY(network && program);
        QVERIFY(program->isChecked());
        // The blank after the equals sign is dropped on reading, the one before the comma is kept.
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("WatchProcess"))->text(), QStringLiteral("rsync ,borg"));
        tovconftest::typeText(network, QStringLiteral("eth0"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("WatchOk")), Qt::LeftButton);
    });
    QTest::mouseClick(editor.button("WatchButton"), Qt::LeftButton);
    QCOMPARE(editor.button("WatchButton")->toolTip(), QStringLiteral("監視: プログラム, プロセス, eth0"));
    QCOMPARE(editor.save(), 0);
    QByteArray expected = section(HandWritten, "Watch");
    // The new key goes directly below the section's last line, above the blank line, and the other
    // lines keep their spelling.
    expected.replace("NetworkHold=0x10\r\n", "NetworkHold=0x10\r\nNetwork=eth0\r\n");
    QCOMPARE(section(temp.read(), "Watch"), expected);
}

void TestJobChecksDialog::cancelInTheDialogChangesNothing()
{
    TempSettings temp;
    temp.write(HandWritten);
    Editor editor(temp);
    tovconftest::whenModalShown([](QWidget *dialog) {
        // A box is really changed first; without that, a Cancel that kept the changes would pass
        // unnoticed.
        dialog->findChild<QCheckBox *>(QStringLiteral("WatchPort"))->setChecked(true);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("WatchCancel")), Qt::LeftButton);
    });
    QTest::mouseClick(editor.button("WatchButton"), Qt::LeftButton);
    QCOMPARE(editor.save(), 0);
    QCOMPARE(section(temp.read(), "Watch"), section(HandWritten, "Watch"));
}

// A text of the file that is not CP932, left as the dialog showed it: OK
// takes the other change, and the save keeps those bytes.
void TestJobChecksDialog::keepsBytesThatAreNoCp932()
{
    TempSettings temp;
    QByteArray ini = HandWritten;
    // The comma ends the hexadecimal escape, so exactly one byte, 0xFF, follows "rsync".
    ini.replace("Process= rsync ,borg", "Process=rsync\xFF,borg");
    temp.write(ini);
    Editor editor(temp);
    bool warned = false;
    tovconftest::whenModalShown([&warned](QWidget *dialog) {
        dialog->findChild<QCheckBox *>(QStringLiteral("WatchPort"))->setChecked(true);
        // A warning would hold OK's click in a loop of its own: note it, close it.
        QTimer closer;
        // While no warning is open the active modal widget is the dialog itself; the cast then
        // gives null and the dialog stays open.
        QObject::connect(&closer, &QTimer::timeout, [&warned] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                warned = true;
                box->close();
            }
        });
        closer.start(10);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("WatchOk")), Qt::LeftButton);
    });
    QTest::mouseClick(editor.button("WatchButton"), Qt::LeftButton);
    QVERIFY(!warned);
    QCOMPARE(editor.save(), 0);
    QByteArray expected = section(ini, "Watch");
    // The changed line keeps the key's lower-case name but loses the blanks around the equals
    // sign, while the 0xFF byte in the Process line stays.
    expected.replace("port = 0\r\n", "port=1\r\n");
    QCOMPARE(section(temp.read(), "Watch"), expected);
}

void TestJobChecksDialog::buttonTakesNoDesignedControlsPlace()
{
    TempSettings temp;
    Editor editor(temp);
    const QPushButton *added = editor.button("WatchButton");
    QVERIFY(added->isVisible());
    QVERIFY(editor.forms.Form1->rect().contains(added->geometry()));
    // Only direct children are compared, since their geometry is in the same coordinates as the
    // button's; a nested control's would be relative to its own parent.
    for (const QWidget *control : editor.forms.Form1->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (control != added && control->isVisible())
            QVERIFY2(!control->geometry().intersects(added->geometry()), qPrintable(control->objectName()));
    }
}

// The job's checks leave the port out: its group and device label look
// disabled and say why, in their designed places; watched again, they are as
// before, the device path's tooltip back; the port the file holds is saved
// as it was.
void TestJobChecksDialog::anUnwatchedPortLooksUnused()
{
    TempSettings temp;
    QByteArray ini = HandWritten;
    // The fixture already has "port = 0", so adding a device path gives a port that is set but not
    // watched.
    ini.replace("StartHour=4\r\n", "StartHour=4\r\nComPort=/dev/ttyUSB0\r\n");
    temp.write(ini);
    Editor editor(temp);
    QVERIFY(QTest::qWaitForWindowExposed(editor.forms.Form1.get()));
    auto *group = editor.forms.Form1->findChild<QWidget *>(QStringLiteral("RadioGroup1"));
    auto *label = editor.forms.Form1->findChild<QWidget *>(QStringLiteral("Label13"));
    QVERIFY(group && label);
    const QString devicePath = group->toolTip();
    QVERIFY2(devicePath.contains(QStringLiteral("/dev/ttyUSB0")), qPrintable(devicePath));
    // Sends the tooltip event by hand, so no pointer movement or hover delay is needed, and
    // returns the text shown, or an empty string when no tooltip appears.
    const auto shownTip = [](QWidget *control) {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), control->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(control, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };

    QCOMPARE(group->geometry(), QRect(144, 184, 289, 57));
    QVERIFY(!group->isEnabled());
    QVERIFY(!label->isEnabled());
    const QString unused = QStringLiteral("ポートは監視しません（ジョブの監視で切っています）。");
    // The reason comes first and the device path stays readable on the line below it.
    QCOMPARE(shownTip(group), unused + u'\n' + devicePath);
    QCOMPARE(shownTip(label), unused + u'\n' + devicePath);

    tovconftest::whenModalShown([](QWidget *dialog) {
        dialog->findChild<QCheckBox *>(QStringLiteral("WatchPort"))->setChecked(true);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("WatchOk")), Qt::LeftButton);
    });
    QTest::mouseClick(editor.button("WatchButton"), Qt::LeftButton);
    QVERIFY(group->isEnabled());
    QVERIFY(label->isEnabled());
    QCOMPARE(shownTip(group), devicePath);
    // The same rectangle as before the change: enabling the group again must not move it either.
    QCOMPARE(group->geometry(), QRect(144, 184, 289, 57));
    QCOMPARE(editor.save(), 0);
    // Watching the port again is not a choice of a port item, so the path is not replaced by a COM
    // name.
    QVERIFY(temp.read().contains("ComPort=/dev/ttyUSB0\r\n"));

    // The port alone, from a file without the section: nothing greyed.
    TempSettings bare;
    bare.write("[Options]\r\nComPort=COM2\r\n");
    Editor plain(bare);
    QVERIFY(plain.forms.Form1->findChild<QWidget *>(QStringLiteral("RadioGroup1"))->isEnabled());
}

QTEST_MAIN(TestJobChecksDialog)
#include "tst_job_checks_dialog.moc"

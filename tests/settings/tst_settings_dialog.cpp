// The settings dialog driven through its real controls on the offscreen
// platform, with real settings files in a temporary directory.

#include "about_box.h"
#include "cp932.h"
#include "fake_services.h"
#include "file_chooser.h"
#include "linux_services.h"
#include "pty_port.h"
#include "settings_dialog.h"
#include "settings_file.h"
#include "settings_load.h"
#include "spin_edit.h"
#include "value_mark.h"
#include "tovconf_fixture.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTestEventList>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

using tovconftest::TempSettings;
using tovanel::SettingsFile;
using tovanel::Settings;

namespace {

// The file a save of the editor's defaults creates from nothing.
const QByteArray DefaultsFile = "[Options]\r\n"
                                "File=\r\n"
                                "StartHour=4\r\n"
                                "StartMinute=0\r\n"
                                "EndHour=7\r\n"
                                "EndMinute=0\r\n"
                                "IdleMinutes=30\r\n"
                                "QuitTime=10\r\n"
                                "ComPort=COM1\r\n"
                                "Visible=1\r\n"
                                "[Week]\r\n"
                                "Monday=1\r\n"
                                "Tuesday=1\r\n"
                                "Wednesday=1\r\n"
                                "Thursday=1\r\n"
                                "Friday=1\r\n"
                                "Saturday=1\r\n"
                                "Sunday=1\r\n";

// The settings editor as its start routine sets it up: load, create the
// three windows, fill the dialog, show it.
struct Editor {
    // The services are only borrowed and must outlive the editor; the tests declare them first for
    // that reason. The initialisers run in member order, so dialog is taken from forms once that
    // exists.
    explicit Editor(const TempSettings &temp, tovanel::SystemServices &services)
        : file(temp.path())
        , loaded(tovanel::LoadSettings(tovanel::Reader::SettingsEditor, file))
        , forms(services)
        , dialog(forms.Form1.get())
    {
        dialog->Fill(loaded);
        // The marks are worked out from the file itself, since the loaded settings no longer tell
        // how a value was written.
        dialog->MarkRewrites(tovanel::editorRewrites(file.path()));
        dialog->show();
        // Tests that send keys or move the focus wait for the window to become active, which this
        // call asks for.
        dialog->activateWindow();
    }

    // Finds a control by object name and type. A missing name or a wrong type aborts the whole
    // run, so callers use the result without a null check.
    template <typename T>
    T *get(const char *name) const
    {
        T *child = dialog->findChild<T *>(QLatin1StringView(name));
        if (!child)
            qFatal("no control %s", name);
        return child;
    }

    /// The start routine after the loop; a report fails the test unless expected.
    int finish(settings::ErrorReport report = {})
    {
        // An empty report stands for "no error expected". QFAIL leaves only the lambda, so the
        // save routine still returns its code to the caller.
        if (!report)
            report = [](const QString &title, const QString &message) {
                QFAIL(qPrintable(QStringLiteral("unexpected error box: %1: %2").arg(title, message)));
            };
        // Must follow the closing of the dialog: the dialog itself writes nothing, and this call
        // decides from its state whether to save. The result is the program's exit code.
        return settings::SaveIfRequested(*dialog, loaded, file, report);
    }

    // The order matters: loaded is read from file, and dialog points into forms, which owns the
    // window.
    SettingsFile file;
    Settings loaded;
    settings::Forms forms;
    settings::TForm1 *dialog;
};

// Services whose probe notes what Label13 showed at the moment of the probe.
class ProbeWatcher final : public tovanel::SystemServices {
public:
    // Set by the test after the editor exists, since the label belongs to the editor. It must be
    // set before a probe that does not throw, because calling an empty std::function throws.
    std::function<QString()> label13;
    QStringList seenBeforeProbe;
    QStringList log;
    bool free = true;
    bool failUnknown = false; // the probe raises something that is no std::exception

    tovanel::PortProbe ProbeCommPort(const QByteArray &) override
    {
        // Throws before label13 is called, so a test of the failure needs no label function.
        if (failUnknown)
            throw 42;
        seenBeforeProbe << label13();
        tovanel::PortProbe probe;
        probe.state = free ? tovanel::PortProbe::State::Free : tovanel::PortProbe::State::InUse;
        return probe;
    }
    // The port check does not need these four answers, so they return default values.
    tovanel::SessionEndResult ExitWindowsSession() override { return {}; }
    tovanel::SessionEndResult RestartComputer() override { return {}; }
    tovanel::LaunchResult LaunchProgram(const QByteArray &) override { return {}; }
    bool FileExists(const QByteArray &) override { return false; }
    void Log(const QString &line) override { log << line; }
};

// Opens the file anew, so the value comes from disk and not from the editor's own objects. The
// marker text tells a missing key from one with an empty value.
QByteArray readKey(const TempSettings &temp, const char *section, const char *key)
{
    return SettingsFile(temp.path()).ReadText(section, key, "<missing>");
}

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data supplies the rows for
// the test of the same name.
class TestSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    void windowAsDesigned();
    void defaultsWithoutAFile();
    void loadedValuesComeIntoRange_data();
    void loadedValuesComeIntoRange();
    void marksValuesNotShownAsTheFileHoldsThem_data();
    void marksValuesNotShownAsTheFileHoldsThem();
    void markStaysUntilTheUserChangesTheField();
    void typedValues_data();
    void typedValues();
    void cancelLeavesTheFileAsItWas();
    void saveChangesOnlyItsKeys();
    void commandLineBytes_data();
    void commandLineBytes();
    void characterCp932CannotHoldIsRefused();
    void lineBreaksEndTheLine_data();
    void lineBreaksEndTheLine();
    void devicePathPort_data();
    void devicePathPort();
    void enterAndEscapeDoNotClose();
    void portCheckShowsThePortBeforeTheProbe();
    void portCheckOnAPseudoTerminal();
    void handlerErrorShowsOneBoxAndGoesOn();
    void browse_data();
    void browse();
    void aboutBoxChangesNothing();
    void writeFailureEndsWithExitCode1();
};

// Checks the window without a settings file: its fixed size, its labels, the tab order, the
// keyboard behaviour of the port group, and that no button answers to Return by default.
void TestSettingsDialog::windowAsDesigned()
{
    TempSettings temp;
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    QWidget *dialog = editor.dialog;

    QCOMPARE(dialog->windowTitle(), QStringLiteral("設定 - Tovanel"));
    QCOMPARE(dialog->size(), QSize(520, 445));
    // Equal minimum and maximum sizes mean the user cannot resize the window, which the fixed
    // positions of the controls depend on.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    QVERIFY(!dialog->windowIcon().isNull());
    QCOMPARE(editor.get<QSpinBox>("SpinEdit5")->geometry(), QRect(192, 152, 49, 24));
    // A hidden label that holds how the dialog was left: "OK" from the start, "Cancel" after
    // Button3.
    QVERIFY(!editor.get<QLabel>("Label20")->isVisible());
    QCOMPARE(editor.get<QLabel>("Label20")->text(), QStringLiteral("OK"));
    QCOMPARE(editor.get<QLabel>("Label13")->text(), QString());
    QCOMPARE(editor.get<QLabel>("Label14")->text(), QString());

    // Tab order as designed (the port items follow one another after SpinEdit5).
    const QStringList expected{
        "Edit1", "Button1", "SpinEdit1", "SpinEdit2", "SpinEdit3", "SpinEdit4", "SpinEdit5", "RadioGroup1Item0",
        "Button5", "CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6", "CheckBox7",
        "Button2", "Button4", "SpinEdit6", "Button3", "CheckBox8"};
    QStringList order;
    QWidget *first = editor.get<QWidget>("Edit1");
    QWidget *w = first;
    int steps = 0;
    do {
        // The focus chain is a ring that also holds labels and Qt's inner widgets, so only the
        // names looked for are noted, each at its first place. The step limit ends the walk if the
        // ring never comes back to Edit1.
        if (expected.contains(w->objectName()) && !order.contains(w->objectName()))
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first && ++steps < 200);
    QCOMPARE(order, expected);

    // Tab from SpinEdit5 stops once in the port group, at the selected item.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // An item other than the first, so a Tab that simply goes to the group's first button would
    // fail the check.
    editor.get<QRadioButton>("RadioGroup1Item2")->setChecked(true);
    editor.get<QWidget>("SpinEdit5")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), editor.get<QWidget>("RadioGroup1Item2"));
    // An arrow key moves both the focus and the selection inside the group, whereas Tab leaves it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), editor.get<QWidget>("RadioGroup1Item3"));
    QVERIFY(editor.get<QRadioButton>("RadioGroup1Item3")->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), editor.get<QWidget>("Button5"));
    // Going backwards also enters the group at the selected item, not at its last or first one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), editor.get<QWidget>("RadioGroup1Item3"));

    // An automatic default button would let Return press it from another field, and so save or
    // cancel by accident.
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        QVERIFY2(!button->autoDefault() && !button->isDefault(), qPrintable(button->objectName()));
}

// Opens the editor with no file at all, saves without a change and compares the whole file created
// with DefaultsFile.
void TestSettingsDialog::defaultsWithoutAFile()
{
    TempSettings temp;
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);

    QCOMPARE(editor.get<QLineEdit>("Edit1")->text(), QString());
    const QList<int> shown{editor.get<settings::SpinEdit>("SpinEdit1")->value(),
                           editor.get<settings::SpinEdit>("SpinEdit2")->value(),
                           editor.get<settings::SpinEdit>("SpinEdit3")->value(),
                           editor.get<settings::SpinEdit>("SpinEdit4")->value(),
                           editor.get<settings::SpinEdit>("SpinEdit5")->value(),
                           editor.get<settings::SpinEdit>("SpinEdit6")->value()};
    // In the order of the fields: start 4:00, end 7:00, IdleMinutes 30, QuitTime 10.
    QCOMPARE(shown, (QList<int>{4, 0, 7, 0, 30, 10}));
    QVERIFY(editor.get<QRadioButton>("RadioGroup1Item0")->isChecked());
    // The item's caption is "Com1", but the name written to the file is "COM1".
    QCOMPARE(editor.get<QRadioButton>("RadioGroup1Item0")->text(), QStringLiteral("Com1"));
    for (int i = 1; i <= 8; ++i)
        QVERIFY(editor.get<QCheckBox>(qPrintable(QStringLiteral("CheckBox%1").arg(i)))->isChecked());
    QCOMPARE(editor.get<QCheckBox>("CheckBox8")->text(), QStringLiteral("密かに行動する"));

    // Counts the signal, so a click that closes the window twice would fail too.
    QSignalSpy closed(editor.dialog, &settings::TForm1::closed);
    QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(closed.size(), 1);
    QVERIFY(!editor.dialog->isVisible());
    QVERIFY(!temp.exists()); // nothing is written while the dialog is open
    QCOMPARE(editor.finish(), 0);
    QCOMPARE(temp.read(), DefaultsFile);
}

// Each row gives lines for [Options], the numbers expected in SpinEdit1 to SpinEdit6, the selected
// port item counted from 0, and the port a save writes.
void TestSettingsDialog::loadedValuesComeIntoRange_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<int>("portItem");
    QTest::addColumn<QByteArray>("savedPort");

    // Each value moves to the nearer bound: -1 to 0, 60 to 59, 24 to 23, -5 to 0, 20 to 30 and 40
    // to 30.
    QTest::newRow("below and above the ranges")
        << QByteArray("StartHour=-1\r\nStartMinute=60\r\nEndHour=24\r\nEndMinute=-5\r\nIdleMinutes=20\r\n"
                      "QuitTime=40\r\n")
        << QList<int>{0, 59, 23, 0, 30, 30} << 0 << QByteArray("COM1");
    // The wrap comes before the range: 65636 - 65536 = 100 and 65541 - 65536 = 5, both allowed.
    // Clamping first would give 180 and 30.
    QTest::newRow("16-bit wrap then range") << QByteArray("IdleMinutes=65636\r\nQuitTime=65541\r\n")
                                            << QList<int>{4, 0, 7, 0, 100, 5} << 0 << QByteArray("COM1");
    // The step of 10 applies to the arrow keys only, so 35 is neither rounded to 30 nor to 40.
    QTest::newRow("in range, off the increment") << QByteArray("IdleMinutes=35\r\nComPort=COM3\r\n")
                                                 << QList<int>{4, 0, 7, 0, 35, 10} << 2 << QByteArray("COM3");
    QTest::newRow("COM2") << QByteArray("ComPort=COM2\r\n") << QList<int>{4, 0, 7, 0, 30, 10} << 1
                          << QByteArray("COM2");
    QTest::newRow("COM4") << QByteArray("ComPort=COM4\r\n") << QList<int>{4, 0, 7, 0, 30, 10} << 3
                          << QByteArray("COM4");
    // The comparison is exact in case; "com3" falls back to the first item and a save replaces it
    // with COM1.
    QTest::newRow("lower-case com3") << QByteArray("ComPort=com3\r\n") << QList<int>{4, 0, 7, 0, 30, 10} << 0
                                     << QByteArray("COM1");
    QTest::newRow("COM5") << QByteArray("ComPort=COM5\r\n") << QList<int>{4, 0, 7, 0, 30, 10} << 0
                          << QByteArray("COM1");
    QTest::newRow("empty port") << QByteArray("ComPort=\r\n") << QList<int>{4, 0, 7, 0, 30, 10} << 0
                                << QByteArray("COM1");
    // Only the editor's own spelling of COM2 to COM4 selects their items;
    // names the watcher takes as the same port (other case) do not.
    for (const char *port : {"Com2", "cOM4", "COM02", "COM0", "COM23", "COM3:", "COM"})
        QTest::addRow("port %s", port) << "ComPort=" + QByteArray(port) + "\r\n" << QList<int>{4, 0, 7, 0, 30, 10}
                                       << 0 << QByteArray("COM1");
    QTest::newRow("COM1") << QByteArray("ComPort=COM1\r\n") << QList<int>{4, 0, 7, 0, 30, 10} << 0
                          << QByteArray("COM1");
    // "10h" and an empty value are no numbers and give the defaults 4 and 7, while 0x0C is read as
    // hexadecimal 12.
    QTest::newRow("not numbers") << QByteArray("StartHour=10h\r\nEndHour=\r\nQuitTime=0x0C\r\n")
                                 << QList<int>{4, 0, 7, 0, 30, 12} << 0 << QByteArray("COM1");
}

// Checks the row twice: what the fields show after loading, and that a save without any change
// writes just those numbers back.
void TestSettingsDialog::loadedValuesComeIntoRange()
{
    QFETCH(QByteArray, options);
    QFETCH(QList<int>, shown);
    QFETCH(int, portItem);
    QFETCH(QByteArray, savedPort);

    TempSettings temp;
    temp.write("[Options]\r\n" + options);
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);

    // In the same order as the key names below, so that both lists can be compared with the one
    // expected list.
    const char *fields[] = {"SpinEdit1", "SpinEdit2", "SpinEdit3", "SpinEdit4", "SpinEdit5", "SpinEdit6"};
    QList<int> actual;
    for (const char *field : fields)
        actual << editor.get<settings::SpinEdit>(field)->value();
    QCOMPARE(actual, shown);
    QVERIFY(editor.get<QRadioButton>(qPrintable(QStringLiteral("RadioGroup1Item%1").arg(portItem)))->isChecked());

    editor.dialog->close(); // the window's Close saves as the save button does
    QCOMPARE(editor.finish(), 0);
    const char *keys[] = {"StartHour", "StartMinute", "EndHour", "EndMinute", "IdleMinutes", "QuitTime"};
    QList<int> saved;
    for (const char *key : keys)
        saved << readKey(temp, "Options", key).toInt();
    // What was shown is what is saved, so an out-of-range value in the file is replaced even if
    // the user touches nothing.
    QCOMPARE(saved, shown);
    QCOMPARE(readKey(temp, "Options", "ComPort"), savedPort);
}

// Each row is one file with the control that should be marked and the exact text of its mark. Rows
// with an empty control name are cases that must stay unmarked.
void TestSettingsDialog::marksValuesNotShownAsTheFileHoldsThem_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("control"); // the one control marked; empty: none
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("saved"); // what a save writes for the key
    QTest::addColumn<QString>("text");     // the mark's text; empty: none

    // The third line: what the save means for the watcher's night.
    const auto mark = [](const char *entry, const char *why, const char *written, const char *effect) {
        // One call of arg() with all four texts fills the places in a single pass, so a percent
        // sign inside a text is not taken for a place.
        return QStringLiteral("Tovanel.Ini の値: %1（%2）\n保存すると %3 を書き込みます。\n%4")
            .arg(QString::fromUtf8(entry), QString::fromUtf8(why), QString::fromUtf8(written), QString::fromUtf8(effect));
    };
    // 6 is below the field's minimum of 30, so a save would move the start of watching from 6 to
    // 30 seconds after the program's start.
    QTest::newRow("IdleMinutes below the range")
        << QByteArray("[Options]\r\nIdleMinutes=6\r\n") << "SpinEdit5" << QByteArray("IdleMinutes") << QByteArray("30")
        << mark("IdleMinutes=6", "この欄の範囲 30～180 の外です", "IdleMinutes=30",
               "今は起動から 6 秒後から監視します。保存後は 30 秒後からです。");
    // The end hour is not in the file, so the text uses the default 7:00 for it.
    QTest::newRow("StartHour above the range")
        << QByteArray("[Options]\r\nStartHour=25\r\n") << "SpinEdit1" << QByteArray("StartHour") << QByteArray("23")
        << mark("StartHour=25", "この欄の範囲 0～23 の外です", "StartHour=23",
               "今の時間帯は 25:00～7:00 です。保存後は 23:00～7:00 になります。");
    // For a text that is no number the watcher and the editor fall back differently: the watcher
    // waits 20 seconds, the editor shows and saves 30.
    QTest::newRow("IdleMinutes not a number")
        << QByteArray("[Options]\r\nIdleMinutes=abc\r\n") << "SpinEdit5" << QByteArray("IdleMinutes")
        << QByteArray("30") << mark("IdleMinutes=abc", "数値ではありません", "IdleMinutes=30",
               "今は起動から 20 秒後から監視します。保存後は 30 秒後からです。");
    // A negative wait means watching at once, so the last line has a wording of its own instead of
    // "-3 seconds".
    QTest::newRow("IdleMinutes below 0")
        << QByteArray("[Options]\r\nIdleMinutes=-3\r\n") << "SpinEdit5" << QByteArray("IdleMinutes")
        << QByteArray("30")
        << mark("IdleMinutes=-3", "この欄の範囲 30～180 の外です", "IdleMinutes=30",
                "今は起動直後から監視します。保存後は起動から 30 秒後から監視します。");
    // A negative QuitTime means that the power is not switched off at all. Saving the minimum of 5
    // would turn that on, which the mark has to tell the user.
    QTest::newRow("QuitTime below 0")
        << QByteArray("[Options]\r\nQuitTime=-5\r\n") << "SpinEdit6" << QByteArray("QuitTime") << QByteArray("5")
        << mark("QuitTime=-5", "この欄の範囲 5～30 の外です", "QuitTime=5",
               "今は電源を切りません。保存後は空きが 5 秒続くと電源を切ります。");
    // 65541 wraps to 5 for the watcher as well, and 5 is what a save writes. The entry is still
    // marked since its number is outside the field's range, but the effect line says that nothing
    // changes.
    QTest::newRow("QuitTime past 16 bits")
        << QByteArray("[Options]\r\nQuitTime=65541\r\n") << "SpinEdit6" << QByteArray("QuitTime") << QByteArray("5")
        << mark("QuitTime=65541", "この欄の範囲 5～30 の外です", "QuitTime=5",
               "監視プログラムの動きは変わりません。");
    // The watcher accepts this spelling and the editor does not, so a save would change the port
    // watched. The mark sits on the whole group, not on one item.
    QTest::newRow("port the editor does not offer")
        << QByteArray("[Options]\r\nComPort=com3\r\n") << "RadioGroup1" << QByteArray("ComPort") << QByteArray("COM1")
        << mark("ComPort=com3", "Com1～Com4 のどれでもありません", "ComPort=COM1",
               "今は com3 を監視します。保存後は COM1 を監視します。");
    // The flag already counts as set, so writing 1 changes the text in the file but not the
    // watcher's behaviour.
    QTest::newRow("flag not a number")
        << QByteArray("[Week]\r\nMonday=no\r\n") << "CheckBox1" << QByteArray("Monday") << QByteArray("1")
        << mark("Monday=no", "数値ではありません", "Monday=1",
               "監視プログラムの動きは変わりません。");
    // The same value written otherwise, a value on a bound, a missing key:
    // a save changes no value, so nothing is marked.
    QTest::newRow("hexadecimal in range")
        << QByteArray("[Options]\r\nStartHour=0x0A\r\n") << QString() << QByteArray("StartHour") << QByteArray("10")
        << QString();
    // Both numbers are allowed: 5 is the lower bound itself, and 35 lies between two steps.
    QTest::newRow("on the bound") << QByteArray("[Options]\r\nQuitTime=5\r\nIdleMinutes=35\r\n") << QString()
                                  << QByteArray("QuitTime") << QByteArray("5") << QString();
    // The path is kept as it is by a save, so it is no value that gets lost, although no port item
    // stands for it.
    QTest::newRow("device path kept") << QByteArray("[Options]\r\nComPort=/dev/ttyUSB0\r\n") << QString()
                                      << QByteArray("ComPort") << QByteArray("/dev/ttyUSB0") << QString();
    // A save does write 1 here, but both numbers mean "on", so there is nothing to warn about.
    QTest::newRow("flag 2") << QByteArray("[Week]\r\nMonday=2\r\n") << QString() << QByteArray("Monday")
                            << QByteArray("1") << QString();
    // A key that is not there has no value to lose; the default is simply added.
    QTest::newRow("missing key") << QByteArray("[Options]\r\nFile=x\r\n") << QString() << QByteArray("IdleMinutes")
                                 << QByteArray("30") << QString();
}

// Compares the mark with the row, then saves and checks that the file gets the value the mark
// announced.
void TestSettingsDialog::marksValuesNotShownAsTheFileHoldsThem()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, control);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, saved);
    QFETCH(QString, text);

    TempSettings temp;
    temp.write(ini);
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    // The window must be on screen, as the test asks for visible marks and for the widget under a
    // point, and grabs the painted control.
    QVERIFY(QTest::qWaitForWindowExposed(editor.dialog));

    // The one control marked, where it was designed and as large; the mark
    // covers it exactly and lets clicks through.
    QStringList marked;
    // A mark is a child of the control it covers, so the parent's name tells which control it
    // belongs to.
    for (settings::ValueMark *mark : editor.dialog->findChildren<settings::ValueMark *>())
        marked << mark->parentWidget()->objectName();
    QCOMPARE(marked, control.isEmpty() ? QStringList() : QStringList{control});
    // A second editor without a file has no marks and serves as the model for the geometry of each
    // control.
    TempSettings unmarked;
    Editor plain(unmarked, services);
    // Every designed control (named as designed, not Qt's own parts).
    const QRegularExpression designed(QStringLiteral("^(Label|Edit|Button|SpinEdit|CheckBox|RadioGroup)\\d"));
    // The pattern is tied to the beginning of the name only, so "RadioGroup1Item0" matches as well
    // as "RadioGroup1", while the inner widgets that Qt names itself do not.
    for (QWidget *widget : editor.dialog->findChildren<QWidget *>()) {
        if (!designed.match(widget->objectName()).hasMatch())
            continue;
        QWidget *twin = plain.dialog->findChild<QWidget *>(widget->objectName());
        QVERIFY(twin);
        QCOMPARE(widget->geometry(), twin->geometry());
    }
    if (!control.isEmpty()) {
        QWidget *field = editor.get<QWidget>(qPrintable(control));
        settings::ValueMark *mark = settings::ValueMark::of(field);
        QVERIFY(mark && mark->isVisible());
        // The mark's geometry is relative to the control, so covering it exactly means being equal
        // to the control's rect().
        QCOMPARE(mark->geometry(), field->rect());
        QCOMPARE(mark->text(), text);
        QCOMPARE(field->accessibleDescription(), text);
        // The tooltip is rich text, so the expected text is escaped first and its line breaks
        // turned into tags afterwards; the other way round the tags would be escaped too.
        QVERIFY2(field->toolTip().contains(text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"))),
                 qPrintable(field->toolTip()));
        const QPoint centre = field->rect().center();
        // childAt() passes over widgets that are transparent to the mouse, so it finds the field
        // or a part of it only if the mark lets clicks through.
        QWidget *hit = editor.dialog->childAt(field->mapTo(editor.dialog, centre));
        QVERIFY(hit == field || field->isAncestorOf(hit));
        // Painted: the mark's colour on the control's edge.
        const QImage image = field->grab().toImage();
        // The mask drops the alpha byte of the pixel, as the mark's colour is compared as plain
        // red, green and blue.
        QCOMPARE(image.pixelColor(QPoint(0, field->height() / 2)).rgb() & 0xFFFFFF, settings::ValueMark::Colour);
    }

    // What the mark says a save writes is what the save writes.
    QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(editor.finish(), 0);
    // Monday is the one key in these rows that belongs to [Week].
    const char *section = key == "Monday" ? "Week" : "Options";
    QCOMPARE(readKey(temp, section, key.constData()), saved);
}

// Starts with six marked controls, changes four of them in different ways and leaves two alone.
// Only the marks of the four may go, and the save must write the user's values for them.
void TestSettingsDialog::markStaysUntilTheUserChangesTheField()
{
    TempSettings temp;
    // Each of the six entries is one the editor cannot show as it stands. The port's text contains
    // tags to check that the tooltip escapes it.
    temp.write("[Options]\r\nStartHour=25\r\nIdleMinutes=6\r\nQuitTime=-5\r\nComPort=<b>com3</b>\r\n"
               "[Week]\r\nMonday=no\r\nTuesday=no\r\n");
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    QVERIFY(QTest::qWaitForWindowActive(editor.dialog));
    // Gives null for a control without a mark; the helper is called anew each time because marks
    // are deleted during the test.
    const auto markOf = [&](const char *name) { return settings::ValueMark::of(editor.get<QWidget>(name)); };
    for (const char *name : {"SpinEdit1", "SpinEdit5", "SpinEdit6", "RadioGroup1", "CheckBox1", "CheckBox2"})
        QVERIFY2(markOf(name), name);
    // The file's text is never taken for markup.
    QVERIFY(editor.get<QWidget>("RadioGroup1")->toolTip().contains(QStringLiteral("&lt;b&gt;com3&lt;/b&gt;")));

    // Focus alone, or a click on another field, changes nothing.
    auto *idle = editor.get<settings::SpinEdit>("SpinEdit5");
    idle->setFocus();
    editor.get<QWidget>("SpinEdit6")->setFocus();
    // Lets pending events run, so a mark wrongly removed by the focus change would be gone by the
    // next check.
    QTest::qWait(0);
    QVERIFY(markOf("SpinEdit5"));
    // A step, typing, a click on a check box and on a port item: the user's
    // own value, and the mark goes with its tooltip and description.
    idle->setFocus();
    QTest::keyClick(idle, Qt::Key_Up);
    // 6 was raised to 30 on loading, and one step of 10 makes 40.
    QCOMPARE(idle->value(), 40);
    auto *quit = editor.get<settings::SpinEdit>("SpinEdit6");
    quit->setFocus();
    // Selecting the text first makes the typed 7 replace the 5 shown; otherwise the digit would be
    // added to it.
    quit->selectAll();
    QTest::keyClicks(quit, "7");
    QTest::mouseClick(editor.get<QCheckBox>("CheckBox1"), Qt::LeftButton);
    QTest::mouseClick(editor.get<QRadioButton>("RadioGroup1Item1"), Qt::LeftButton);
    QTest::qWait(0); // the marks are deleted later
    for (const char *name : {"SpinEdit5", "SpinEdit6", "CheckBox1", "RadioGroup1"}) {
        QVERIFY2(!markOf(name), name);
        // The explanation must go with the mark, or the tooltip would still announce a replacement
        // that no longer happens.
        QCOMPARE(editor.get<QWidget>(name)->toolTip(), QString());
        QCOMPARE(editor.get<QWidget>(name)->accessibleDescription(), QString());
    }
    QVERIFY(markOf("SpinEdit1"));
    QVERIFY(markOf("CheckBox2"));

    QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(editor.finish(), 0);
    // This field was not touched, so its announced correction from 25 to 23 takes place.
    QCOMPARE(readKey(temp, "Options", "StartHour"), QByteArray("23"));
    QCOMPARE(readKey(temp, "Options", "IdleMinutes"), QByteArray("40"));
    QCOMPARE(readKey(temp, "Options", "QuitTime"), QByteArray("7"));
    QCOMPARE(readKey(temp, "Options", "ComPort"), QByteArray("COM2"));
    // "no" was shown as checked, so the user's click cleared the box; Tuesday had the same text
    // and, without a click, becomes 1.
    QCOMPARE(readKey(temp, "Week", "Monday"), QByteArray("0"));
    QCOMPARE(readKey(temp, "Week", "Tuesday"), QByteArray("1"));
}

// Rows of key events for one spin field, the way of closing, and the number that must then be in
// the file. No file exists beforehand, so each field starts from its default.
void TestSettingsDialog::typedValues_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QTestEventList>("typing");
    QTest::addColumn<bool>("byButton"); // save button, else the window's Close with the focus in the field
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("saved");

    // Selects the old text so that the typing replaces it. An empty text needs a Backspace,
    // because typing no characters would leave the old number there.
    auto typed = [](const QString &text) {
        QTestEventList events;
        events.addKeyClick(Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            events.addKeyClick(Qt::Key_Backspace);
        else
            events.addKeyClicks(text);
        return events;
    };
    auto keys = [](Qt::Key key, int times) {
        QTestEventList events;
        for (int i = 0; i < times; ++i)
            events.addKeyClick(key);
        return events;
    };

    QTest::newRow("35, off the increment") << QByteArray("SpinEdit5") << typed("35") << true
                                           << QByteArray("IdleMinutes") << 35;
    // An empty field counts as its minimum, 30, not as the default or the last number.
    QTest::newRow("emptied, then save") << QByteArray("SpinEdit5") << typed("") << true
                                        << QByteArray("IdleMinutes") << 30;
    // For QuitTime the minimum 5 differs from the default 10, so this row also shows that the
    // default is not restored.
    QTest::newRow("emptied, then Close") << QByteArray("SpinEdit6") << typed("") << false
                                         << QByteArray("QuitTime") << 5;
    QTest::newRow("above the maximum, then save") << QByteArray("SpinEdit5") << typed("200") << true
                                                  << QByteArray("IdleMinutes") << 180;
    // The window's Close while the field still holds 200 must not save a
    // value the field forbids.
    QTest::newRow("above the maximum, then Close") << QByteArray("SpinEdit5") << typed("200") << false
                                                   << QByteArray("IdleMinutes") << 180;
    // Here 2 may be the start of 20, so the field lets it stand while typing and brings it to 5
    // only when the window closes.
    QTest::newRow("below the minimum, then Close") << QByteArray("SpinEdit6") << typed("2") << false
                                                   << QByteArray("QuitTime") << 5;
    // The minus sign is accepted as typed, and the number is raised to 0 afterwards.
    QTest::newRow("negative") << QByteArray("SpinEdit2") << typed("-5") << true << QByteArray("StartMinute") << 0;
    QTest::newRow("sign and leading zero") << QByteArray("SpinEdit4") << typed("+07") << true
                                           << QByteArray("EndMinute") << 7;
    // Only the letter is dropped; the digits around it join to 12.
    QTest::newRow("letters are refused") << QByteArray("SpinEdit1") << typed("1x2") << true
                                         << QByteArray("StartHour") << 12;
    // From the default 30, two steps of 10 give 50.
    QTest::newRow("Up steps by the increment") << QByteArray("SpinEdit5") << keys(Qt::Key_Up, 2) << true
                                               << QByteArray("IdleMinutes") << 50;
    // From 4 upwards, 30 steps of 1 would reach 34, so the field must stop at 23 and not wrap
    // round to 0.
    QTest::newRow("Up stops at the maximum") << QByteArray("SpinEdit1") << keys(Qt::Key_Up, 30) << false
                                             << QByteArray("StartHour") << 23;
    QTest::newRow("Down stops at the minimum") << QByteArray("SpinEdit6") << keys(Qt::Key_Down, 10) << true
                                               << QByteArray("QuitTime") << 5;
    // Up and Down step from the number the field holds, even one still being
    // typed (an emptied field holds its minimum), then bring it into range.
    auto typedThen = [&](const QString &text, Qt::Key key) {
        // Starts from the same replacement of the old text and adds one key, so the step is made
        // while the text is not yet fixed up.
        QTestEventList events = typed(text);
        events.addKeyClick(key);
        return events;
    };
    // The empty field counts as 30 and one step adds 10. Stepping from the default would also give
    // 40, as both are 30 here.
    QTest::newRow("emptied, then Up") << QByteArray("SpinEdit5") << typedThen("", Qt::Key_Up) << true
                                      << QByteArray("IdleMinutes") << 40;
    // "+07" is read as 7, and the step of 1 gives 8.
    QTest::newRow("sign and leading zero, then Up") << QByteArray("SpinEdit4") << typedThen("+07", Qt::Key_Up)
                                                    << true << QByteArray("EndMinute") << 8;
    // The step is taken from 99, not from the maximum, so the result is still above 30 and is
    // brought down to it.
    QTest::newRow("above the maximum, then Down") << QByteArray("SpinEdit6") << typedThen("99", Qt::Key_Down)
                                                  << true << QByteArray("QuitTime") << 30;
    // One step from -5 gives -4, which is still below the range and becomes 0. Correcting first
    // and stepping afterwards would give 1.
    QTest::newRow("below the minimum, then Up") << QByteArray("SpinEdit2") << typedThen("-5", Qt::Key_Up) << true
                                                << QByteArray("StartMinute") << 0;
}

// Types into the field with real key events, closes the window in one of two ways and reads the
// saved number from the file.
void TestSettingsDialog::typedValues()
{
    QFETCH(QByteArray, field);
    QFETCH(QTestEventList, typing);
    QFETCH(bool, byButton);
    QFETCH(QByteArray, key);
    QFETCH(int, saved);

    TempSettings temp;
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    QVERIFY(QTest::qWaitForWindowActive(editor.dialog));

    auto *spin = editor.get<settings::SpinEdit>(field.constData());
    spin->setFocus();
    // Key events should reach the field while it has the focus, as they would for a user, so the
    // test waits for it.
    QTRY_VERIFY(spin->hasFocus());
    typing.simulate(spin);

    // The two ways differ in what the field goes through: the click goes to another control first,
    // while close() comes with the focus still in the field and its text perhaps unfinished.
    if (byButton)
        QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);
    else
        editor.dialog->close();
    QVERIFY(!editor.dialog->isVisible());
    QCOMPARE(editor.finish(), 0);
    QCOMPARE(readKey(temp, "Options", key.constData()), QByteArray::number(saved));
}

// Changes a field, cancels and runs the save step all the same: the file must stay identical byte
// for byte, and none may be created where there was none.
void TestSettingsDialog::cancelLeavesTheFileAsItWas()
{
    // Hand-edited: LF endings, odd spacing, a quoted value, no final newline.
    const QByteArray original = "[options]\nStartHour = 0x05\n;note=1\nFile=\"a b\"\n[Week]\nMonday=0";
    TempSettings temp;
    temp.write(original);
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    // Reading copes with the lower-case section name, the blanks around the equals sign and the
    // hexadecimal number.
    QCOMPARE(editor.get<settings::SpinEdit>("SpinEdit1")->value(), 5);
    QVERIFY(!editor.get<QCheckBox>("CheckBox1")->isChecked());

    // A change that would be visible in the file if Cancel were ignored.
    editor.get<settings::SpinEdit>("SpinEdit1")->setValue(9);
    QTest::mouseClick(editor.get<QPushButton>("Button3"), Qt::LeftButton);
    QVERIFY(!editor.dialog->isVisible());
    QCOMPARE(editor.get<QLabel>("Label20")->text(), QStringLiteral("Cancel"));
    // The start routine calls this after a Cancel as well; the routine itself must see that no
    // save was asked for, and it still ends with code 0.
    QCOMPARE(editor.finish(), 0);
    QCOMPARE(temp.read(), original);

    // And without a file, Cancel creates none.
    TempSettings none;
    Editor other(none, services);
    QTest::mouseClick(other.get<QPushButton>("Button3"), Qt::LeftButton);
    QCOMPARE(other.finish(), 0);
    QVERIFY(!none.exists());
}

// Compares the whole file after changing one number, so a reordered section, a lost blank line or
// a dropped foreign key such as Extra would show.
void TestSettingsDialog::saveChangesOnlyItsKeys()
{
    // Every key already holds what the dialog writes, beside sections the
    // dialog must leave alone: a save changes only the edited key's line.
    const QByteArray original = "[HiddenFunction]\r\nIosFile=C:\\REBOOT.FLG\r\n\r\n"
                                "[Ports]\r\nCOM2=/dev/ttyUSB0\r\n\r\n"
                                "[Options]\r\nFile=prog --dial 1\r\nStartHour=4\r\nStartMinute=0\r\n"
                                "EndHour=7\r\nEndMinute=0\r\nIdleMinutes=30\r\nQuitTime=10\r\nComPort=COM2\r\n"
                                "Visible=0\r\nExtra=kept\r\n\r\n"
                                "[Week]\r\nMonday=1\r\nTuesday=1\r\nWednesday=1\r\nThursday=1\r\nFriday=1\r\n"
                                "Saturday=0\r\nSunday=0\r\n";
    TempSettings temp;
    temp.write(original);
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    // Set from the program rather than by keys; typing is covered by typedValues.
    editor.get<settings::SpinEdit>("SpinEdit1")->setValue(5);
    QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(editor.finish(), 0);

    QByteArray expected = original;
    // The only difference allowed: one digit in one line, at its old place.
    expected.replace("StartHour=4", "StartHour=5");
    QCOMPARE(temp.read(), expected);
}

// Rows for the command line, which the file holds as CP932 bytes while the dialog works with
// Unicode text. Both an untouched value and a typed one are covered.
void TestSettingsDialog::commandLineBytes_data()
{
    QTest::addColumn<QByteArray>("fileValue");
    // Null and empty differ here: null leaves the field untouched.
    QTest::addColumn<QString>("typed"); // replaces Edit1's text when not null
    QTest::addColumn<QByteArray>("saved");

    // The second byte of the first katakana character is 0x5C, the same as a backslash, so
    // handling these bytes one at a time would mistake it for a path separator.
    const QByteArray sjisPath = "C:\\\x83\x5c\x83\x74\x83\x67\\\x92\xca\x90\x4d.exe"; // C:\ソフト\通信.exe
    QTest::newRow("CP932 kept as read") << sjisPath << QString() << sjisPath;
    // 0x85 0x40 is no CP932 character; unchanged, it goes back byte for byte.
    QTest::newRow("invalid bytes kept as read") << QByteArray("run \x85\x40 \xff") << QString()
                                                << QByteArray("run \x85\x40 \xff");
    // Each of the two characters takes two bytes in CP932, so six characters in Japanese and ASCII
    // become eight... bytes rather than one byte each.
    QTest::newRow("typed Japanese") << QByteArray() << QStringLiteral("通信 -x") << QByteArray("\x92\xca\x90\x4d -x");
    // 255 bytes: 254 ASCII then a double-byte character that would not fit.
    QTest::newRow("cut at a character boundary") << QByteArray() << QString(254, u'a') + QStringLiteral("通信")
                                                 << QByteArray(254, 'a');
    // With one-byte characters the limit is reached exactly.
    QTest::newRow("cut at 255") << QByteArray() << QString(300, u'b') << QByteArray(255, 'b');
}

// Loads the bytes, replaces the text if the row has one, and compares the saved bytes.
void TestSettingsDialog::commandLineBytes()
{
    QFETCH(QByteArray, fileValue);
    QFETCH(QString, typed);
    QFETCH(QByteArray, saved);

    TempSettings temp;
    temp.write("[Options]\r\nFile=" + fileValue + "\r\n");
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    auto *edit = editor.get<QLineEdit>("Edit1");
    if (!typed.isNull()) {
        // Lifts the field's own length limit, so the whole text gets in and the cut must come from
        // the save.
        edit->setMaxLength(32767);
        edit->clear();
        tovconftest::typeText(edit, typed);
        // Makes sure that nothing was lost while typing, or a shorter result in the file would
        // prove nothing about the save.
        QCOMPARE(edit->text(), typed);
    }
    QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(editor.finish(), 0);
    QCOMPARE(readKey(temp, "Options", "File"), saved);
}

// Covers both ways a character outside CP932 can come in: typed, where the field refuses it, and
// set by the program, where the save has to stop it.
void TestSettingsDialog::characterCp932CannotHoldIsRefused()
{
    TempSettings temp;
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    auto *edit = editor.get<QLineEdit>("Edit1");

    // Typing: the character is not taken.
    tovconftest::typeText(edit, QStringLiteral("a\u00e9b\U0001F600c"));
    // The accented letter and the emoji are dropped and the letters around them stay. The emoji
    // arrives as one key event holding both halves of its surrogate pair.
    QCOMPARE(edit->text(), QStringLiteral("abc"));

    // Put in by the program (as the chooser's result is): the save refuses
    // with a box, the dialog stays open, nothing is written.
    edit->setText(QStringLiteral("/opt/caf\u00e9/run"));
    QString boxTitle, boxText;
    // Armed before the click, since the message box stops the test's own code until it is closed.
    tovconftest::whenModalShown([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        boxTitle = box->windowTitle();
        boxText = box->text();
        box->accept();
    });
    QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);
    QTRY_VERIFY(!boxTitle.isEmpty());
    QCOMPARE(boxTitle, QStringLiteral("Tovanel 1.0"));
    QVERIFY(boxText.contains(u"Tovanel.Ini"));
    // The dialog must stay open after the box, so that the user can correct the text instead of
    // losing the other changes.
    QVERIFY(editor.dialog->isVisible());
    QVERIFY(!temp.exists());

    // Fixed by the user, the save goes through.
    edit->setText(QStringLiteral("/opt/cafe/run"));
    QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);
    // The refused attempt must leave no trace that blocks the next one.
    QVERIFY(!editor.dialog->isVisible());
    QCOMPARE(editor.finish(), 0);
    QCOMPARE(readKey(temp, "Options", "File"), QByteArray("/opt/cafe/run"));
}

// Sends the three keys to fields and buttons alike; none may close the window, not even when the
// save or cancel button has the focus.
void TestSettingsDialog::enterAndEscapeDoNotClose()
{
    TempSettings temp;
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    QVERIFY(QTest::qWaitForWindowActive(editor.dialog));
    QSignalSpy closed(editor.dialog, &settings::TForm1::closed);

    // Button2 and Button3 are the critical ones, since a click on either closes the window.
    for (const char *name : {"Edit1", "SpinEdit3", "Button2", "Button3", "CheckBox2"}) {
        auto *widget = editor.get<QWidget>(name);
        widget->setFocus();
        QTRY_VERIFY(widget->hasFocus());
        QTest::keyClick(widget, Qt::Key_Return);
        QTest::keyClick(widget, Qt::Key_Enter);
        QTest::keyClick(widget, Qt::Key_Escape);
        QVERIFY2(editor.dialog->isVisible(), name);
    }
    QCOMPARE(closed.size(), 0);
    // The label still has its starting text, so Escape did not record a cancel either.
    QCOMPARE(editor.get<QLabel>("Label20")->text(), QStringLiteral("OK"));
}

// Uses the watching services to look at Label13 from inside the probe. A check after the click
// could not tell whether the label was set before or after it.
void TestSettingsDialog::portCheckShowsThePortBeforeTheProbe()
{
    TempSettings temp;
    ProbeWatcher services;
    Editor editor(temp, services);
    auto *label13 = editor.get<QLabel>("Label13");
    auto *label14 = editor.get<QLabel>("Label14");
    // Can only be set now that the label exists, and must be set before the first click on
    // Button5.
    services.label13 = [label13] { return label13->text(); };

    QTest::mouseClick(editor.get<QRadioButton>("RadioGroup1Item3"), Qt::LeftButton);
    services.free = false;
    QTest::mouseClick(editor.get<QPushButton>("Button5"), Qt::LeftButton);
    // One entry means one probe, and its text means that the name was already in the label when
    // the probe ran.
    QCOMPARE(services.seenBeforeProbe, QStringList{"[COM4]"});
    QCOMPARE(label14->text(), QStringLiteral("[ｴﾗｰ]"));
    // The window title shows the failure as well, so a later free port has to put the normal title
    // back.
    QCOMPARE(editor.dialog->windowTitle(), QStringLiteral("[ｴﾗｰ]"));

    // Changing the selection leaves the last result; a later free port
    // restores the caption.
    QTest::mouseClick(editor.get<QRadioButton>("RadioGroup1Item0"), Qt::LeftButton);
    // The labels describe the last check, not the selection, so picking another port must not
    // alter them.
    QCOMPARE(label13->text(), QStringLiteral("[COM4]"));
    QCOMPARE(label14->text(), QStringLiteral("[ｴﾗｰ]"));
    services.free = true;
    QTest::mouseClick(editor.get<QPushButton>("Button5"), Qt::LeftButton);
    QCOMPARE(label13->text(), QStringLiteral("[COM1]"));
    QCOMPARE(label14->text(), QStringLiteral("[---]"));
    QCOMPARE(editor.dialog->windowTitle(), QStringLiteral("設定 - Tovanel"));

    // The check changes no setting.
    QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(editor.finish(), 0);
    // The selection went back to the first item before the save, so COM4, though it was checked,
    // is not written.
    QCOMPARE(readKey(temp, "Options", "ComPort"), QByteArray("COM1"));
}

// Any exception at a handler's edge, even one that is no std::exception, is
// shown in one box; a second failure while it is open goes to the log.
void TestSettingsDialog::handlerErrorShowsOneBoxAndGoesOn()
{
    TempSettings temp;
    ProbeWatcher services;
    Editor editor(temp, services);
    auto *button5 = editor.get<QPushButton>("Button5");
    // The probe now throws an int, which a handler for std::exception alone would let through.
    services.failUnknown = true;

    QString boxTitle, boxText;
    int openBoxes = 0;
    tovconftest::whenModalShown([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        boxTitle = box->windowTitle();
        boxText = box->text();
        // A second failure while the first box is open. click() calls the button directly, since
        // the modal box keeps real mouse events from the dialog.
        button5->click();
        const QWidgetList windows = QApplication::topLevelWidgets();
        // Counts only visible boxes, so one that exists but is hidden does not matter. It has to
        // happen here, while the first box is still open.
        openBoxes = int(std::count_if(windows.begin(), windows.end(), [](QWidget *w) {
            return qobject_cast<QMessageBox *>(w) && w->isVisible();
        }));
        box->accept();
    });
    button5->click();

    QCOMPARE(boxTitle, QStringLiteral("Tovanel 1.0"));
    // An int carries no message, so a fixed text takes its place.
    QCOMPARE(boxText, QStringLiteral("Unknown error"));
    QCOMPARE(openBoxes, 1);
    // The second failure went to the log and the first did not, hence one line.
    QCOMPARE(services.log.size(), 1);
    QVERIFY(editor.dialog->isVisible());

    // The dialog goes on: the next check works.
    services.failUnknown = false;
    // The probe gets past its throw now and calls this function, so it must not be empty any more.
    services.label13 = [] { return QString(); };
    button5->click();
    QCOMPARE(editor.get<QLabel>("Label14")->text(), QStringLiteral("[---]"));
}

// Runs the check with the real Linux services on a pseudo terminal: free, held by another process,
// free again, and finally a port that cannot be used.
void TestSettingsDialog::portCheckOnAPseudoTerminal()
{
    testsupport::PtyPort port;
    QVERIFY2(port.isValid(), qPrintable(port.errorString()));
    TempSettings temp;
    // The [Ports] section maps COM2 to the terminal's path, so the editor works with the COM name
    // while the probe opens the real device.
    temp.write("[Ports]\r\nCOM2=" + port.path().toLocal8Bit() + "\r\n[Options]\r\nComPort=COM2\r\n");
    // The port table is read here, so the file must have been written before this line.
    tovanel::LinuxSystemServices services(tovanel::PortTable::read(temp.path()));
    Editor editor(temp, services);
    auto *label13 = editor.get<QLabel>("Label13");
    auto *label14 = editor.get<QLabel>("Label14");
    auto *check = editor.get<QPushButton>("Button5");
    QVERIFY(editor.get<QRadioButton>("RadioGroup1Item1")->isChecked());

    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(label13->text(), QStringLiteral("[COM2]"));
    QCOMPARE(label14->text(), QStringLiteral("[---]"));
    QCOMPARE(editor.dialog->windowTitle(), QStringLiteral("設定 - Tovanel"));

    // A communications program takes the port.
    const QString ready = port.dirPath() + QStringLiteral("/held");
    QProcess holder;
    holder.start(QStringLiteral(TOVANEL_PORT_HOLDER),
                 {QStringLiteral("--flock"), QStringLiteral("--ready-file"), ready, port.path()});
    QVERIFY(holder.waitForStarted(30000));
    // A started process need not hold the port yet; the ready file is the sign to go on, and
    // without this wait the next check could still find the port free.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 30000);
    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(label13->text(), QStringLiteral("[COM2]"));
    QCOMPARE(label14->text(), QStringLiteral("[ｴﾗｰ]"));
    QCOMPARE(editor.dialog->windowTitle(), QStringLiteral("[ｴﾗｰ]"));

    holder.terminate();
    // The port is released at the latest when the holder has ended, so the check below must not
    // run before that.
    QVERIFY(holder.waitForFinished(30000));
    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(label14->text(), QStringLiteral("[---]"));
    QCOMPARE(editor.dialog->windowTitle(), QStringLiteral("設定 - Tovanel"));

    // An unmapped COM3 names /dev/ttyS2, which is no usable port here.
    QTest::mouseClick(editor.get<QRadioButton>("RadioGroup1Item2"), Qt::LeftButton);
    // Asks the services directly first, because on a machine with a free port there the error
    // expected below would not come.
    if (services.ProbeCommPort("COM3").isFree())
        QSKIP("this machine has a free /dev/ttyS2");
    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(label13->text(), QStringLiteral("[COM3]"));
    QCOMPARE(label14->text(), QStringLiteral("[ｴﾗｰ]"));
}

// A one-line field never holds a line break: of a piece pasted or set into
// it, what follows the first one is left out, and the save goes through.
void TestSettingsDialog::lineBreaksEndTheLine_data()
{
    // Columns: which window's field, its text and cursor position beforehand, how the new text
    // gets in, that text, and the result.
    QTest::addColumn<QString>("field"); // "dialog" or "chooser"
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("how"); // "paste" (ctrl+V) or "set"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");

    const QString none;
    QTest::newRow("paste with a trailing newline")
        << "dialog" << none << 0 << "paste" << "/usr/bin/minicom -D /dev/ttyS1\n" << "/usr/bin/minicom -D /dev/ttyS1";
    QTest::newRow("paste with CRLF") << "dialog" << none << 0 << "paste" << "/bin/x -a\r\n" << "/bin/x -a";
    // A lone carriage return counts as a line break too, so only the "a" remains.
    QTest::newRow("paste of three lines") << "dialog" << none << 0 << "paste" << "a\rb\nc" << "a";
    // The break cuts the pasted piece, not the field: X goes in after "abc", and "def" behind the
    // cursor stays.
    QTest::newRow("paste into the middle") << "dialog" << "abcdef" << 3 << "paste" << "X\nY" << "abcXdef";
    // Nothing stands before the break, so nothing is inserted and the old text stays as it was.
    QTest::newRow("paste starting with a line break") << "dialog" << "abc" << 3 << "paste" << "\nxyz" << "abc";
    QTest::newRow("text set by the program") << "dialog" << none << 0 << "set" << "/bin/x\r\n-y" << "/bin/x";
    // A NUL ends the text, as it ends a string of the old platform.
    QTest::newRow("paste with a NUL") << "dialog" << none << 0 << "paste"
                                      << QStringLiteral("/bin/x -a") + QChar(0) + QStringLiteral("junk") << "/bin/x -a";
    // Setting replaces the old text, so "ab" goes, and of the new text the part after the NUL is
    // left out.
    QTest::newRow("text set with a NUL") << "dialog" << "ab" << 2 << "set" << QStringLiteral("/bin/y") + QChar(0) + u'z'
                                         << "/bin/y";
    QTest::newRow("chooser paste") << "chooser" << none << 0 << "paste" << "/bin/true\n" << "/bin/true";
    QTest::newRow("chooser text set") << "chooser" << none << 0 << "set" << "/bin/true\r\n" << "/bin/true";
}

// Tries the same action on the dialog's own field or on the chooser's, and then checks through a
// full save that no stray line got into the file.
void TestSettingsDialog::lineBreaksEndTheLine()
{
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, how);
    QFETCH(QString, text);
    QFETCH(QString, after);

    TempSettings temp;
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    settings::TForm2 *chooser = editor.forms.Form2.get();
    // Prepares the field, brings the text in by the row's method and compares. A visible field
    // gets the real shortcut, a hidden one the paste() call.
    auto act = [&](QLineEdit *edit) {
        edit->setText(before);
        edit->setCursorPosition(cursor);
        if (how == u"paste") {
            QGuiApplication::clipboard()->setText(text);
            if (edit->isVisible())
                QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            else
                edit->paste();
        } else {
            edit->setText(text);
        }
        QCOMPARE(edit->text(), after);
    };
    if (field == u"dialog") {
        act(editor.get<QLineEdit>("Edit1"));
    } else {
        // The chooser runs modally inside the click on Button1 below, so its part of the test has
        // to be prepared beforehand.
        tovconftest::whenShown(chooser, [&] {
            act(chooser->findChild<QLineEdit *>(QStringLiteral("Edit1")));
            QTest::mouseClick(chooser->findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
        });
        QTest::mouseClick(editor.get<QPushButton>("Button1"), Qt::LeftButton);
        // The cut text must also arrive in the dialog unchanged after the chooser's OK.
        QCOMPARE(editor.get<QLineEdit>("Edit1")->text(), after);
    }

    QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(editor.finish(), 0);
    QByteArray expected = DefaultsFile;
    // The results in the rows are plain ASCII, so Latin-1 gives the same bytes as the file's
    // encoding.
    expected.replace("File=\r\n", "File=" + after.toLatin1() + "\r\n");
    QCOMPARE(temp.read(), expected);
}

// A device path as ComPort is kept until the user picks a port item, shown
// in Label13's place and in the port group's tooltip; the port check probes
// it. Anything else that is no item's name saves as COM1.
void TestSettingsDialog::devicePathPort_data()
{
    QTest::addColumn<QByteArray>("comPort");
    // Several steps are separated by a comma and a blank and run in that order; an empty text
    // means to save at once.
    QTest::addColumn<QString>("action"); // "", "click N", "right", "check"
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QByteArray>("probed"); // by the check, when the action is one

    // Far too long for the 57 pixels of Label13, so this row makes the label shorten the path.
    const QByteArray byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    QTest::newRow("kept") << byId << QString() << byId << QByteArray();
    QTest::newRow("checked, then kept") << QByteArray("/dev/ttyUSB0") << "check" << QByteArray("/dev/ttyUSB0")
                                        << QByteArray("/dev/ttyUSB0");
    // The first item is already the checked one while a path is kept, so the click does not change
    // the selection. It must still count as a choice and replace the path.
    QTest::newRow("Com1 picked") << QByteArray("/dev/ttyUSB0") << "click 0" << QByteArray("COM1") << QByteArray();
    QTest::newRow("Com3 picked") << QByteArray("/dev/ttyUSB0") << "click 2" << QByteArray("COM3") << QByteArray();
    // The arrow key starts at the first item and selects the second, so choosing by keyboard drops
    // the path as a click does.
    QTest::newRow("Com2 by the arrow key") << QByteArray("/dev/ttyUSB0") << "right" << QByteArray("COM2")
                                           << QByteArray();
    QTest::newRow("picked, then checked") << QByteArray("/dev/ttyUSB0") << "click 3, check" << QByteArray("COM4")
                                          << QByteArray("COM4");
    QTest::newRow("CP932 path kept byte for byte") << QByteArray("/dev/\x92\xca\x90\x4d") << QString()
                                                   << QByteArray("/dev/\x92\xca\x90\x4d") << QByteArray();
    // Without the leading slash it is no device path and is treated like an unknown port name.
    QTest::newRow("relative path") << QByteArray("dev/ttyUSB0") << QString() << QByteArray("COM1") << QByteArray();
    // The check probes what the dialog would save, COM1, and not the name in the file.
    QTest::newRow("COM5") << QByteArray("COM5") << "check" << QByteArray("COM1") << QByteArray("COM1");
}

// Checks how the port is shown after loading, carries out the row's steps, and reads the port
// saved.
void TestSettingsDialog::devicePathPort()
{
    QFETCH(QByteArray, comPort);
    QFETCH(QString, action);
    QFETCH(QByteArray, saved);
    QFETCH(QByteArray, probed);

    TempSettings temp;
    temp.write("[Options]\r\nComPort=" + comPort + "\r\n");
    testsupport::FakeSystemServices services;
    // Every probe then reports a free port, so the checks below can expect the "[---]" result.
    services.portFreeByDefault = true;
    Editor editor(temp, services);
    auto *label13 = editor.get<QLabel>("Label13");
    auto *group = editor.get<QWidget>("RadioGroup1");
    const bool path = comPort.startsWith('/');

    // True for a path as well: no item stands for it, so the first one stays checked and the label
    // and tooltip have to show the real port.
    QVERIFY(editor.get<QRadioButton>("RadioGroup1Item0")->isChecked());
    // Showing a path must not move or widen the label or the group.
    QCOMPARE(label13->geometry(), QRect(448, 240, 57, 20));
    QCOMPARE(group->geometry(), QRect(144, 184, 289, 57));
    if (path) {
        const QString shown = tovanel::cp932::decode(comPort);
        // U+2026 is the ellipsis of a shortened path. At least three characters must remain beside
        // it, or the label would tell the user nothing.
        QVERIFY2(label13->text().remove(QChar(0x2026)).size() >= 3, qPrintable(label13->text()));
        // What remains must be the end of the path, the part that tells similar devices apart.
        QVERIFY2(shown.endsWith(label13->text().remove(QChar(0x2026))), qPrintable(label13->text()));
        QVERIFY(label13->fontMetrics().horizontalAdvance(label13->text()) <= label13->width());
        // The tooltip has the path in full, whatever the label had to leave out.
        QVERIFY(group->toolTip().contains(shown));
    } else {
        QCOMPARE(label13->text(), QString());
        // No device path; the save would write COM1, and the mark says so.
        QVERIFY(settings::ValueMark::of(group));
        QCOMPARE(group->accessibleDescription(), QStringLiteral("Tovanel.Ini の値: ComPort=%1（Com1～Com4 のどれでもありません）\n"
                                                               "保存すると ComPort=COM1 を書き込みます。\n"
                                                               "今は %1 を監視します。保存後は COM1 を監視します。")
                                                     .arg(QString::fromLatin1(comPort)));
    }

    for (const QString &step : action.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        if (step.startsWith(u"click ")) {
            QTest::mouseClick(editor.get<QRadioButton>(qPrintable(QStringLiteral("RadioGroup1Item") + step.mid(6))), Qt::LeftButton);
            // Choosing an item clears the path from both the label and the tooltip, since it is no
            // longer what a save writes.
            QCOMPARE(label13->text(), QString());
            QCOMPARE(group->toolTip(), QString());
        } else if (step == u"right") {
            QVERIFY(QTest::qWaitForWindowActive(editor.dialog));
            // The focus is set explicitly, so the arrow key starts from the checked first item.
            editor.get<QWidget>("RadioGroup1Item0")->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
            QVERIFY(editor.get<QRadioButton>("RadioGroup1Item1")->isChecked());
        } else if (step == u"check") {
            QTest::mouseClick(editor.get<QPushButton>("Button5"), Qt::LeftButton);
            // Compares the whole list, so a second probe or one of another port would fail.
            QCOMPARE(services.probes, QList<QByteArray>{probed});
            QCOMPARE(editor.get<QLabel>("Label14")->text(), QStringLiteral("[---]"));
            // Only a COM name is expected in brackets; the check of a kept path makes no claim
            // about the label's text.
            if (!path || probed.startsWith("COM"))
                QCOMPARE(label13->text(), QStringLiteral("[%1]").arg(QLatin1StringView(probed)));
        }
    }

    QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(editor.finish(), 0);
    QCOMPARE(readKey(temp, "Options", "ComPort"), saved);
}

// Rows for the file chooser: what is typed there, how it is closed, and what the dialog's field
// must hold afterwards, starting from "keep me".
void TestSettingsDialog::browse_data()
{
    QTest::addColumn<QString>("chooserText"); // typed into the chooser's Edit1; null: leave it
    QTest::addColumn<QString>("close");       // "OK", "Cancel" or "window"
    QTest::addColumn<QString>("result");

    QTest::newRow("Cancel") << QStringLiteral("/bin/true") << QStringLiteral("Cancel") << QStringLiteral("keep me");
    QTest::newRow("window Close") << QStringLiteral("/bin/true") << QStringLiteral("window")
                                  << QStringLiteral("keep me");
    // OK takes the chooser's text even when it is empty, so the old command line is cleared, not
    // kept.
    QTest::newRow("OK with nothing picked") << QString() << QStringLiteral("OK") << QString();
    QTest::newRow("OK with a typed command line")
        << QStringLiteral("/usr/bin/minicom -D /dev/ttyS1") << QStringLiteral("OK")
        << QStringLiteral("/usr/bin/minicom -D /dev/ttyS1");
}

// Opens the chooser from the dialog, acts in it while it is modal, and checks the result both in
// the field and in the saved file.
void TestSettingsDialog::browse()
{
    QFETCH(QString, chooserText);
    QFETCH(QString, close);
    QFETCH(QString, result);

    TempSettings temp;
    temp.write("[Options]\r\nFile=keep me\r\n");
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    settings::TForm2 *chooser = editor.forms.Form2.get();

    // Shows that the prepared action really ran; the "keep me" rows could otherwise pass without
    // it.
    bool acted = false;
    tovconftest::whenShown(chooser, [&] {
        acted = true;
        auto *edit = chooser->findChild<QLineEdit *>(QStringLiteral("Edit1"));
        QCOMPARE(edit->text(), QString()); // the first filling of the file list empties it
        // Null leaves the field as the chooser itself set it, for the row in which nothing is
        // picked.
        if (!chooserText.isNull())
            QTest::keyClicks(edit, chooserText);
        if (close == u"OK")
            QTest::mouseClick(chooser->findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
        else if (close == u"Cancel")
            QTest::mouseClick(chooser->findChild<QPushButton *>(QStringLiteral("Button2")), Qt::LeftButton);
        else
            chooser->close();
    });
    QTest::mouseClick(editor.get<QPushButton>("Button1"), Qt::LeftButton);
    QVERIFY(acted);
    QVERIFY(!chooser->isVisible());
    QCOMPARE(editor.get<QLineEdit>("Edit1")->text(), result);
    // Closing the chooser in any of the three ways must not close the dialog behind it.
    QVERIFY(editor.dialog->isVisible());

    QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(editor.finish(), 0);
    // An empty result must be read back as an empty value; a missing key would give "<missing>"
    // and fail.
    QCOMPARE(QString::fromLatin1(readKey(temp, "Options", "File")), result);
}

// Opens and closes the about box and checks that the title, a loaded value and the file are as
// before.
void TestSettingsDialog::aboutBoxChangesNothing()
{
    const QByteArray original = "[Options]\r\nQuitTime=7\r\n";
    TempSettings temp;
    temp.write(original);
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    settings::TAboutBox *about = editor.forms.AboutBox.get();

    // Twice, because the same window object is shown again; the second round fails if the first
    // leaves it unusable.
    for (int showing = 0; showing < 2; ++showing) {
        bool acted = false;
        tovconftest::whenShown(about, [&] {
            acted = true;
            QTest::mouseClick(about->findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
        });
        QTest::mouseClick(editor.get<QPushButton>("Button4"), Qt::LeftButton);
        QVERIFY(acted);
        QVERIFY(!about->isVisible());
    }
    QCOMPARE(about->result(), 1);
    QVERIFY(editor.dialog->isVisible());
    QCOMPARE(editor.dialog->windowTitle(), QStringLiteral("設定 - Tovanel"));
    QCOMPARE(editor.get<settings::SpinEdit>("SpinEdit6")->value(), 7);
    QCOMPARE(temp.read(), original);
}

// Makes the write fail by a limit on the file size, and checks the error box, the exit code and
// that the old file survives whole.
void TestSettingsDialog::writeFailureEndsWithExitCode1()
{
    // Files of this process may grow to 100 bytes: the saved file would be
    // some 200 bytes long, so the save fails and the file keeps all its old
    // values, none of the new ones.
    TempSettings temp;
    // These lines take 40 bytes, below the limit of 100, so the old file itself is no problem;
    // only the longer new one is.
    const QByteArray original("[Options]\r\nIdleMinutes=50\r\nQuitTime=20\r\n");
    temp.write(original);
    testsupport::FakeSystemServices services;
    Editor editor(temp, services);
    editor.get<settings::SpinEdit>("SpinEdit5")->setValue(40);
    QTest::mouseClick(editor.get<QPushButton>("Button2"), Qt::LeftButton);

    QString boxTitle, boxText;
    // Prepared after the save click and before the write, because the box opens inside finish()
    // and blocks there.
    tovconftest::whenModalShown([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        boxTitle = box->windowTitle();
        boxText = box->text();
        box->accept();
    });

    struct rlimit previous {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the program can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    // Only the soft limit is lowered. Lowering the hard one could not be undone by an unprivileged
    // process.
    limited.rlim_cur = 100;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Passes the real error display instead of the test's own report, since here the box is
    // expected.
    const int code = editor.finish(settings::ErrorReport(tovanel::ui::showApplicationError));
    // Limit and signal handler are put back before the result is checked: a failing check returns
    // at once and would leave the limit in force for the rest of the run.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(code, 1);
    QCOMPARE(boxTitle, QStringLiteral("アプリケーション エラー"));
    QCOMPARE(boxText, QStringLiteral("Tovanel.Ini に書き込めません"));
    QCOMPARE(temp.read(), original);
    // Hidden entries are listed too, so a half-written temporary file left beside the settings
    // would be found.
    QCOMPARE(QDir(temp.dirPath() + QStringLiteral("/tovanel")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Tovanel.Ini")});
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"

// The settings editor's forms in both languages: every text, designed or
// translated, fits its control as the layout file places it, and the
// dialog's own texts follow the language.

#include "about_box.h"
#include "fake_services.h"
#include "file_chooser.h"
#include "program_shell.h"
#include "settings_dialog.h"
#include "settings_load.h"
#include "text_fit.h"
#include "value_mark.h"

#include <QLabel>
#include <QTest>

namespace {

// Builds each settings form twice, once with its designed texts and once while the English texts
// are installed, and measures both against the widths read from the form's layout file. The data
// rows name the form, and that name selects both the widget to build and the .ui file to read. A
// separate test keeps English installed throughout and checks the wording of texts the dialog sets
// at run time.
const QByteArray Mounts = "/dev/sda1 / ext4 rw 0 0\n";

// Whichever way the form is owned, the caller must keep both results: a null return means the
// widget is `forms->Form1`. A name that matches neither comparison yields the About box.
std::unique_ptr<QWidget> makeForm(const QString &form, testsupport::FakeSystemServices &services,
                                  std::unique_ptr<settings::Forms> &forms)
{
    if (form == QLatin1String("settings_dialog")) {
        forms = std::make_unique<settings::Forms>(services, Mounts);
        forms->Form1->Fill(tovanel::Settings{});
        return nullptr; // owned by `forms`
    }
    if (form == QLatin1String("file_chooser"))
        return std::make_unique<settings::TForm2>(nullptr, Mounts);
    return std::make_unique<settings::TAboutBox>();
}

} // namespace

class TestSettingsTexts : public QObject {
    Q_OBJECT

private slots:
    void textsFitTheirControls_data();
    void textsFitTheirControls();
    void dialogTextsFollowTheLanguage();
};

void TestSettingsTexts::textsFitTheirControls_data()
{
    // The value doubles as the layout's file name: "file_chooser" reads settings/file_chooser.ui.
    QTest::addColumn<QString>("form");
    QTest::newRow("settings dialog") << QStringLiteral("settings_dialog");
    QTest::newRow("file chooser") << QStringLiteral("file_chooser");
    QTest::newRow("About box") << QStringLiteral("about_box");
}

void TestSettingsTexts::textsFitTheirControls()
{
    QFETCH(QString, form);
    const auto widths = testsupport::designedWidths(qEnvironmentVariable("TOVANEL_SOURCE_DIR")
                                                    + QStringLiteral("/settings/%1.ui").arg(form));
    QVERIFY(widths.size() > 3);
    // Declared before the forms built on it, so it is destroyed after them.
    testsupport::FakeSystemServices services;
    std::unique_ptr<settings::Forms> designedForms, translatedForms;
    std::unique_ptr<QWidget> designedOwn = makeForm(form, services, designedForms);
    std::unique_ptr<QWidget> translatedOwn;
    {
        // Lives only for this block, so the designed form above is built before English is
        // installed.
        testsupport::EnglishTexts english;
        QVERIFY(english.installed());
        translatedOwn = makeForm(form, services, translatedForms);
    }
    QWidget &designed = designedOwn ? *designedOwn : *designedForms->Form1;
    QWidget &translated = translatedOwn ? *translatedOwn : *translatedForms->Form1;
    // Equal titles would mean both forms carry the same language, and the second fit check would
    // prove nothing new.
    QVERIFY(designed.windowTitle() != translated.windowTitle());
    TOVANEL_VERIFY_FIT(testsupport::textsThatDoNotFit(designed, designed, widths));
    TOVANEL_VERIFY_FIT(testsupport::textsThatDoNotFit(designed, translated, widths));
}

// The texts the dialog sets itself: its caption, a port that cannot be
// opened, and the error box's title.
void TestSettingsTexts::dialogTextsFollowTheLanguage()
{
    testsupport::FakeSystemServices services;
    // Must precede the construction of the forms, which take their texts as they are built and
    // filled.
    testsupport::EnglishTexts english;
    QVERIFY(english.installed());
    settings::Forms forms(services, Mounts);
    forms.Form1->Fill(tovanel::Settings{});
    QCOMPARE(forms.Form1->windowTitle(), QStringLiteral("Settings - Tovanel"));
    QCOMPARE(forms.Form1->findChild<QLabel *>(QStringLiteral("Label1"))->text(), QStringLiteral("Program to run:"));
    QCOMPARE(tovanel::ui::applicationErrorTitle(), QStringLiteral("Application Error"));

    // A value brought into range says what the save means for the night.
    forms.Form1->MarkRewrites(
        tovanel::editorRewrites(tovanel::SettingsContent(QByteArray("[Options]\r\nQuitTime=-5\r\n"))));
    const settings::ValueMark *mark =
        settings::ValueMark::of(forms.Form1->findChild<QWidget *>(QStringLiteral("SpinEdit6")));
    QVERIFY(mark);
    // Only the last line of the mark is pinned: QuitTime=-5 is announced as 5 s after the save.
    QVERIFY2(mark->text().endsWith(QStringLiteral(
                 "\nNow the watcher never powers off; after the save it powers off once the job has been free for 5 s.")),
             qPrintable(mark->text()));
}

QTEST_MAIN(TestSettingsTexts)
#include "tst_settings_texts.moc"

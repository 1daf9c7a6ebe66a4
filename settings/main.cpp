#include "accessibility_bus.h"
#include "bus_connect.h"
#include "command_line.h"
#include "linux_services.h"
#include "program_shell.h"
#include "settings_dialog.h"
#include "settings_file.h"
#include "settings_load.h"
#include "translation.h"
#include "job_checks_dialog.h"

#include <QApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    std::signal(SIGXFSZ, SIG_IGN); // past a file-size limit a save fails with its error box
    const QString program = QStringLiteral("tovconf");
    const QString description = QStringLiteral("Edits the settings of the Tovanel watcher.");
    // --help and --version answer without a display.
    if (const auto code = tovanel::readCommandLineBeforeApplication(program, description, argc, argv))
        return *code;
    // Started without a display (a text console, ssh): one line, exit code 1.
    tovanel::ui::DesktopSessionGuard desktopSession(program);
    QApplication app(argc, argv);
    desktopSession.release();
    // Before any window: a session bus or an accessibility bus that never
    // answers must not hold it up.
    const bool sessionBusAnswers = tovanel::keepQtOffASilentSessionBus();
    if (const std::optional<QString> off = tovanel::ui::keepQtOffASilentAccessibilityBus(sessionBusAnswers))
        qWarning("tovconf: accessibility off for this run: %s", qUtf8Printable(*off));
    {
        QCommandLineParser parser;
        if (const auto code = tovanel::readCommandLine(parser, program, description, app.arguments()))
            return *code;
    }
    tovanel::ui::installTranslations(app);
    // The loop ends when the dialog closes; the chooser and the About box
    // are only ever hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    // An error before the dialog closes, or one the save does not report
    // itself, ends the program through the error report with exit code 1.
    return tovanel::ui::runProgram([&app] {
        // Read from the user's own file, else from the site-wide defaults;
        // saved always into the user's own file. One read answers every key;
        // run as root, nothing another user can plant is read (and the save
        // checks again on what it writes).
        const tovanel::SettingsFile file;
        const tovanel::SettingsLocation where = tovanel::findSettings();
        const tovanel::SettingsContent content = tovanel::readSettings(where);
        const tovanel::Settings loaded = tovanel::LoadSettings(tovanel::Reader::SettingsEditor, content);

        tovanel::LinuxSystemServices services(tovanel::portTable(where, content));
        settings::Forms forms(services);
        forms.Form1->Fill(loaded);
        forms.Form1->MarkRewrites(tovanel::editorRewrites(content));
        // [Watch]: read with the rest, written only where the user changed it.
        settings::JobChecksButton jobChecks(forms.Form1.get(), tovanel::LoadJobCheckSettings(content));
        QObject::connect(forms.Form1.get(), &settings::TForm1::closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        forms.Form1->show();
        app.exec();

        // The 16 keys and the changed [Watch] keys: one save, one replacement.
        return settings::SaveIfRequested(*forms.Form1, loaded, file, tovanel::ui::showApplicationError,
                                         jobChecks.changes());
    });
}

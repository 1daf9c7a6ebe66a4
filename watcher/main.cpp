// tovanel, the watcher: loads the settings, builds the status window and runs
// the watch from its timer until the window closes.

#include "accessibility_bus.h"
#include "bus_connect.h"
#include "clock.h"
#include "command_line.h"
#include "cp932.h"
#include "desktop_notifier.h"
#include "job_checks.h"
#include "linux_services.h"
#include "dbus_notification_bus.h"
#include "program_shell.h"
#include "rehearsal.h"
#include "session_start.h"
#include "settings_file.h"
#include "status_window.h"
#include "translation.h"
#include "settings_load.h"
#include "watch_sequence.h"

#include <QApplication>
#include <QDBusConnection>
#include <QSocketNotifier>

#include <csignal>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};
bool g_sessionBusAnswers = false;
std::optional<QString> g_accessibilityOff; // why, when the accessibility bus does not answer

void onTerminationSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// SIGTERM and SIGHUP end the run through the event loop, like a close.
bool catchTerminationSignals()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGHUP, &action, nullptr) == 0;
}

// How long a rehearsal's last notice may take to reach the notification server.
constexpr int RehearsalNoticeDeadlineMs = 3000;

QCommandLineOption rehearseOption()
{
    return QCommandLineOption(QStringLiteral("rehearse"),
                              QStringLiteral("Run exactly as usual, but never power off or restart: at that "
                                             "moment say what would happen (log, notification, window title) "
                                             "and end as after an accepted request. Log lines also go to stderr."));
}

int run(QApplication &app, bool rehearse)
{
    // Holding Shift as the session starts skips the autostart programs.
    if (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) {
        tovanel::LinuxSystemServices().Log(
            tovanel::Decision{tovanel::Decision::Kind::Skipped,
                              QStringLiteral("Shift held at the start: this start does nothing"), {}}
                .with("TOVANEL_REASON", QStringLiteral("shift")));
        return 0;
    }

    // The user's own file, else the site-wide defaults. One read of the whole
    // file answers every key and the port table; run as root, of the very
    // file checked to be nothing another user can plant.
    const tovanel::SettingsLocation where = tovanel::findSettings();
    const QString &settingsPath = where.path;
    tovanel::SettingsContent content;
    tovanel::PortTable ports;
    try {
        content = tovanel::readSettings(where);
        ports = tovanel::portTable(where, content);
    } catch (const tovanel::UntrustedSettingsError &refusal) {
        tovanel::LinuxSystemServices().Log(
            tovanel::Decision{tovanel::Decision::Kind::Refused,
                              QStringLiteral("Settings refused, run as root: ") + QString::fromUtf8(refusal.what()), {}}
                .with("TOVANEL_SETTINGS", settingsPath)
                .with("TOVANEL_REASON", QString::fromUtf8(refusal.what())));
        throw;
    }
    tovanel::LinuxSystemServices linuxServices(std::move(ports));
    // A probe never holds the window up long for a scan of every process.
    linuxServices.setScanWait(std::chrono::milliseconds(150));
    const tovanel::SystemClock clock;

    // A rehearsal runs over services that never ask logind for anything; the
    // window and the notifier, made below, hear of the moment it would.
    watcher::TForm1 *form = nullptr;
    watcher::DesktopNotifier *notices = nullptr;
    std::optional<watcher::RehearsalServices> rehearsal;
    if (rehearse)
        rehearsal.emplace(linuxServices, [&form, &notices](watcher::SessionEnd kind) {
            if (form)
                form->showRehearsedEnd(kind);
            if (notices)
                notices->sessionEndRehearsed(kind);
        });
    tovanel::SystemServices &services =
        rehearsal ? static_cast<tovanel::SystemServices &>(*rehearsal) : linuxServices;
    if (rehearse)
        services.Log(QStringLiteral("Rehearsal: the run goes as usual, but nothing is powered off or restarted"));

    // The escape that works where Shift cannot be read (Wayland): a file
    // "skip" beside the user's own settings path (site-wide defaults or not)
    // skips this one start.
    const QString skipPath = watcher::skipFilePath(where.userPath);
    if (watcher::takeSkipRequest(skipPath)) {
        services.Log(tovanel::Decision{tovanel::Decision::Kind::Skipped,
                                       QStringLiteral("Skip file %1 found: this start does nothing").arg(skipPath), {}}
                         .with("TOVANEL_REASON", QStringLiteral("skip-file"))
                         .with("TOVANEL_SKIP_FILE", skipPath));
        return 0;
    }

    const tovanel::Settings settings = tovanel::LoadSettings(tovanel::Reader::Watcher, content);
    services.Log(tovanel::Decision{tovanel::Decision::Kind::Started,
                                   QStringLiteral("Started with the settings of %1").arg(settingsPath), {}}
                     .with("TOVANEL_SETTINGS", settingsPath)
                     .with("TOVANEL_VERSION", tovanel::programVersion()));
    if (g_accessibilityOff)
        services.Log(QStringLiteral("Accessibility off for this run: ") + *g_accessibilityOff);

    // The desktop's notifications: a warning with a cancel action before the
    // power-off, and refusals. Nothing of the run waits for them, nor for the
    // session bus: it is connected in the background, and a missing or
    // silent one leaves the run as without notifications.
    watcher::DesktopNotifier notifier;
    if (g_sessionBusAnswers) {
        tovanel::connectInBackground(tovanel::sessionBusAddress(), QStringLiteral("tovanel-session"), 3000, &notifier,
                                     [&notifier](std::optional<QDBusConnection> bus, const QString &why) {
                                         Q_UNUSED(why);
                                         notifier.attach(tovanel::DBusNotificationBus::on(bus));
                                     });
    } else {
        notifier.attach(nullptr);
    }
    watcher::TForm1 Form1(services, clock, &notifier);
    watcher::putSettings(Form1, settings);

    // What tells that the job is busy, beyond the line: only a [Watch]
    // section that asks for more than the port makes any difference.
    const tovanel::JobCheckSettings jobSettings = tovanel::LoadJobCheckSettings(content);
    std::unique_ptr<tovanel::JobChecks> job;
    if (jobSettings.allOff())
        services.Log(QStringLiteral("Every check of [Watch] is off: watching the port"));
    if (!jobSettings.portOnly()) {
        job = std::make_unique<tovanel::JobChecks>(jobSettings, tovanel::cp932::decode(settings.ComPort),
                                                  [&services](const QString &line) { services.Log(line); });
        Form1.watchJob(job.get());
        notifier.speakOfTheJob(true);
        if (!job->watchesPort())
            Form1.setCaption(watcher::controls::ComPort, tovanel::cp932::encode(job->shownName()).value_or("?"));
    }
    if (rehearse) {
        Form1.markRehearsal();
        form = &Form1;
        notices = &notifier;
    }
    QObject::connect(&notifier, &watcher::DesktopNotifier::cancelRequested, &Form1, &watcher::TForm1::Button1Click);
    QObject::connect(&Form1, &watcher::TForm1::finished, &notifier, &watcher::DesktopNotifier::runEnded);

    QObject::connect(&Form1, &watcher::TForm1::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // The session manager's end of the session: the watcher never vetoes
    // commitDataRequest, and the session manager's "die" reaches Qt as a Quit
    // event, which closes the window like the window menu does. A checkpoint
    // without logout must not end the watch, so commitDataRequest alone does not.

    QSocketNotifier *signalNotifier = nullptr;
    if (catchTerminationSignals()) {
        signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(signalNotifier, &QSocketNotifier::activated, &Form1, [&Form1, &services] {
            unsigned char byte = 0, last = 0;
            while (::read(g_signalPipe[0], &byte, 1) == 1)
                last = byte;
            // Said as a decision, so that "why no power-off?" has an answer
            // for a run that the session's end or an administrator ended.
            if (last != 0) {
                const QString name = last == SIGHUP ? QStringLiteral("SIGHUP") : QStringLiteral("SIGTERM");
                services.Log(tovanel::Decision{tovanel::Decision::Kind::Signalled,
                                               QStringLiteral("Ended by %1: no power-off").arg(name), {}}
                                 .with("TOVANEL_SIGNAL", name));
            }
            Form1.endSession();
        });
    }

    // Shown minimised and without the focus, as FormCreate left it. Wayland
    // can restore no minimised window, so there it waits for tick 0; and
    // unseen (Visible set) it waits for the sequence's show, since a window
    // manager that ignores the iconic start (mutter) would put it on screen.
    if (settings.Visible || QGuiApplication::platformName() == QLatin1String("wayland"))
        Form1.deferFirstShow();
    else
        Form1.show();
    const int code = app.exec();
    delete signalNotifier;
    form = nullptr;
    // The notice of the moment it would have powered off outlives the run.
    if (rehearse)
        notifier.deliver(RehearsalNoticeDeadlineMs);
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGXFSZ, SIG_IGN); // past a file-size limit a write fails and reports it
    const QString program = QStringLiteral("tovanel");
    const QString description = QStringLiteral(
        "Started with the desktop session: inside the daily time window on an enabled weekday,\n"
        "runs the configured program, watches its serial port, and powers the computer off\n"
        "once the line has been free long enough. The settings are edited with tovconf.");
    // --help and --version answer without a display.
    if (const auto code =
            tovanel::readCommandLineBeforeApplication(program, description, argc, argv, {rehearseOption()}))
        return *code;
    // In a Wayland session, XWayland where it is there; the launched program
    // gets the environment as it was.
    const QByteArray platform = watcher::preferredPlatform([](const char *name) { return qgetenv(name); });
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    // Started without a display (a text console, ssh): one line, exit code 1.
    tovanel::ui::DesktopSessionGuard desktopSession(program);
    QApplication app(argc, argv);
    desktopSession.release();
    // Before any window: without notifications over a silent session bus,
    // and without accessibility over a silent accessibility bus.
    g_sessionBusAnswers = tovanel::keepQtOffASilentSessionBus();
    g_accessibilityOff = tovanel::ui::keepQtOffASilentAccessibilityBus(g_sessionBusAnswers);
    if (!platform.isEmpty())
        qunsetenv("QT_QPA_PLATFORM");
    bool rehearse = false;
    {
        QCommandLineParser parser;
        const QCommandLineOption rehearseRun = rehearseOption();
        parser.addOption(rehearseRun);
        if (const auto code = tovanel::readCommandLine(parser, program, description, app.arguments()))
            return *code;
        rehearse = parser.isSet(rehearseRun);
    }
    tovanel::ui::installTranslations(app);
    // The window closes by the sequence, the button or the session's end, and
    // the program ends then; error boxes alone never keep it running or end it.
    app.setQuitOnLastWindowClosed(false);
    return tovanel::ui::runProgram([&app, rehearse] { return run(app, rehearse); });
}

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
#include "signal_pipe.h"
#include "status_window.h"
#include "translation.h"
#include "settings_load.h"
#include "watch_sequence.h"

#include <QApplication>
#include <QDBusConnection>

#include <csignal>
#include <optional>
#include <utility>

namespace {

bool g_sessionBusAnswers = false;
std::optional<QString> g_accessibilityOff; // why, when the accessibility bus does not answer

// How long a rehearsal's last notice may take to reach the notification server.
constexpr int RehearsalNoticeDeadlineMs = 3000;

QCommandLineOption rehearseOption()
{
    return QCommandLineOption(QStringLiteral("rehearse"),
                              QStringLiteral("Run exactly as usual, but never power off or restart: at that "
                                             "moment say what would happen (log, notification, window title) "
                                             "and end as after an accepted request. Log lines also go to stderr."));
}

// Holding Shift as the session starts skips the autostart programs.
bool skippedByShift()
{
    if (!(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier))
        return false;
    tovanel::LinuxSystemServices().Log(
        tovanel::Decision{tovanel::Decision::Kind::Skipped,
                          QStringLiteral("Shift held at the start: this start does nothing"), {}}
            .with("TOVANEL_REASON", QStringLiteral("shift")));
    return true;
}

struct SettingsRead {
    tovanel::SettingsContent content;
    tovanel::PortTable ports;
};

// One read of the whole file answers every key and the port table; run as
// root, of the very file checked to be nothing another user can plant. A
// refusal is logged and thrown on.
SettingsRead readSettingsOnce(const tovanel::SettingsLocation &where)
{
    SettingsRead read;
    try {
        read.content = tovanel::readSettings(where);
        read.ports = tovanel::portTable(where, read.content);
    } catch (const tovanel::UntrustedSettingsError &refusal) {
        tovanel::LinuxSystemServices().Log(
            tovanel::Decision{tovanel::Decision::Kind::Refused,
                              QStringLiteral("Settings refused, run as root: ") + QString::fromUtf8(refusal.what()), {}}
                .with("TOVANEL_SETTINGS", where.path)
                .with("TOVANEL_REASON", QString::fromUtf8(refusal.what())));
        throw;
    }
    return read;
}

// A rehearsal runs over services that never ask logind for anything; the
// window and the notifier, made later, hear of the moment it would once they
// are told here.
class Rehearsal {
public:
    Rehearsal(tovanel::SystemServices &services, bool rehearse)
    {
        if (rehearse)
            m_services.emplace(services, [this](watcher::SessionEnd kind) {
                if (m_form)
                    m_form->showRehearsedEnd(kind);
                if (m_notices)
                    m_notices->sessionEndRehearsed(kind);
            });
    }
    Rehearsal(const Rehearsal &) = delete;
    Rehearsal &operator=(const Rehearsal &) = delete;

    bool on() const { return m_services.has_value(); }
    tovanel::SystemServices &services(tovanel::SystemServices &real)
    {
        return m_services ? static_cast<tovanel::SystemServices &>(*m_services) : real;
    }
    void tell(watcher::TForm1 *form, watcher::DesktopNotifier *notices)
    {
        m_form = form;
        m_notices = notices;
    }

private:
    watcher::TForm1 *m_form = nullptr;
    watcher::DesktopNotifier *m_notices = nullptr;
    std::optional<watcher::RehearsalServices> m_services;
};

// The escape that works where Shift cannot be read (Wayland): a file
// "skip" beside the user's own settings path (site-wide defaults or not)
// skips this one start.
bool skippedByFile(tovanel::SystemServices &services, const tovanel::SettingsLocation &where)
{
    const QString skipPath = watcher::skipFilePath(where.userPath);
    if (!watcher::takeSkipRequest(skipPath))
        return false;
    services.Log(tovanel::Decision{tovanel::Decision::Kind::Skipped,
                                   QStringLiteral("Skip file %1 found: this start does nothing").arg(skipPath), {}}
                     .with("TOVANEL_REASON", QStringLiteral("skip-file"))
                     .with("TOVANEL_SKIP_FILE", skipPath));
    return true;
}

void logStart(tovanel::SystemServices &services, const QString &settingsPath)
{
    services.Log(tovanel::Decision{tovanel::Decision::Kind::Started,
                                   QStringLiteral("Started with the settings of %1").arg(settingsPath), {}}
                     .with("TOVANEL_SETTINGS", settingsPath)
                     .with("TOVANEL_VERSION", tovanel::programVersion()));
    if (g_accessibilityOff)
        services.Log(QStringLiteral("Accessibility off for this run: ") + *g_accessibilityOff);
}

// The desktop's notifications: a warning with a cancel action before the
// power-off, and refusals. Nothing of the run waits for them, nor for the
// session bus: it is connected in the background, and a missing or
// silent one leaves the run as without notifications.
void connectNotifications(watcher::DesktopNotifier &notifier)
{
    if (g_sessionBusAnswers) {
        tovanel::connectInBackground(tovanel::sessionBusAddress(), QStringLiteral("tovanel-session"), 3000, &notifier,
                                     [&notifier](std::optional<QDBusConnection> bus, const QString &why) {
                                         Q_UNUSED(why);
                                         notifier.attach(tovanel::DBusNotificationBus::on(bus));
                                     });
    } else {
        notifier.attach(nullptr);
    }
}

// What tells that the job is busy: the line alone, as without [Watch],
// or the checks the section turns on.
std::unique_ptr<tovanel::JobChecks> makeJobChecks(const tovanel::SettingsContent &content,
                                                  const tovanel::Settings &settings,
                                                  tovanel::SystemServices &services,
                                                  watcher::DesktopNotifier &notifier)
{
    const tovanel::JobCheckSettings jobSettings = tovanel::LoadJobCheckSettings(content);
    if (jobSettings.allOff())
        services.Log(QStringLiteral("Every check of [Watch] is off: watching the port"));
    auto job = std::make_unique<tovanel::JobChecks>(jobSettings, tovanel::cp932::decode(settings.ComPort),
                                                   [&services](const QString &line) { services.Log(line); });
    notifier.speakOfTheJob(!job->portOnly());
    return job;
}

// The notifier's cancel is the window's button; the window's end ends the
// notices and the program.
void connectWindow(QApplication &app, watcher::TForm1 &Form1, watcher::DesktopNotifier &notifier)
{
    QObject::connect(&notifier, &watcher::DesktopNotifier::cancelRequested, &Form1, &watcher::TForm1::Button1Click);
    QObject::connect(&Form1, &watcher::TForm1::finished, &notifier, &watcher::DesktopNotifier::runEnded);

    QObject::connect(&Form1, &watcher::TForm1::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
}

// SIGTERM and SIGHUP end the run through the event loop, like a close.
//
// The session manager's end of the session: the watcher never vetoes
// commitDataRequest, and the session manager's "die" reaches Qt as a Quit
// event, which closes the window like the window menu does. A checkpoint
// without logout must not end the watch, so commitDataRequest alone does not.
void endOnSignals(tovanel::SignalPipe &pipe, watcher::TForm1 &Form1, tovanel::SystemServices &services)
{
    QObject::connect(&pipe, &tovanel::SignalPipe::caught, &Form1, [&Form1, &services](int signal) {
        // Said as a decision, so that "why no power-off?" has an answer
        // for a run that the session's end or an administrator ended.
        const QString name = signal == SIGHUP ? QStringLiteral("SIGHUP") : QStringLiteral("SIGTERM");
        services.Log(tovanel::Decision{tovanel::Decision::Kind::Signalled,
                                       QStringLiteral("Ended by %1: no power-off").arg(name), {}}
                         .with("TOVANEL_SIGNAL", name));
        Form1.endSession();
    });
}

// Shown minimised and without the focus, as FormCreate left it. Wayland
// can restore no minimised window, so there it waits for tick 0; and
// unseen (Visible set) it waits for the sequence's show, since a window
// manager that ignores the iconic start (mutter) would put it on screen.
void showFirst(watcher::TForm1 &Form1, const tovanel::Settings &settings)
{
    if (settings.Visible || QGuiApplication::platformName() == QLatin1String("wayland"))
        Form1.deferFirstShow();
    else
        Form1.show();
}

int runWatcher(QApplication &app, bool rehearse)
{
    if (skippedByShift())
        return 0;
    // The user's own file, else the site-wide defaults.
    const tovanel::SettingsLocation where = tovanel::findSettings();
    SettingsRead read = readSettingsOnce(where);
    tovanel::LinuxSystemServices linuxServices(std::move(read.ports));
    // A probe never holds the window up long for a scan of every process.
    linuxServices.setScanWait(std::chrono::milliseconds(150));
    const tovanel::SystemClock clock;

    Rehearsal rehearsal(linuxServices, rehearse);
    tovanel::SystemServices &services = rehearsal.services(linuxServices);
    if (rehearsal.on())
        services.Log(QStringLiteral("Rehearsal: the run goes as usual, but nothing is powered off or restarted"));
    if (skippedByFile(services, where))
        return 0;

    const tovanel::Settings settings = tovanel::LoadSettings(tovanel::Reader::Watcher, read.content);
    logStart(services, where.path);
    // Made before the window and kept past it: once the window is gone the
    // signals are still caught and let be, so that a rehearsal's last notice
    // is delivered and the window goes as usual.
    std::optional<tovanel::SignalPipe> endSignals;
    watcher::DesktopNotifier notifier;
    connectNotifications(notifier);
    const std::unique_ptr<tovanel::JobChecks> job = makeJobChecks(read.content, settings, services, notifier);
    watcher::TForm1 Form1(services, clock, *job, &notifier);
    watcher::putSettings(Form1, settings);
    Form1.putJob();
    if (rehearsal.on()) {
        Form1.markRehearsal();
        rehearsal.tell(&Form1, &notifier);
    }
    connectWindow(app, Form1, notifier);
    endOnSignals(endSignals.emplace({SIGTERM, SIGHUP}), Form1, services);
    showFirst(Form1, settings);

    const int code = app.exec();
    QObject::disconnect(&*endSignals, nullptr, &Form1, nullptr);
    rehearsal.tell(nullptr, &notifier);
    // The notice of the moment it would have powered off outlives the run.
    if (rehearsal.on())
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
    return tovanel::ui::runProgram([&app, rehearse] { return runWatcher(app, rehearse); });
}

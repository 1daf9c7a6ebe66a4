#pragma once

#include "job.h"
#include "settings_file.h"
#include "settings_schema.h"
#include "system_services.h"
#include "watch_events.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>
#include <span>

namespace watcher {

/// The status window's controls that the sequence works on, by their
/// designer names.
namespace controls {

/// The control of a setting, as the settings table places it.
template <typename Field>
constexpr const char *of(Field tovanel::Settings::*field)
{
    return tovanel::settingsKey(field).statusControl;
}

// The settings, put in once at start-up.
inline constexpr const char *File = of(&tovanel::Settings::File);
inline constexpr const char *StartHour = of(&tovanel::Settings::StartHour);
inline constexpr const char *StartMinute = of(&tovanel::Settings::StartMinute);
inline constexpr const char *EndHour = of(&tovanel::Settings::EndHour);
inline constexpr const char *EndMinute = of(&tovanel::Settings::EndMinute);
inline constexpr const char *IdleMinutes = of(&tovanel::Settings::IdleMinutes);
inline constexpr const char *QuitTime = of(&tovanel::Settings::QuitTime);
inline constexpr const char *ComPort = of(&tovanel::Settings::ComPort);
inline constexpr const char *Visible = of(&tovanel::Settings::Visible);
inline constexpr const char *IosFile = of(&tovanel::Settings::IosFile);
/// The check box of each weekday, by day number (1 = Sunday … 7 = Saturday).
inline constexpr const char *DayCheckBoxes[] = {
    nullptr,
    of(&tovanel::Settings::Sunday),
    of(&tovanel::Settings::Monday),
    of(&tovanel::Settings::Tuesday),
    of(&tovanel::Settings::Wednesday),
    of(&tovanel::Settings::Thursday),
    of(&tovanel::Settings::Friday),
    of(&tovanel::Settings::Saturday),
};

// The start-up snapshot.
inline constexpr char Date[] = "Label25";
inline constexpr char SplashDate[] = "Label34";
inline constexpr char SnapDayOfWeek[] = "Label26";
inline constexpr char SnapHour[] = "Label28";
inline constexpr char SnapMinute[] = "Label29";

// The run state and what the sequence shows of it.
inline constexpr char Ticks[] = "Label1";
inline constexpr char Minutes[] = "Label2";
inline constexpr char Seconds[] = "Label3";
inline constexpr char Remaining[] = "Label23";
inline constexpr char MonitorState[] = "Label24";
inline constexpr char LaunchMark[] = "Label27";
inline constexpr char LineState[] = "Label30";
inline constexpr char FreeCount[] = "Label31";

} // namespace controls

/// A label's caption when the window is created (CP932).
struct InitialCaption {
    const char *control;
    QByteArray text;
};

/// The captions of the run state's labels at creation: the sequence reads
/// them before it first writes them, and the window shows them until then.
/// Every window over the sequence starts with these.
std::span<const InitialCaption> initialCaptions();

/// One of the job's checks as the window shows it: its kind ("program",
/// "process", "network", "port"), what names it (the program's running
/// child, the process, the interface and its rate, the port), and whether it
/// holds the job now.
struct ShownCheck {
    QString kind;
    QString shown;
    bool busy = false;

    bool operator==(const ShownCheck &) const = default;
};

/// The values and operations of the status window that the watch sequence
/// works on. Captions are CP932 bytes and read back exactly as written;
/// numbers are held as their decimal text. The status window implements this
/// over its real controls, tests over a small table.
class WatchWindow {
public:
    virtual ~WatchWindow() = default;

    /// Caption of a label, by its control name ("Label16").
    virtual QByteArray caption(const char *label) const = 0;
    virtual void setCaption(const char *label, const QByteArray &text) = 0;

    /// Tick of a check box, by its control name ("CheckBox8").
    virtual bool isChecked(const char *checkBox) const = 0;
    virtual void setChecked(const char *checkBox, bool checked) = 0;

    virtual void hideWindow() = 0;
    virtual void showWindow() = 0;
    /// Restores the window from the minimised state; on a hidden window the
    /// state only applies when it is next shown.
    virtual void setNormalState() = 0;
    virtual void hideSplash() = 0;
    /// Ends the program once the current tick has run to its end.
    virtual void closeWindow() = 0;
    /// Shows that a refused power-off waits to be asked again, and why (in
    /// words for the user); an empty `why` takes that away.
    virtual void showPowerOffWaiting(const QString &why) { Q_UNUSED(why); }
    /// Shows the seconds left before the power-off while the job reads
    /// free and one is coming; a negative number takes that away.
    virtual void showPowerOffIn(int seconds) { Q_UNUSED(seconds); }
    /// With more than one check of the job, each one's state on this tick, in
    /// their order: the window names the first that holds the job where the
    /// port is shown, and lists them all in its description.
    virtual void showJobChecks(const QList<ShownCheck> &checks) { Q_UNUSED(checks); }
};

/// Why logind refused, in short Japanese words for the user: who holds the
/// block, not permitted, no logind, no answer. The log keeps the raw reason.
QString refusalInWords(const tovanel::SessionEndResult &result);

/// A 16-bit number as a caption: decimal text, at most five characters (a
/// value below -9999 keeps only its first five).
QByteArray numberCaption(qint16 value);

/// Puts the loaded settings into the window's controls, in the start
/// routine's order.
void putSettings(WatchWindow &window, const tovanel::Settings &settings);

/// Takes the start-up snapshot into the window: the date text, the weekday,
/// the hour and the minute.
void putSnapshot(WatchWindow &window, const QDateTime &now, const QString &shortDate);

/// The watch sequence: Timer1Timer's logic, run once a second.
///
/// Ticks and FreeCount live in their labels as decimal text wider than
/// 16 bits, so a run past 32767 ticks keeps counting: the elapsed display and
/// the delay never wrap, the fixed-tick steps never come round again, and
/// FreeCount meets QuitTime at most once between wake-ups. All other numbers
/// are read back as 16-bit values.
///
/// A wake-up from a suspend, as the services report it, starts the free
/// count afresh: the power-off comes no sooner than QuitTime free ticks
/// after it.
class WatchSequence {
public:
    /// A refused power-off is asked again, while the line stays free, at the
    /// latest after this many more free ticks (at most once a minute), and
    /// at once when the services report the block lifted.
    static constexpr qint64 RetryFreeTicks = 60;

    /// Each monitored tick asks `job` whether the job is busy, probing the
    /// line first when the job watches it. `events`, when given, hears when
    /// the line is free and of refusals.
    WatchSequence(WatchWindow &window, tovanel::SystemServices &services, tovanel::Job &job,
                  WatchEvents *events = nullptr);

    /// Runs one tick. Returns false once the run has ended because the
    /// session end or restart was accepted: no later tick may run then.
    /// An accepted request also asks the window to close. Once a close has
    /// been requested, later calls do nothing.
    /// Throws std::invalid_argument when a caption that should hold a number
    /// does not (only a window that was never filled has such captions).
    bool Timer1Timer();

    /// The services say a look that a probe waits for is in: the tick that
    /// began it, when its decision still waits, is decided now. Returns
    /// false once the run has ended, as Timer1Timer() does.
    bool LookIn();

private:
    /// What a step leaves for the rest of the tick.
    enum class Then { GoOn, EndTick, EndRun };

    /// A monitored tick, as its decision needs it.
    struct Monitored {
        qint64 n = 0;
        qint64 freeCount = 0;
        qint16 quitTime = 0;
        bool deciding = false; ///< the free count reaches QuitTime on this tick
        bool askAgain = false; ///< a refused power-off is asked again on this tick
        bool beforeExit() const { return deciding || askAgain; }
    };

    // The steps of a tick, in their order.
    void startAfreshOnWakeUp();                           // every tick, first
    void setWindowMode();                                 // tick 0
    Then restartOnHiddenFile();                           // tick 2
    void closeOutsideTimeWindow();                        // tick 2
    Then powerOffOnDisabledDay();                         // tick 3
    void launchProgram();                                 // tick 4, after the splash
    void countTick(qint64 n);                             // every tick
    Then waitBeforeMonitoring(qint16 idle, qint64 n);     // every tick
    Then monitorPort(qint16 idle, qint64 n);              // once the wait is over
    /// The rest of a monitored tick, once its probe is in (null: the job
    /// does not watch the port).
    Then decide(const Monitored &tick, const tovanel::PortProbe *probe);
    /// Decides the tick that waits for its look, when the look is in.
    Then decideWaiting();
    void announceNextProbe(qint16 idle, qint64 n);        // every tick, at its end

    /// Asks for the end of the session of the kind `kind` and logs `decision` with
    /// the answer, followed by `refused` when refused. An accepted request
    /// ends the run.
    /// `again` marks a repeated request: its refusal is logged and told
    /// only when its reason differs from the last one.
    Then askToEnd(SessionEnd kind, const tovanel::Decision &decision, const QString &refused, bool again = false);
    /// The line's state as the warning needs it, on each monitored tick.
    void warnOfPowerOff(bool free, qint64 n, qint64 freeCount, qint16 quitTime);
    /// Whether a tick with this free count asks again after a refusal,
    /// leaving aside a lifting of the block.
    bool retryDue(qint64 freeCount) const;
    void requestClose();
    void endRun();
    qint16 number(const char *label) const;
    qint64 wideNumber(const char *label) const;
    QString text(const char *label) const;

    WatchWindow &m_window;
    tovanel::SystemServices &m_services;
    tovanel::Job &m_job;
    const bool m_portOnly; ///< the job is the line alone: the line's changes are logged in its words
    /// The kind of each of the job's checks, in the order of its answers: the
    /// same for the whole run, so read once.
    const QList<QString> m_checkKinds;
    WatchEvents *m_events;
    bool m_ended = false;
    bool m_closeRequested = false;
    int m_lastProbe = -1; ///< for the log: -1 none yet, 0 the line was held, 1 free
    bool m_warned = false;             // the observer was told the line is free, and not told otherwise since
    bool m_powerOffRefused = false;    // the free-port power-off was refused: it is asked again
    bool m_liftSeen = false;           // the services reported the block lifted while the line was free
    bool m_waitingShown = false;       // the window says that the power-off waits
    qint64 m_lastAskFreeCount = 0;     // FreeCount when the power-off was last asked for
    tovanel::SessionEndResult m_lastRefusal; // the answer of the last refused request
    /// A tick whose free answer would end the session, waiting for the look
    /// at open files it rests on; later ticks count and show the time, and
    /// neither probe nor decide, until it is decided.
    std::optional<Monitored> m_waiting;
};

} // namespace watcher

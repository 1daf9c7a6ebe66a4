#pragma once

#include "clock.h"
#include "system_services.h"
#include "watch_sequence.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;

namespace Ui {
class TForm1;
}

namespace watcher {

class CaptionStore;

/// The status window Form1: the user's view of the settings and of the watch,
/// and the store of the watch sequence's state. Label captions are kept by a
/// CaptionStore; the hidden labels and CheckBox8 hold values nobody sees.
class TForm1 final : public QWidget, public WatchWindow {
    Q_OBJECT

public:
    /// Builds the window from its layout, starts Timer1 and runs FormCreate.
    /// The window is not shown. `job` and `events` are handed to the watch
    /// sequence.
    TForm1(tovanel::SystemServices &services, const tovanel::Clock &clock, tovanel::Job &job,
           WatchEvents *events = nullptr, QWidget *parent = nullptr);
    ~TForm1() override;

    // WatchWindow
    QByteArray caption(const char *label) const override;
    void setCaption(const char *label, const QByteArray &text) override;
    bool isChecked(const char *checkBox) const override;
    void setChecked(const char *checkBox, bool checked) override;
    void hideWindow() override;
    void showWindow() override;
    void setNormalState() override;
    void hideSplash() override;
    void closeWindow() override;
    /// In the title, after the designed one: "電源切断待ち: " and why.
    void showPowerOffWaiting(const QString &why) override;
    /// "Tovanel - あと N 秒で電源を切ります" in the title, one fewer each tick.
    void showPowerOffIn(int seconds) override;
    /// The check that holds the job in the port's place ("プログラム
    /// nightjob", "rsync", "eth0 120 B/s", the port); every check and its
    /// state in the port label's tooltip and accessible description.
    void showJobChecks(const QList<ShownCheck> &checks) override;

    QTimer *timer1() { return &m_timer1; }
    /// For a job that leaves the port out, once the settings are in: the
    /// port's caption names what is watched in its place, the interface,
    /// else "プログラム", else the first process. Otherwise nothing changes.
    void putJob();
    /// True once the run is over: the window was closed or the session end
    /// was accepted. No tick runs after that.
    bool runEnded() const { return m_runEnded; }
    /// In place of the start routine's show: for a platform that can neither
    /// show a window minimised and restore it later nor keep the focus from
    /// it (Wayland), the window stays off the screen until tick 0 sets the
    /// normal state, and is shown then; unseen, it waits for the sequence's
    /// own show.
    void deferFirstShow();

    /// A rehearsal run: from now on the title says so after the designed one.
    void markRehearsal();
    /// The rehearsal reached the moment it would power off or restart: the
    /// title says so. The run then ends as after an accepted request, but a
    /// window on screen stays a few seconds more, or until it is closed,
    /// before finished() is emitted.
    void showRehearsedEnd(SessionEnd kind);

public slots:
    void Timer1Timer();
    void Button1Click();
    /// The session is ending (session manager, SIGTERM, SIGHUP): agree and
    /// end the run; the launched program is left alone.
    void endSession();

signals:
    /// Emitted once, when the run is over (after a rehearsal's end, once its
    /// window has closed); the start routine quits on it.
    void finished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    /// How a run ends.
    enum class RunEnd {
        BySequence, ///< the sequence closed the window or had the session end accepted
        Cancelled,  ///< the cancel button, or the warning's cancel action
        SessionEnded, ///< the session ends (SIGTERM, SIGHUP)
        WindowClosed, ///< the window was closed (its menu, close(), the session manager's Quit)
    };

    void FormCreate();
    /// A look that the sequence waits for is in (queued from the services' thread).
    void lookIn();
    void setupControls();
    /// The one path to the end of a run: stops Timer1, closes the window and
    /// emits finished(), each once. A rehearsal's end on screen stays a few
    /// seconds first, with no tick running; a later cancel, session end or
    /// close then closes it at once. Any other later end changes nothing.
    void endRun(RunEnd how);
    void restoreCentred();
    void handle(const std::function<void()> &handler);
    struct CheckBox {
        QByteArray name;
        QCheckBox *box = nullptr;
    };

    QCheckBox *checkBox(const char *name) const;

    std::unique_ptr<Ui::TForm1> ui;
    tovanel::SystemServices &m_services;
    const tovanel::Clock &m_clock;
    tovanel::Job &m_job;
    WatchSequence m_sequence;
    QTimer m_timer1;
    std::unique_ptr<CaptionStore> m_captions;
    std::vector<CheckBox> m_checkBoxes;  // by name
    bool m_closeRequested = false; // by the sequence: the run ends once the tick is over
    bool m_normalPending = false;
    bool m_firstShowDeferred = false;
    bool m_runEnded = false;
    QString m_designedTitle;  // the title of the layout, once a note has been put after it
    bool m_rehearsedEnd = false; // the rehearsal reached the moment it would end the session
    bool m_rehearsal = false;
    QList<ShownCheck> m_shownChecks; // as last shown
    QString m_waitingWhy;     // why a refused power-off waits; empty: it does not
    int m_secondsLeft = -1;   // before the power-off; negative: none coming
    void showTitle();
    bool m_lingering = false;    // the run has ended; the window shows that moment for a while
};

} // namespace watcher

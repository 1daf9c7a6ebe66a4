#pragma once

#include "watch_sequence.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QList>

#include <algorithm>
#include <functional>

namespace watcher {

/// What the sequence asked of a window, besides captions and check boxes.
enum class WindowEvent { Hide, Show, Normal, Splash, Close };

/// A status window as a table, for runs of the sequence that show nothing:
/// the check tool's dry run and the tests. The captions and check boxes are
/// kept by control name, starting with the window's initial captions; the
/// window operations are recorded in `events` and handed to `onEvent` when
/// one is set, to keep them in order with other calls.
class CaptionTable final : public WatchWindow {
public:
    CaptionTable();

    QByteArray caption(const char *label) const override;
    void setCaption(const char *label, const QByteArray &text) override;
    bool isChecked(const char *checkBox) const override;
    void setChecked(const char *checkBox, bool checked) override;

    void hideWindow() override;
    void showWindow() override;
    void setNormalState() override;
    void hideSplash() override;
    void closeWindow() override;
    void showPowerOffWaiting(const QString &why) override { waitingNotes << why; }
    void showJobChecks(const QList<ShownCheck> &checks) override
    {
        const auto holder = std::find_if(checks.cbegin(), checks.cend(), [](const ShownCheck &c) { return c.busy; });
        const QString shown = holder == checks.cend() ? QString() : holder->kind + u' ' + holder->shown;
        if (holders.isEmpty() || holders.last() != shown)
            holders << shown;
    }
    void showPowerOffIn(int seconds) override
    {
        if (seconds != (countdown.isEmpty() ? -1 : countdown.last()))
            countdown << seconds;
    }

    /// The window starts shown (minimised) once the message loop runs.
    bool visible() const { return m_visible; }

    QList<WindowEvent> events;
    std::function<void(WindowEvent)> onEvent;
    bool closed = false;
    /// Each note that a refused power-off waits, in order; "" takes it away.
    QStringList waitingNotes;
    /// Each change of the check that holds the job, "kind shown"; "" none.
    QStringList holders;
    /// Each change of the seconds shown before the power-off; -1: none.
    QList<int> countdown;

private:
    void record(WindowEvent event);

    QHash<QByteArray, QByteArray> m_captions;
    QHash<QByteArray, bool> m_checks;
    bool m_visible = true;
};

} // namespace watcher

#pragma once

#include "settings_file.h"
#include "system_services.h"

#include <QByteArray>
#include <QDateTime>

namespace watcher {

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
};

/// A 16-bit number as a caption: decimal text, at most five characters (a
/// value below -9999 keeps only its first five).
QByteArray numberCaption(qint16 value);

/// Puts the loaded settings into the window's controls, in the start
/// routine's order.
void putSettings(WatchWindow &window, const tovanel::WatchSettings &settings);

/// Takes the start-up snapshot into the window: the date text into Label25
/// and Label34, the weekday into Label26, the hour and minute into Label28
/// and Label29.
void putSnapshot(WatchWindow &window, const QDateTime &now, const QString &shortDate);

/// The watch sequence: Timer1Timer's logic, run once a second.
///
/// Ticks and FreeCount live in Label1 and Label31 as decimal text wider than
/// 16 bits, so a run past 32767 ticks keeps counting: the elapsed display and
/// the delay never wrap, the fixed-tick steps never come round again, and
/// FreeCount meets QuitTime at most once. All other numbers are read back as
/// 16-bit values.
class WatchSequence {
public:
    WatchSequence(WatchWindow &window, tovanel::SystemServices &services);

    /// Runs one tick. Returns false once the run has ended because the
    /// session end or restart was accepted: no later tick may run then.
    /// An accepted request also asks the window to close. Once a close has
    /// been requested, later calls do nothing.
    /// Throws std::invalid_argument when a caption that should hold a number
    /// does not (only a window that was never filled has such captions).
    bool Timer1Timer();

private:
    void requestClose();
    void endRun();
    qint16 number(const char *label) const;
    qint64 wideNumber(const char *label) const;
    QString text(const char *label) const;

    WatchWindow &m_window;
    tovanel::SystemServices &m_services;
    bool m_ended = false;
    bool m_closeRequested = false;
};

} // namespace watcher

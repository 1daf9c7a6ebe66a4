#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

class QKeyEvent;
class QWidget;

namespace tovanel::ui {

/// The application title: the caption of the boxes of errors raised inside
/// event handlers. It is not Qt's applicationDisplayName, which would be
/// appended to every window title.
inline const QString ApplicationTitle = QStringLiteral("Tovanel 1.0");

/// The title of the box that reports an error ending the program, in the
/// language of the texts.
QString applicationErrorTitle();

/// Registers the resource file (icons); the programs call it once at start,
/// and programIcon() makes sure of it.
void initResources();

/// The program's icon, 32 × 32, from the resource file; decoded once.
QPixmap programIcon();

/// The families of the forms' font, first choice first: fontconfig has no
/// alias for the Windows names, and IPAGothic has their metrics.
QStringList formFontFamilies();

/// A font by a list of families, so that a missing first choice falls back
/// to the next rather than to an unrelated default.
QFont familyFont(const QStringList &families, int pixelSize);

/// The forms' font: the form font families at `pixelSize` pixels. A form
/// takes it before its controls are created, so that they are made in it
/// rather than each changed to it afterwards.
QFont formFont(int pixelSize = 15);

/// Sets the colour of `widget`'s texts: window text, button text and text.
void setTextColour(QWidget *widget, const QColor &colour);

/// The look every form shares: a frame of `kind` (Qt::Dialog or Qt::Window)
/// with a title and a close button only, fixed at its present size, the form
/// font of `pixelSize` pixels and black text.
void setupForm(QWidget *form, Qt::WindowType kind = Qt::Dialog, int pixelSize = 15);

/// The dialogs have no cancel button, so Esc closes nothing: true when
/// `event` is Esc and has been taken, false for any other key.
bool takeEscape(QKeyEvent *event);

/// Runs `handler` at the edge of an event handler: an exception of any kind
/// that escapes it is shown in a box captioned with the application title,
/// and the program goes on. While one such box is open, further errors go to
/// `log` (or to Qt's warning log when none is given) instead of stacking a
/// second box.
void runHandler(QWidget *owner, const std::function<void()> &handler,
                const std::function<void(const QString &)> &log = {});

/// The platform's error report: an application-modal box with `title` and
/// `message`. The programs title it applicationErrorTitle().
void showApplicationError(const QString &title, const QString &message);

/// Held while a program makes its application object, from construction to
/// release(). Qt aborts a program that finds no display it can open, after
/// lines of its own. Under the guard such a program instead says in one line
/// on stderr that it needs a desktop session and ends with exit code 1:
/// only that line without any display (as on a text console or over ssh,
/// with neither DISPLAY nor WAYLAND_DISPLAY set), after Qt's account of the
/// failure where a display or a platform was named. Qt's messages of a
/// successful start come out at release(), unchanged. An explicit platform
/// (QT_QPA_PLATFORM, -platform) is Qt's to open as ever.
class DesktopSessionGuard {
public:
    explicit DesktopSessionGuard(const QString &program);
    ~DesktopSessionGuard();
    DesktopSessionGuard(const DesktopSessionGuard &) = delete;
    DesktopSessionGuard &operator=(const DesktopSessionGuard &) = delete;

    void release();

private:
    bool m_held = false;
};

/// Runs a program's start routine: an exception that escapes it is reported
/// by showApplicationError and the program ends with exit code 1.
int runProgram(const std::function<int()> &startRoutine);

} // namespace tovanel::ui

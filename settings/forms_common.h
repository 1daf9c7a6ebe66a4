#pragma once

#include <QFont>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>

namespace settings {

/// The application title: the caption of the error boxes. It is not set as
/// Qt's applicationDisplayName, which would be appended to every window title.
inline const QString ApplicationTitle = QStringLiteral("Tovanel 1.0");

/// The program's icon, shared by the dialog's window and the About box.
QPixmap programIcon();

/// The window look every form shares: a fixed client size, a frame with a
/// title and a close button only, and the dialog font of `pixelSize` pixels.
void setupForm(QWidget *form, int pixelSize = 15);

/// Centres `form` on the primary screen by its outer size, dropping the
/// remainders of the divisions towards zero.
void centreOnScreen(QWidget *form);

/// A font by a list of families, so that a missing first choice falls back
/// to the next rather than to an unrelated default.
QFont familyFont(const QStringList &families, int pixelSize);

/// Shows the error box of an event handler, captioned with the application title.
void showHandlerError(QWidget *owner, const QString &message);

/// Runs one event handler; an error it raises is shown in a box captioned
/// with the application title, and the program goes on.
template <typename Handler>
void runHandler(QWidget *owner, Handler &&handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        showHandlerError(owner, QString::fromUtf8(error.what()));
    }
}

} // namespace settings

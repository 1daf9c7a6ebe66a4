#pragma once

class QWidget;

namespace tovanel::ui {

/// Centres `form` on the primary screen by its outer size, frame included:
/// top := (screen height − outer height) / 2, left := (screen width − outer
/// width) / 2, each division dropping its remainder towards zero. While the
/// window manager has not framed the window yet, the outer size is the client
/// size; the form is then centred again, once, as soon as its frame is known
/// and it is not minimised. A form that starts minimised calls this again
/// just before it is restored, so that it appears centred.
void centreOnScreen(QWidget *form);

} // namespace tovanel::ui

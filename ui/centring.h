#pragma once

class QWidget;

namespace tovanel::ui {

/// Centres `form` on the primary screen by its outer size, frame included:
/// top := (screen height − outer height) / 2, left := (screen width − outer
/// width) / 2, each division dropping its remainder towards zero.
void centreOnScreen(QWidget *form);

} // namespace tovanel::ui

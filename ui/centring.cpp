#include "centring.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tovanel::ui {

void centreOnScreen(QWidget *form)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize screenSize = screen->size();
    const QSize outer = form->frameGeometry().size();
    const int top = (screenSize.height() - outer.height()) / 2;
    const int left = (screenSize.width() - outer.width()) / 2;
    form->move(left, top);
}

} // namespace tovanel::ui

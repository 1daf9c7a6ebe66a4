#include "centring.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tovanel::ui {

namespace {

// Until the window manager has framed a window, Qt gives its outer size as
// the client size alone.
bool framed(const QWidget *form)
{
    return form->frameGeometry().size() != form->geometry().size();
}

void place(QWidget *form)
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

// Centres its form once more as soon as the frame is known. A minimised form
// is left where it is: moving it would have it restored (under openbox, for
// one); its owner centres it again just before restoring it.
class FrameWatch final : public QObject {
public:
    explicit FrameWatch(QWidget *form)
        : QObject(form)
    {
        form->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::WindowStateChange:
            break;
        default:
            return false;
        }
        auto *form = static_cast<QWidget *>(watched);
        if (framed(form) && !form->isMinimized()) {
            form->removeEventFilter(this);
            deleteLater();
            place(form);
        }
        return false;
    }
};

} // namespace

void centreOnScreen(QWidget *form)
{
    place(form);
    if (framed(form))
        return;
    const QObjectList &children = form->children();
    if (std::none_of(children.begin(), children.end(), [](QObject *child) { return dynamic_cast<FrameWatch *>(child); }))
        new FrameWatch(form);
}

} // namespace tovanel::ui

/*
 * Gives forms a common icon, font, frame and position, and supplies the error box that runHandler
 * in the header opens when a handler throws a std::exception. setupForm takes the form's size as
 * final, so the form must be laid out before the call.
 */
#include "forms_common.h"

#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QScreen>

// The resource file lives in a static library: pull it in by name.
static void initTovanelResources()
{
    // The macro declares an external function, so it has to stand outside any namespace.
    Q_INIT_RESOURCE(tovanel);
}

namespace settings {

QPixmap programIcon()
{
    // The static initialiser registers the resources once, before the first load from them.
    static const bool loaded = (initTovanelResources(), true);
    Q_UNUSED(loaded);
    // Decoded once; the dialog and the About box share the image.
    const QString key = QStringLiteral(":/icons/tovanel-32.png");
    QPixmap icon;
    // The cache may drop the image at any time; it is then simply loaded again.
    if (!QPixmapCache::find(key, &icon)) {
        icon.load(key);
        QPixmapCache::insert(key, icon);
    }
    return icon;
}

QFont familyFont(const QStringList &families, int pixelSize)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

void setupForm(QWidget *form, int pixelSize)
{
    // Changing window flags hides a visible widget, so this belongs before the form is shown.
    form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                         | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    form->setFixedSize(form->size());
    form->setFont(familyFont({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
                              QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")},
                             pixelSize));
    QPalette palette = form->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    form->setPalette(palette);
}

void centreOnScreen(QWidget *form)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize screenSize = screen->size();
    const QSize formSize = form->frameGeometry().size();
    // A height of 1080 and a form of 401 give 679 / 2 = 339.
    const int top = (screenSize.height() - formSize.height()) / 2;
    const int left = (screenSize.width() - formSize.width()) / 2;
    form->move(left, top);
}

void showHandlerError(QWidget *owner, const QString &message)
{
    QMessageBox::critical(owner, ApplicationTitle, message);
}

} // namespace settings

/*
 * Covers the two ends of a program's life that Qt leaves rough, start-up without a display and
 * exceptions that escape, along with the look the forms share. While the application object is
 * made, a guard swaps in a message handler that queues Qt's messages in file-level variables; they
 * are replayed on release, or a fatal one ends the process with a plain explanation. Later,
 * exceptions become message boxes: runHandler lets the program go on, runProgram ends it. Both
 * take their text from one helper that rethrows the current exception. The file-level state has no
 * lock and serves one guard at a time.
 */
#include "program_shell.h"

#include "display_text.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <QMessageBox>
#include <QPalette>
#include <QPixmapCache>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

// The resource file is compiled into this static library: it must be
// registered by name, outside any namespace.
static void initTovanelResources()
{
    Q_INIT_RESOURCE(tovanel);
}

namespace tovanel::ui {

namespace {

// The handler's error box that is open now, if any: a handler that fails
// every second must not stack a box a tick.
QPointer<QMessageBox> g_openErrorBox;

// Call it only from inside a catch block: the bare throw rethrows the exception being handled, and
// with none in flight it would end the program through std::terminate.
QString messageOfCurrentException()
{
    try {
        throw;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// What the desktop session guard holds while it is installed.
struct HeldMessage {
    QtMsgType type;
    // A copy, because the context holds a bare pointer that need not outlive the handler call.
    QByteArray category;
    QString text;
};
QtMessageHandler g_previousHandler = nullptr;
QByteArray g_guardedProgram;
std::vector<HeldMessage> g_heldMessages;

QString describedVariable(const char *name)
{
    const QByteArray value = qgetenv(name);
    return QStringLiteral("%1=%2").arg(QLatin1StringView(name), displayText(value));
}

// The result points into `held`, so it must not outlive that message.
QMessageLogContext contextOf(const HeldMessage &held)
{
    return QMessageLogContext(nullptr, 0, nullptr, held.category.isEmpty() ? nullptr : held.category.constData());
}

// Qt calls this for each message while the guard is installed. Anything below fatal is queued and
// printed nowhere yet; a fatal message never returns from here.
void holdOrRefuse(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtFatalMsg) {
        g_heldMessages.push_back({type, QByteArray(context.category), text});
        return;
    }
    // Qt's only fatal error while it makes the application object: no
    // platform could be opened. Without any display that is all there is to
    // say; otherwise Qt's own account of what failed comes first.
    QString why;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        why = QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    } else {
        // Inside a handler Qt passes no message to a handler, so they are
        // written here, formatted as Qt would.
        for (const HeldMessage &held : std::exchange(g_heldMessages, {})) {
            const QByteArray text = qFormatLogMessage(held.type, contextOf(held), held.text).toLocal8Bit() + '\n';
            std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        }
        // At least one of the three is non-empty in this branch, so the list cannot come out
        // blank.
        QStringList set;
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
            if (!qEnvironmentVariableIsEmpty(name))
                set << describedVariable(name);
        }
        why = QStringLiteral("no display could be opened with %1").arg(set.join(QStringLiteral(", ")));
    }
    const QByteArray line = g_guardedProgram + ": needs a desktop session (" + why.toUtf8() + ")\n";
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    // No destructors or exit handlers run, as the application object is only half made. Buffered
    // output may be lost this way too, hence the flush just before.
    std::_Exit(1);
}

} // namespace

DesktopSessionGuard::DesktopSessionGuard(const QString &program) : m_held(true)
{
    g_guardedProgram = program.toUtf8();
    g_heldMessages.clear();
    g_previousHandler = qInstallMessageHandler(holdOrRefuse);
}

DesktopSessionGuard::~DesktopSessionGuard()
{
    release();
}

void DesktopSessionGuard::release()
{
    if (!m_held)
        return;
    // Makes the destructor do nothing after an explicit release(); a second pass would put the old
    // handler back over one installed since.
    m_held = false;
    // The old handler must be back before the replay: otherwise each message would reach
    // holdOrRefuse again and be queued instead of printed.
    qInstallMessageHandler(g_previousHandler);
    for (const HeldMessage &held : std::exchange(g_heldMessages, {}))
        qt_message_output(held.type, contextOf(held), held.text);
}

QString applicationErrorTitle()
{
    return QCoreApplication::translate("tovanel::ui", "アプリケーション エラー");
}

void initResources()
{
    static const bool registered = (initTovanelResources(), true);
    Q_UNUSED(registered);
}

QPixmap programIcon()
{
    initResources();
    const QString key = QStringLiteral(":/icons/tovanel-32.png");
    QPixmap icon;
    // The cache may drop the pixmap to stay within its size limit; a miss then simply loads it
    // again.
    if (!QPixmapCache::find(key, &icon)) {
        icon.load(key);
        QPixmapCache::insert(key, icon);
    }
    return icon;
}

QStringList formFontFamilies()
{
    return {QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic"),
            QStringLiteral("Noto Sans CJK JP")};
}

QFont familyFont(const QStringList &families, int pixelSize)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

QFont formFont(int pixelSize)
{
    return familyFont(formFontFamilies(), pixelSize);
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

void setupForm(QWidget *form, Qt::WindowType kind, int pixelSize)
{
    // CustomizeWindowHint switches off the default decorations, leaving the ones listed. Changing
    // the flags hides a window that is already shown, so this belongs before show().
    form->setWindowFlags(kind | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint);
    // Takes the size of this moment as both minimum and maximum, so the form must have its final
    // size before the call.
    form->setFixedSize(form->size());
    form->setFont(formFont(pixelSize));
    setTextColour(form, Qt::black);
}

void runHandler(QWidget *owner, const std::function<void()> &handler,
                const std::function<void(const QString &)> &log)
{
    // Only the text leaves the catch block, so the exception is gone before the box starts its own
    // event loop.
    QString message;
    try {
        handler();
        return;
    } catch (...) {
        message = messageOfCurrentException();
    }
    if (g_openErrorBox) {
        const QString line = QStringLiteral("error while an error box is open: ") + message;
        if (log)
            log(line);
        else
            qWarning("%s", qUtf8Printable(line));
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle, message, QMessageBox::Ok, owner);
    // The pointer turns null by itself when the box is destroyed at the end of this function, so
    // nothing has to reset it.
    g_openErrorBox = &box;
    box.exec();
}

void showApplicationError(const QString &title, const QString &message)
{
    QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool takeEscape(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape)
        return false;
    // The caller must then skip the base class's key handling, since QDialog closes on Esc.
    event->accept();
    return true;
}

int runProgram(const std::function<int()> &startRoutine)
{
    QString message;
    try {
        return startRoutine();
    } catch (...) {
        message = messageOfCurrentException();
    }
    // The box needs a living QApplication, so the application object must be made outside
    // `startRoutine`: one made inside is already destroyed here.
    showApplicationError(applicationErrorTitle(), message);
    return 1;
}

} // namespace tovanel::ui

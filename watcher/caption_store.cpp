#include "caption_store.h"

#include "cp932.h"
#include "name_table.h"
#include "watch_sequence.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace watcher {

namespace {

// The texts of the run's state, shown in the language of the texts. Every
// other caption is data (a number, the command line, the port, the date) and
// is shown as it is.
const char *const StatusTexts[] = {
    QT_TRANSLATE_NOOP("watcher::TForm1", "[未監視]"), QT_TRANSLATE_NOOP("watcher::TForm1", "[監視中]"),
    QT_TRANSLATE_NOOP("watcher::TForm1", "[接続中]"), QT_TRANSLATE_NOOP("watcher::TForm1", "[未接続]"),
    QT_TRANSLATE_NOOP("watcher::TForm1", "実行中"),
};

bool holdsStatusText(const QByteArray &name)
{
    return name == controls::MonitorState || name == controls::LineState || name == controls::LaunchMark;
}

QString shownText(const QByteArray &name, const QString &text)
{
    if (!holdsStatusText(name))
        return text;
    const QByteArray utf8 = text.toUtf8();
    for (const char *status : StatusTexts) {
        if (utf8 == status)
            return QCoreApplication::translate("watcher::TForm1", status);
    }
    return text;
}

// The most size hints a label keeps: the elapsed seconds take 60 texts.
constexpr qsizetype MaxKeptHints = 64;

// Labels size themselves to their text; a right-aligned one keeps its right edge.
void fitToText(QLabel *label, QSize hint)
{
    QRect geometry = label->geometry();
    if (label->alignment() & Qt::AlignRight)
        geometry.setLeft(geometry.right() + 1 - hint.width());
    geometry.setSize(hint);
    label->setGeometry(geometry);
}

// True when every decimal digit has the same advance in `metrics`: then a
// text of digits only takes the size of any other of its length.
bool evenDigits(const QFontMetrics &metrics)
{
    const int width = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != width)
            return false;
    }
    return true;
}

bool digitsOnly(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

} // namespace

CaptionStore::CaptionStore(QWidget &window, QLabel *portLabel, int portRoom)
    : m_portLabel(portLabel), m_portRoom(portRoom)
{
    // The run state's captions come from the sequence's one table: the layout
    // file cannot keep the six blanks of the line state.
    for (const InitialCaption &initial : initialCaptions())
        window.findChild<QLabel *>(QLatin1StringView(initial.control))
            ->setText(shownText(initial.control, tovanel::cp932::decode(initial.text)));

    for (QLabel *label : window.findChildren<QLabel *>()) {
        if (!label->objectName().startsWith(QLatin1String("Label")))
            continue;
        // Captions at creation are plain ASCII or encodable Japanese.
        Caption caption;
        caption.name = label->objectName().toLatin1();
        caption.label = label;
        caption.text = tovanel::cp932::encode(label->text()).value_or(QByteArray());
        for (const InitialCaption &initial : initialCaptions()) {
            if (caption.name == initial.control)
                caption.text = initial.text;
        }
        if (label->isHidden()) {
            caption.fitPending = true;
            label->installEventFilter(this);
        } else {
            fit(caption);
        }
        m_captions.push_back(std::move(caption));
    }
    sortByName(m_captions);
}

CaptionStore::Caption &CaptionStore::captionOf(const char *name)
{
    Caption *found = findByName(m_captions, name);
    if (!found)
        throw std::invalid_argument(std::string("no label named ") + name);
    return *found;
}

const CaptionStore::Caption &CaptionStore::captionOf(const char *name) const
{
    const Caption *found = findByName(m_captions, name);
    if (!found)
        throw std::invalid_argument(std::string("no label named ") + name);
    return *found;
}

QByteArray CaptionStore::caption(const char *name) const
{
    return captionOf(name).text;
}

void CaptionStore::setCaption(const char *name, const QByteArray &text)
{
    Caption &caption = captionOf(name);
    if (caption.text == text)
        return;
    caption.text = text;
    display(caption);
}

void CaptionStore::showInstead(const char *name, const QString &text)
{
    Caption &caption = captionOf(name);
    if (caption.instead == text && caption.instead.isNull() == text.isNull())
        return;
    caption.instead = text;
    display(caption);
}

void CaptionStore::display(Caption &caption)
{
    // A hidden label keeps its text without laying it out: setText neither
    // measures nor repaints it. It is sized when it is shown.
    const QString shown = caption.instead.isNull() ? shownText(caption.name, tovanel::cp932::decode(caption.text))
                                                   : caption.instead;
    if (caption.label == m_portLabel) {
        const QString elided = caption.label->fontMetrics().elidedText(shown, Qt::ElideMiddle, m_portRoom);
        caption.label->setText(elided);
        caption.label->setToolTip(elided == shown ? QString() : shown);
    } else {
        caption.label->setText(shown);
    }
    if (caption.label->isHidden()) {
        if (!caption.fitPending) {
            caption.fitPending = true;
            caption.label->installEventFilter(this);
        }
        return;
    }
    caption.fitPending = false;
    fit(caption);
}

// A label's size hint lays its text out three times; the hint of a text it
// has shown before is taken from those it keeps. Where the font's digits are
// all of one width, the counters' texts are kept by their length alone.
void CaptionStore::fit(Caption &caption)
{
    const QString shown = caption.label->text();
    if (caption.evenDigits == Caption::Unknown)
        caption.evenDigits = evenDigits(caption.label->fontMetrics()) ? Caption::Yes : Caption::No;
    const QString key = caption.evenDigits == Caption::Yes && digitsOnly(shown)
        ? QString(shown.size(), QLatin1Char('0'))
        : shown;
    auto kept = caption.hints.constFind(key);
    if (kept == caption.hints.constEnd()) {
        if (caption.hints.size() >= MaxKeptHints)
            caption.hints.clear();
        kept = caption.hints.insert(key, caption.label->sizeHint());
    }
    fitToText(caption.label, *kept);
}

void CaptionStore::forgetHints()
{
    for (Caption &caption : m_captions) {
        caption.hints.clear();
        caption.evenDigits = Caption::Unknown;
    }
}

bool CaptionStore::eventFilter(QObject *watched, QEvent *event)
{
    // Sent when the label itself is shown, whether or not the window is.
    if (event->type() == QEvent::ShowToParent) {
        if (auto *label = qobject_cast<QLabel *>(watched)) {
            Caption *caption = findByName(m_captions, label->objectName().toLatin1().constData());
            if (caption && caption->fitPending) {
                caption->fitPending = false;
                fit(*caption);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace watcher

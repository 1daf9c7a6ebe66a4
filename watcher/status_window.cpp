#include "status_window.h"
#include "ui_status_window.h"

#include "centring.h"
#include "cp932.h"
#include "program_shell.h"
#include "translation.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace watcher {

namespace {

// Between the end of the port's name and the line state.
constexpr int PortTextGap = 8;

// How long a rehearsal's window stays after its end, showing in its title
// what the run would have done.
constexpr int RehearsedEndShownMs = 5000;

constexpr Qt::WindowStates NotNormal = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

// "System": the desktop's default sans-serif.
QFont systemFont(int pixelSize, bool bold)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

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

// The entry of `name` in a table kept in the order of its names, or nullptr.
template <typename Table>
auto findByName(Table &table, const char *name) -> decltype(&*table.begin())
{
    const auto at = std::lower_bound(table.begin(), table.end(), name, [](const auto &entry, const char *key) {
        return std::strcmp(entry.name.constData(), key) < 0;
    });
    return at != table.end() && at->name == name ? &*at : nullptr;
}

template <typename Entry>
void sortByName(std::vector<Entry> &table)
{
    std::sort(table.begin(), table.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
}

} // namespace

using tovanel::ui::programIcon;
using tovanel::ui::setTextColour;

TForm1::TForm1(tovanel::SystemServices &services, const tovanel::Clock &clock, WatchEvents *events, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::TForm1>())
    , m_services(services)
    , m_clock(clock)
    , m_sequence(*this, services, events)
{
    ui->setupUi(this);
    setupControls();

    m_timer1.setInterval(1000);
    connect(&m_timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    m_timer1.start();

    handle([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

// What the layout file cannot say: fonts in pixels with their fallbacks, the
// colours, the calendar's locale, the icon, and the caption store.
void TForm1::setupControls()
{
    // A fixed dialog frame: no resizing, no minimise or maximise buttons.
    tovanel::ui::setupForm(this, Qt::Window);
    // Not activated until tick 0 restores the window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowIcon(QIcon(programIcon()));

    for (QLabel *red : {ui->Label24, ui->Label30, ui->Label23}) {
        red->setFont(systemFont(13, red != ui->Label23));
        setTextColour(red, Qt::red);
    }
    ui->Button1->setFont(systemFont(13, true));
    setTextColour(ui->Button1, Qt::black);
    ui->Label33->setFont(systemFont(19, false));
    QPalette face = ui->Label33->palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    ui->Label33->setPalette(face);

    ui->Image1->setPixmap(programIcon());
    // The run state's captions come from the sequence's one table: the layout
    // file cannot keep the six blanks of the line state.
    for (const InitialCaption &initial : initialCaptions())
        findChild<QLabel *>(QLatin1StringView(initial.control))
            ->setText(shownText(initial.control, tovanel::cp932::decode(initial.text)));

    // The port's name may be a long device path: it is shown elided in the
    // middle so that it ends before the line state beside it.
    m_portTextRoom = ui->Label30->x() - ui->Label17->x() - PortTextGap;

    ui->Calendar1->setLocale(QLocale(tovanel::ui::windowLocaleName()));
    ui->Calendar1->setFirstDayOfWeek(Qt::Sunday);
    const QDate today = m_clock.now().date();
    ui->Calendar1->setSelectedDate(today);
    ui->Calendar1->setCurrentPage(today.year(), today.month());

    for (QLabel *label : findChildren<QLabel *>()) {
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
    for (QCheckBox *box : findChildren<QCheckBox *>())
        m_checkBoxes.push_back({box->objectName().toLatin1(), box});
    sortByName(m_checkBoxes);
}

void TForm1::FormCreate()
{
    tovanel::ui::centreOnScreen(this);

    // Recorded only: the window is not showing yet, so it first appears
    // minimised. This comes after the move: setting the state creates the
    // platform window, and Qt's X11 plugin restores a minimised window whose
    // geometry changes before its first show.
    setWindowState(Qt::WindowMinimized);

    ui->Panel1->setGeometry(rect());

    const QDateTime now = m_clock.now();
    putSnapshot(*this, now, m_clock.shortDate(now.date()));
}

TForm1::Caption &TForm1::captionOf(const char *name)
{
    Caption *found = findByName(m_captions, name);
    if (!found)
        throw std::invalid_argument(std::string("no label named ") + name);
    return *found;
}

const TForm1::Caption &TForm1::captionOf(const char *name) const
{
    const Caption *found = findByName(m_captions, name);
    if (!found)
        throw std::invalid_argument(std::string("no label named ") + name);
    return *found;
}

QCheckBox *TForm1::checkBox(const char *name) const
{
    const CheckBox *found = findByName(m_checkBoxes, name);
    if (!found)
        throw std::invalid_argument(std::string("no check box named ") + name);
    return found->box;
}

QByteArray TForm1::caption(const char *name) const
{
    return captionOf(name).text;
}

void TForm1::setCaption(const char *name, const QByteArray &text)
{
    Caption &caption = captionOf(name);
    if (caption.text == text)
        return;
    caption.text = text;
    // A hidden label keeps its text without laying it out: setText neither
    // measures nor repaints it. It is sized when it is shown.
    const QString shown = shownText(caption.name, tovanel::cp932::decode(text));
    if (caption.label == ui->Label17) {
        const QString elided = caption.label->fontMetrics().elidedText(shown, Qt::ElideMiddle, m_portTextRoom);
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

namespace {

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

// A label's size hint lays its text out three times; the hint of a text it
// has shown before is taken from those it keeps. Where the font's digits are
// all of one width, the counters' texts are kept by their length alone.
void TForm1::fit(Caption &caption)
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

void TForm1::changeEvent(QEvent *event)
{
    // The kept hints hold for the fonts and the style they were measured in.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        for (Caption &caption : m_captions) {
            caption.hints.clear();
            caption.evenDigits = Caption::Unknown;
        }
    QWidget::changeEvent(event);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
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
    return QWidget::eventFilter(watched, event);
}

bool TForm1::isChecked(const char *name) const
{
    return checkBox(name)->isChecked();
}

void TForm1::setChecked(const char *name, bool checked)
{
    checkBox(name)->setChecked(checked);
}

void TForm1::deferFirstShow()
{
    // The minimised state stays recorded until the show: clearing it now
    // would make Qt's X11 plugin map the window.
    m_firstShowDeferred = true;
}

void TForm1::markRehearsal()
{
    if (m_designedTitle.isNull())
        m_designedTitle = windowTitle();
    setWindowTitle(QStringLiteral("%1 (rehearsal)").arg(m_designedTitle));
}

void TForm1::showRehearsedEnd(SessionEnd kind)
{
    if (m_designedTitle.isNull())
        m_designedTitle = windowTitle();
    setWindowTitle(QStringLiteral("%1 (rehearsal: %2)").arg(m_designedTitle, rehearsedEndText(kind)));
    m_rehearsedEnd = true;
}

void TForm1::hideWindow()
{
    // Hidden before it was ever shown: the next show is the sequence's own.
    m_firstShowDeferred = false;
    hide();
}

void TForm1::showWindow()
{
    if (m_normalPending) {
        m_normalPending = false;
        restoreCentred();
    }
    show();
}

void TForm1::setNormalState()
{
    // From here on the window may take the focus when it is shown.
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (m_firstShowDeferred) {
        m_firstShowDeferred = false;
        restoreCentred();
        show();
        return;
    }
    // Qt's X11 plugin maps a window whose minimised state is cleared, even a
    // hidden one; on a hidden window the state is only noted for the next show.
    if (isVisible())
        restoreCentred();
    else
        m_normalPending = true;
}

// The window manager framed the window while it was minimised: it is centred
// by its real outer size before it appears.
void TForm1::restoreCentred()
{
    tovanel::ui::centreOnScreen(this);
    setWindowState(windowState() & ~NotNormal);
}

void TForm1::hideSplash()
{
    ui->Panel1->hide();
}

void TForm1::closeWindow()
{
    m_closeRequested = true;
}

void TForm1::showPowerOffWaiting(const QString &why)
{
    if (m_designedTitle.isNull())
        m_designedTitle = windowTitle();
    setWindowTitle(why.isEmpty() ? m_designedTitle : tr("%1 - 電源切断待ち: %2").arg(m_designedTitle, why));
}

void TForm1::Timer1Timer()
{
    if (m_runEnded)
        return;
    bool goOn = true;
    handle([&] { goOn = m_sequence.Timer1Timer(); });
    // The box of a failed tick runs its own loop: the run may have ended inside it.
    if (m_runEnded)
        return;
    if (!goOn || m_closeRequested)
        finish();
}

void TForm1::Button1Click()
{
    handle([this] {
        if (!m_runEnded)
            m_services.Log(tovanel::Decision{tovanel::Decision::Kind::Cancelled,
                                             QStringLiteral("Cancelled by the user: no power-off"), {}}
                               .with("TOVANEL_TICKS", QString::fromLatin1(caption(controls::Ticks)))
                               .with("TOVANEL_FREE_COUNT", QString::fromLatin1(caption(controls::FreeCount))));
        closeWindow();
        finish();
    });
    if (m_lingering)
        close();
}

// Errors that come while a box is open go to the system log.
void TForm1::handle(const std::function<void()> &handler)
{
    tovanel::ui::runHandler(this, handler, [this](const QString &line) { m_services.Log(line); });
}

void TForm1::endSession()
{
    finish();
    if (m_lingering)
        close();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    event->accept();
    m_runEnded = true;
    m_timer1.stop();
    if (!m_finishedSent) {
        m_finishedSent = true;
        emit finished();
    }
}

void TForm1::finish()
{
    if (m_runEnded)
        return;
    m_runEnded = true;
    m_timer1.stop();
    // A rehearsal's end stays on screen for a moment with what it would have
    // done in the title; no tick runs meanwhile, and the button, the window
    // menu or the session's end close it at once.
    if (m_rehearsedEnd && isVisible()) {
        m_lingering = true;
        QTimer::singleShot(RehearsedEndShownMs, this, &QWidget::close);
        return;
    }
    close();
    if (!m_finishedSent) {
        m_finishedSent = true;
        emit finished();
    }
}

} // namespace watcher

#include "status_window.h"
#include "ui_status_window.h"

#include "caption_store.h"
#include "centring.h"
#include "cp932.h"
#include "name_table.h"
#include "program_shell.h"
#include "translation.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>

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

} // namespace

using tovanel::ui::programIcon;
using tovanel::ui::setTextColour;

TForm1::TForm1(tovanel::SystemServices &services, const tovanel::Clock &clock, tovanel::Job &job,
               WatchEvents *events, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::TForm1>())
    , m_services(services)
    , m_clock(clock)
    , m_job(job)
    , m_sequence(*this, services, job, events)
{
    ui->setupUi(this);
    setupControls();

    m_timer1.setInterval(1000);
    connect(&m_timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    m_timer1.start();
    // Called on the services' own thread: the look's tick is decided here, on ours.
    m_services.SetLookReady([this] { QMetaObject::invokeMethod(this, &TForm1::lookIn, Qt::QueuedConnection); });

    handle([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    m_services.SetLookReady({});
}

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

    ui->Calendar1->setLocale(QLocale(tovanel::ui::windowLocaleName()));
    ui->Calendar1->setFirstDayOfWeek(Qt::Sunday);
    const QDate today = m_clock.now().date();
    ui->Calendar1->setSelectedDate(today);
    ui->Calendar1->setCurrentPage(today.year(), today.month());

    // The port's name may be a long device path: it is shown elided in the
    // middle so that it ends before the line state beside it.
    m_captions = std::make_unique<CaptionStore>(*this, ui->Label17, ui->Label30->x() - ui->Label17->x() - PortTextGap);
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

QCheckBox *TForm1::checkBox(const char *name) const
{
    const CheckBox *found = findByName(m_checkBoxes, name);
    if (!found)
        throw std::invalid_argument(std::string("no check box named ") + name);
    return found->box;
}

QByteArray TForm1::caption(const char *name) const
{
    return m_captions->caption(name);
}

void TForm1::setCaption(const char *name, const QByteArray &text)
{
    m_captions->setCaption(name, text);
}

void TForm1::changeEvent(QEvent *event)
{
    // The kept hints hold for the fonts and the style they were measured in.
    if (m_captions && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        m_captions->forgetHints();
    QWidget::changeEvent(event);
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
    m_rehearsal = true;
    showTitle();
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
    m_waitingWhy = why;
    showTitle();
}

void TForm1::showPowerOffIn(int seconds)
{
    if (seconds == m_secondsLeft)
        return;
    m_secondsLeft = seconds;
    showTitle();
}

namespace {

// A check in words: the kind for a person, then what names it.
QString checkInWords(const ShownCheck &check)
{
    QString kind;
    if (check.kind == QLatin1String("program"))
        kind = TForm1::tr("プログラム");
    else if (check.kind == QLatin1String("process"))
        kind = TForm1::tr("プロセス");
    else if (check.kind == QLatin1String("network"))
        kind = TForm1::tr("ネットワーク");
    else
        kind = TForm1::tr("ポート");
    return check.shown.isEmpty() ? kind : kind + u' ' + check.shown;
}

} // namespace

void TForm1::putJob()
{
    if (m_job.watchesPort())
        return;
    QString program, process, network;
    for (const tovanel::NamedCheck &check : m_job.checks()) {
        if (check.kind == QLatin1String("program"))
            program = tr("プログラム", "in the port's place, for a job that leaves the port out");
        else if (check.kind == QLatin1String("process") && process.isEmpty())
            process = check.name;
        else if (check.kind == QLatin1String("network"))
            network = check.name;
    }
    const QString shown = !network.isEmpty() ? network : !program.isEmpty() ? program : process;
    setCaption(controls::ComPort, tovanel::cp932::encode(shown).value_or("?"));
}

void TForm1::showJobChecks(const QList<ShownCheck> &checks)
{
    if (checks == m_shownChecks)
        return;
    m_shownChecks = checks;
    QStringList states;
    const ShownCheck *holder = nullptr;
    for (const ShownCheck &check : checks) {
        states << tr("%1: %2").arg(checkInWords(check), check.busy ? tr("使用中") : tr("空き"));
        if (check.busy && !holder)
            holder = &check;
    }
    // The port's place holds 80 pixels before the line state: the check is
    // named there by what runs or moves (the program's running child, the
    // process, the interface and its rate, the port), its kind in the
    // tooltip; a check with nothing to name by its kind.
    QString shown;
    if (holder)
        shown = holder->shown.isEmpty() ? checkInWords(*holder) : holder->shown;
    m_captions->showInstead(controls::ComPort, shown);
    ui->Label17->setToolTip(states.join(u'\n'));
    ui->Label17->setAccessibleDescription(states.join(u'\n'));
}

// The designed title, then what the run wants a person at the desk to see:
// that a refused power-off waits and why, else how long until the power-off.
// A rehearsal's end keeps its own title.
void TForm1::showTitle()
{
    if (m_designedTitle.isNull())
        m_designedTitle = windowTitle();
    if (m_rehearsedEnd)
        return;
    const QString title = m_rehearsal ? QStringLiteral("%1 (rehearsal)").arg(m_designedTitle) : m_designedTitle;
    if (!m_waitingWhy.isEmpty())
        setWindowTitle(tr("%1 - 電源切断待ち: %2").arg(title, m_waitingWhy));
    else if (m_secondsLeft >= 0)
        setWindowTitle(tr("%1 - あと %2 秒で電源を切ります").arg(title).arg(m_secondsLeft));
    else
        setWindowTitle(title);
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
        endRun(RunEnd::BySequence);
}

void TForm1::lookIn()
{
    if (m_runEnded)
        return;
    bool goOn = true;
    handle([&] { goOn = m_sequence.LookIn(); });
    if (m_runEnded)
        return;
    if (!goOn || m_closeRequested)
        endRun(RunEnd::BySequence);
}

void TForm1::Button1Click()
{
    handle([this] { endRun(RunEnd::Cancelled); });
}

// Errors that come while a box is open go to the system log.
void TForm1::handle(const std::function<void()> &handler)
{
    tovanel::ui::runHandler(this, handler, [this](const QString &line) { m_services.Log(line); });
}

void TForm1::endSession()
{
    endRun(RunEnd::SessionEnded);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    event->accept();
    endRun(RunEnd::WindowClosed);
}

void TForm1::endRun(RunEnd how)
{
    if (m_runEnded) {
        if (!m_lingering || how == RunEnd::BySequence)
            return;
        // The lingering window's close, from wherever it comes, ends it.
        if (how != RunEnd::WindowClosed) {
            close(); // its close event comes back here
            return;
        }
        m_lingering = false;
        emit finished();
        return;
    }
    m_runEnded = true;
    m_timer1.stop();
    if (how == RunEnd::Cancelled)
        m_services.Log(tovanel::Decision{tovanel::Decision::Kind::Cancelled,
                                         QStringLiteral("Cancelled by the user: no power-off"), {}}
                           .with("TOVANEL_TICKS", QString::fromLatin1(caption(controls::Ticks)))
                           .with("TOVANEL_FREE_COUNT", QString::fromLatin1(caption(controls::FreeCount))));
    // A rehearsal's end stays on screen for a moment with what it would have
    // done in the title; no tick runs meanwhile, and the button, the window
    // menu or the session's end close it at once.
    if (how != RunEnd::WindowClosed && m_rehearsedEnd && isVisible()) {
        m_lingering = true;
        QTimer::singleShot(RehearsedEndShownMs, this, &QWidget::close);
        return;
    }
    if (how != RunEnd::WindowClosed)
        close(); // its close event finds the run ended
    emit finished();
}

} // namespace watcher

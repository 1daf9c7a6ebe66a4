// bench_watcher_window: start-up of the watcher's window against a bare Qt
// Widgets window with as many controls, for bench/watcher/run.sh.
//
//   bench_watcher_window watcher|watcher-now|bare [--exit-after-paint]
//
// "watcher" builds what the watcher's start routine builds (settings, the
// Linux services, TForm1 filled with the settings, shown minimised, so that
// its first frame comes with tick 0); "watcher-now" shows the same window in
// its normal state at once; "bare" builds a plain QWidget of the same size
// with the same number and kinds of controls and the same fonts, whose
// one-second timer writes two visible labels, as the watcher's elapsed time
// changes each second, and hides the panel on its third tick, as the watcher
// hides its splash. Each prints CLOCK_REALTIME in nanoseconds once the
// window's first frame has been painted, then keeps running (or quits with
// the option).

#include "clock.h"
#include "cp932.h"
#include "job_checks.h"
#include "linux_services.h"
#include "settings_load.h"
#include "status_window.h"
#include "watch_sequence.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

class FirstPaint : public QObject {
public:
    explicit FirstPaint(bool quit) : m_quit(quit) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Opaque children (the splash panel) paint in place of the window itself.
        if (event->type() == QEvent::Paint && !m_seen && watched->isWidgetType()) {
            m_seen = true;
            // Report once the paint has been handled and flushed.
            QTimer::singleShot(0, this, [this] {
                timespec now;
                clock_gettime(CLOCK_REALTIME, &now);
                std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                std::fflush(stdout);
                if (m_quit)
                    QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_quit;
    bool m_seen = false;
};

// The same count of controls as the status window: 36 labels (Image1 among
// them, three on the panel), 8 check boxes, one button, one panel and one
// calendar.
class BareWindow : public QWidget {
public:
    BareWindow();

private:
    void tick();

    QLabel *m_count = nullptr;
    QLabel *m_seconds = nullptr;
    QFrame *m_panel = nullptr;
    QTimer m_timer;
    int m_ticks = 0;
};

BareWindow::BareWindow()
{
    QWidget *window = this;
    window->setFixedSize(426, 277);
    window->setWindowTitle(QStringLiteral("Bare"));
    QFont font;
    font.setFamilies({QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")});
    font.setPixelSize(15);
    window->setFont(font);
    for (int i = 0; i < 31; ++i) {
        auto *label = new QLabel(QStringLiteral("監視%1").arg(i), window);
        label->move(8 + (i % 6) * 70, 8 + (i / 6) * 20);
    }
    // The two labels the timer writes, with room for their longest text.
    m_count = new QLabel(QStringLiteral("0"), window);
    m_count->setGeometry(24, 240, 40, 15);
    m_seconds = new QLabel(QStringLiteral("0"), window);
    m_seconds->setGeometry(72, 240, 16, 15);
    for (int i = 0; i < 8; ++i)
        (new QCheckBox(QStringLiteral("C%1").arg(i), window))->move(8 + i * 50, 150);
    (new QPushButton(QStringLiteral("Button"), window))->setGeometry(256, 216, 161, 41);
    m_panel = new QFrame(window);
    m_panel->setGeometry(window->rect());
    m_panel->setFrameShape(QFrame::Panel);
    m_panel->setAutoFillBackground(true);
    for (int i = 0; i < 3; ++i)
        (new QLabel(QStringLiteral("Panel label %1").arg(i), m_panel))->move(24 + i * 100, 16);
    (new QCalendarWidget(m_panel))->setGeometry(32, 72, 361, 185);

    // The watcher's timer: one second, the default timer type.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &BareWindow::tick);
    m_timer.start();
}

void BareWindow::tick()
{
    ++m_ticks;
    if (m_ticks == 3)
        m_panel->hide();
    m_count->setText(QString::number(m_ticks));
    m_seconds->setText(QString::number(m_ticks % 60));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    const bool watcherMode = args.value(1).startsWith(QLatin1String("watcher"));
    FirstPaint firstPaint(args.contains(QStringLiteral("--exit-after-paint")));

    if (!watcherMode) {
        BareWindow window;
        app.installEventFilter(&firstPaint);
        window.show();
        return app.exec();
    }

    const QString settingsPath = tovanel::settingsFilePath();
    tovanel::LinuxSystemServices services(tovanel::PortTable::read(settingsPath));
    const tovanel::SystemClock clock;
    const tovanel::Settings settings =
        tovanel::LoadSettings(tovanel::Reader::Watcher, tovanel::SettingsFile(settingsPath));
    tovanel::JobChecks job(tovanel::cp932::decode(settings.ComPort));
    watcher::TForm1 form(services, clock, job);
    watcher::putSettings(form, settings);
    app.installEventFilter(&firstPaint);
    if (args.value(1) == QLatin1String("watcher-now")) {
        form.setNormalState();
        form.showWindow();
    } else {
        form.show();
    }
    return app.exec();
}

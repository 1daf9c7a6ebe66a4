// Start-up to the first painted frame and the save of tovconf, each beside a
// bare Qt dialog with the same controls.
//
//   bench_tovconf [runs]          runs both figures and prints a table
//   bench_tovconf child real|bare SETTINGS
//                                 (internal) shows one window, prints the
//                                 CLOCK_REALTIME nanoseconds of its first paint
//
// Run it under Xvfb (bench/tovconf/run.sh) for figures of a real X display.

#include "linux_services.h"
#include "settings_dialog.h"
#include "settings_load.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// The parent reads this before it starts a child and the child reads it at its first paint, so
// both processes must use the same clock for the difference to mean anything. A step of the system
// time during a run shifts that sample.
qint64 realtimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The cast comes before the multiplication, so the product is worked out in 64 bits: 2 s and 5
    // ns give 2000000005.
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Nine keys under [Options] and seven under [Week]: the 16 keys that the last row of the table
// speaks of. StartHour is 4 here, a value realSave never sets.
const QByteArray SampleSettings = "[Options]\r\nFile=/usr/bin/minicom -S /etc/dial.run\r\nStartHour=4\r\n"
                                  "StartMinute=30\r\nEndHour=6\r\nEndMinute=0\r\nIdleMinutes=60\r\nQuitTime=10\r\n"
                                  "ComPort=COM2\r\nVisible=1\r\n[Week]\r\nMonday=1\r\nTuesday=1\r\nWednesday=1\r\n"
                                  "Thursday=1\r\nFriday=1\r\nSaturday=0\r\nSunday=0\r\n";

// The same controls as the settings dialog, built in code with no logic.
struct BareDialog : QDialog {
    QLineEdit *edit;
    // In the order of `numbers` in bareSave, which pairs the two by index.
    QList<QSpinBox *> spins;
    QList<QRadioButton *> ports;
    // Indexes 0 to 6 are saved as Monday to Sunday, index 7 as Visible.
    QList<QCheckBox *> checks;

    BareDialog()
    {
        resize(520, 445);
        QFont font;
        font.setFamilies({QStringLiteral("IPAGothic")});
        font.setPixelSize(15);
        setFont(font);
        setWindowTitle(QStringLiteral("bare"));
        const char *labels[] = {"起動するプログラム名：", "※コマンドラインオプションも記入", "有効な時間帯：", "時",
                                "分から", "時", "分まで", "※この時間帯以外は、何もしません", "監視開始時間：",
                                "起動から", "秒後から", "切断後", "秒後にOFF", "監視するポート：", "", "",
                                "※間違いないで選択してください。", "起動する曜日：",
                                "※チェックのない曜日は、即終了となります。"};
        // Each label sits 20 pixels below the last. The 19 labels end at 380, so the modulo would
        // first wrap at a 22nd.
        int y = 0;
        for (const char *text : labels)
            (new QLabel(QString::fromUtf8(text), this))->setGeometry(8, (y += 20) % 440, 240, 15);
        edit = new QLineEdit(this);
        edit->setGeometry(24, 48, 425, 22);
        for (int i = 0; i < 6; ++i) {
            auto *spin = new QSpinBox(this);
            spin->setGeometry(128 + i * 60, 80, 49, 24);
            spins << spin;
        }
        auto *group = new QGroupBox(this);
        group->setGeometry(144, 184, 289, 57);
        // The buttons are children of the group, so their positions count from its corner and
        // checking one unchecks the others.
        for (int i = 0; i < 4; ++i) {
            auto *radio = new QRadioButton(QStringLiteral("Com%1").arg(i + 1), group);
            radio->setGeometry(8 + i * 70, 18, 64, 22);
            ports << radio;
        }
        // Captions are consecutive code points from 月 on, one glyph each; nothing reads them back.
        for (int i = 0; i < 8; ++i) {
            auto *check = new QCheckBox(QString(QChar(u'月' + i)), this);
            check->setGeometry(136 + i * 48, 288, 41, 25);
            checks << check;
        }
        for (int i = 0; i < 5; ++i)
            (new QPushButton(QStringLiteral("Button"), this))->setGeometry(24 + i * 100, 384, 90, 49);
    }
};

// Prints the time of the window's first paint, then ends the program.
class FirstPaint : public QObject {
public:
    // Installed on the top-level window alone, so paints of its child widgets don't arrive here.
    // The time is taken as the event comes in, before the window has handled it.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            // A second line of output would keep startupOnce from reading its number, so later
            // paints print nothing.
            m_seen = true;
            std::printf("%lld\n", static_cast<long long>(realtimeNs()));
            std::fflush(stdout);
            // The quit waits for the event loop, so the paint in progress still finishes;
            // returning false lets the window handle it.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool m_seen = false;
};

// Needs argv[2] and argv[3], which main checks before calling. Any mode but "real" shows the bare
// dialog, which leaves the settings path unread.
int child(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[2]);
    FirstPaint paint;
    if (mode == u"real") {
        // What tovconf's start routine does up to the event loop.
        const tovanel::SettingsFile file(QString::fromLocal8Bit(argv[3]));
        const tovanel::Settings loaded = tovanel::LoadSettings(tovanel::Reader::SettingsEditor, file);
        tovanel::LinuxSystemServices services(tovanel::PortTable::read(file.path()));
        settings::Forms forms(services);
        forms.Form1->Fill(loaded);
        // The filter goes on before show(), or the first paint could be missed.
        forms.Form1->installEventFilter(&paint);
        forms.Form1->show();
        return app.exec();
    }
    BareDialog dialog;
    dialog.installEventFilter(&paint);
    dialog.show();
    return app.exec();
}

struct Figures {
    double median = 0, minimum = 0;
};

// Sorts its own copy. `samples` must not be empty; main's minimum of three runs sees to that. With
// 30 samples the median is index 15, the upper of the two middle ones.
Figures summarise(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.front()};
}

double startupOnce(const QString &mode, const QString &settingsPath)
{
    QProcess process;
    // Taken before the process starts, so creating the process and loading its libraries count as
    // start-up.
    const qint64 start = realtimeNs();
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("child"), mode, settingsPath});
    // Also false when the child could not be started. The wait lasts until the child exits, but
    // its shutdown is not in the figure, which ends at the printed time.
    if (!process.waitForFinished(30000))
        qFatal("the %s child did not finish", qPrintable(mode));
    // The child's standard output must hold this one number and nothing else.
    const qint64 painted = process.readAllStandardOutput().trimmed().toLongLong();
    return (painted - start) / 1e6;
}

// The two kinds of run take turns, so that a change in the machine's load
// falls on both alike.
std::pair<Figures, Figures> startup(const QString &settingsPath, int runs)
{
    std::vector<double> bare, real;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(startupOnce(QStringLiteral("bare"), settingsPath));
        real.push_back(startupOnce(QStringLiteral("real"), settingsPath));
    }
    return {summarise(bare), summarise(real)};
}

// One save per sample: the dialog read back and written with one key changed.
Figures realSave(const QString &path, int runs, bool freshFile)
{
    tovanel::SettingsFile file(path);
    tovanel::LinuxSystemServices services(tovanel::PortTable::read(path));
    settings::Forms forms(services);
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        // Removed before the load and outside the timing, so each save has to create the file.
        if (freshFile)
            QFile::remove(path);
        tovanel::Settings loaded = tovanel::LoadSettings(tovanel::Reader::SettingsEditor, file);
        // 6 on even rounds and 5 on odd ones, so the hour differs from the one saved the round
        // before.
        loaded.StartHour = qint16(i % 2 ? 5 : 6);
        forms.Form1->Fill(loaded);
        // Loading and filling the dialog stay out of the sample; only reading it back and writing
        // are timed.
        QElapsedTimer timer;
        timer.start();
        if (settings::SaveIfRequested(*forms.Form1, loaded, file) != 0)
            qFatal("the save failed");
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    return summarise(samples);
}

Figures bareSave(const QString &path, int runs)
{
    BareDialog dialog;
    std::vector<double> samples;
    const char *numbers[] = {"StartHour", "StartMinute", "EndHour", "EndMinute", "IdleMinutes", "QuitTime"};
    const char *days[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    for (int i = 0; i < runs; ++i) {
        dialog.spins[0]->setValue(i % 2 ? 5 : 6);
        QElapsedTimer timer;
        timer.start();
        // Made anew each round inside the timing, so opening and reading the existing file is part
        // of the bare save too.
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Options/File"), dialog.edit->text());
        for (int k = 0; k < 6; ++k)
            ini.setValue(QStringLiteral("Options/%1").arg(QLatin1StringView(numbers[k])), dialog.spins[k]->value());
        ini.setValue(QStringLiteral("Options/ComPort"), QStringLiteral("COM1"));
        for (int k = 0; k < 7; ++k)
            ini.setValue(QStringLiteral("Week/%1").arg(QLatin1StringView(days[k])), dialog.checks[k]->isChecked());
        ini.setValue(QStringLiteral("Options/Visible"), dialog.checks[7]->isChecked());
        // Without this the write would wait for the destructor at the end of the round, after the
        // sample was taken.
        ini.sync();
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    return summarise(samples);
}

void row(const char *what, Figures figures)
{
    std::printf("| %s | %.2f ms | %.2f ms |\n", what, figures.median, figures.minimum);
}

} // namespace

int main(int argc, char **argv)
{
    // Handled before the parent's QApplication exists, since child() makes its own and a process
    // can have only one.
    if (argc >= 4 && qstrcmp(argv[1], "child") == 0)
        return child(argc, argv);

    QApplication app(argc, argv);
    // No argument gives 30 runs; 1, or text that is no number, gives 3.
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 30;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/tovanel/Tovanel.Ini");
    QDir().mkpath(dir.path() + QStringLiteral("/tovanel"));
    {
        // The block closes the file, and so flushes it, before the first child reads it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write(SampleSettings);
    }

    std::printf("platform %s, %d runs each\n\n", qPrintable(QGuiApplication::platformName()), runs);
    std::printf("| measure | median | best |\n|---|---|---|\n");
    // Start-up comes first, while the sample file is as written. The bare save has a file of its
    // own, and the run that deletes the sample comes last.
    const auto [bare, real] = startup(path, runs);
    row("start-up to first paint, bare dialog", bare);
    row("start-up to first paint, tovconf", real);
    row("save, bare dialog (QSettings, one key changed)", bareSave(dir.path() + QStringLiteral("/bare.ini"), runs));
    row("save, tovconf (one key changed)", realSave(path, runs, false));
    row("save, tovconf (new file: 16 keys written)", realSave(path, runs, true));
    return 0;
}

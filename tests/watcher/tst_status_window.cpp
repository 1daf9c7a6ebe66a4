// The status window on the offscreen platform: its controls, the caption
// store, FormCreate, the window operations the sequence uses, the handlers'
// error boxes and the ways the run ends.

#include "caption_table.h"
#include "cp932.h"
#include "fake_services.h"
#include "job_checks.h"
#include "rehearsal.h"
#include "settings_load.h"
#include "status_window.h"
#include "text_fit.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

#include <algorithm>
#include <optional>

using testsupport::FakeClock;
using testsupport::FakeSystemServices;
using testsupport::ScriptedJob;
using watcher::TForm1;

namespace {

// The job of a window without a [Watch] section.
ScriptedJob lineAlone()
{
    return ScriptedJob::portAlone(QStringLiteral("COM1"));
}

// CP932 bytes of the status texts.
const QByteArray Connected = QByteArrayLiteral("[\x90\xda\x91\xb1\x92\x86]"); // [接続中]

// 2026-12-20 is a Sunday.
const QDateTime Start(QDate(2026, 12, 20), QTime(4, 10, 30));

tovanel::Settings wholeDay(bool unseen)
{
    tovanel::Settings settings;
    settings.File = "program --option";
    settings.StartHour = settings.EndHour = 4;
    settings.IdleMinutes = 30;
    settings.QuitTime = 10;
    settings.ComPort = "COM1";
    settings.Visible = unseen;
    settings.IosFile = "IOSFILE";
    return settings;
}

QLabel *labelOf(TForm1 &form, const char *name)
{
    return form.findChild<QLabel *>(QLatin1String(name));
}

void runTicks(TForm1 &form, int count)
{
    for (int i = 0; i < count; ++i)
        form.Timer1Timer();
}

} // namespace

class TestStatusWindow : public QObject {
    Q_OBJECT

private slots:
    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void windowFrameAndFonts();
    void formCreateTakesSnapshotAndCentres();
    void defaultsWithoutSettingsFile();
    void captionsKeepBytesAndShowText();
    void captionTableStartsAsTheWindow();
    void labelsSizeToTheirText();
    void longPortNameIsElided();
    void hiddenLabelsSizeWhenShown();
    void labelsKeepTheirSizeForARepeatedText();
    void normalModeRestoresAtTickZero();
    void unseenModeStaysHiddenUntilTickFour();
    void splashCoversTheStatusUntilTickTwo();
    void closeRequestEndsAfterTheTick();
    void acceptedPowerOffEndsTheRun();
    void lookInOnAnotherThreadIsDecidedOnTheWindows();
    void rehearsalShowsWhatItWouldDoInTheTitle();
    void titleSaysThatThePowerOffWaits();
    void titleCountsDownToThePowerOff_data();
    void titleCountsDownToThePowerOff();
    void portPlaceNamesTheCheckThatHolds_data();
    void portPlaceNamesTheCheckThatHolds();
    void portPlaceNamesAJobWithoutThePort_data();
    void portPlaceNamesAJobWithoutThePort();
    void cancelAndWindowMenuEndTheRun_data();
    void cancelAndWindowMenuEndTheRun();
    void timerDrivesTheTicks();
    void handlerErrorShowsBoxAndGoesOn();
    void sessionEndClosesTheWindow_data();
    void sessionEndClosesTheWindow();
    void everyEndEndsTheRunOnce_data();
    void everyEndEndsTheRunOnce();
    void englishTextsShowAndCaptionsKeepTheirBytes();
    void textsFitTheirControls();
};

void TestStatusWindow::controlsAsDesigned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("seen");

    // The controls the sequence reads or writes, and a sample of the rest.
    const struct {
        const char *name;
        QPoint position;
        const char *text;
        bool seen;
    } rows[] = {
        {"Label6", {16, 16}, "起動するプログラム名：", true},
        {"Label11", {40, 40}, "*************", true},
        {"Label16", {144, 104}, "0", true},
        {"Label24", {264, 104}, "[未監視]", true},
        {"Label23", {384, 104}, "0", false},
        {"Label17", {176, 136}, "COM0", true},
        {"Label30", {264, 136}, "      ", true},
        {"Label32", {352, 128}, "QuitTime", false},
        {"Label26", {48, 192}, "曜日", false},
        {"Label2", {24, 240}, "0", true},
        {"Label25", {168, 240}, "日付", true},
        {"Label35", {216, 8}, "NULL", false},
        {"Label1", {256, 8}, "0", false},
        {"Label27", {272, 8}, "P", false},
        {"Label31", {296, 8}, "0", false},
        {"Label28", {328, 8}, "時", false},
        {"Label29", {360, 8}, "分", false},
        {"Label33", {64, 16}, "Tovanel versiom 1.02", true},
        {"CheckBox1", {144, 168}, "月", true},
        {"CheckBox6", {144, 200}, "土", true},
        {"CheckBox7", {200, 200}, "日", true},
        {"CheckBox8", {48, 216}, "CheckBox8", false},
        {"Button1", {256, 216}, "キャンセル", true},
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << QString::fromLatin1(row.name) << row.position
                                << QString::fromUtf8(row.text) << row.seen;
}

void TestStatusWindow::controlsAsDesigned()
{
    QFETCH(QString, name);
    QFETCH(QPoint, position);
    QFETCH(QString, text);
    QFETCH(bool, seen);

    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    QWidget *control = form.findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->pos(), position);
    QCOMPARE(!control->isHidden(), seen);
    if (auto *label = qobject_cast<QLabel *>(control)) {
        // FormCreate has put the snapshot into some of them.
        if (!QStringList{"Label25", "Label26", "Label28", "Label29"}.contains(name))
            QCOMPARE(label->text(), text);
    } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        QCOMPARE(button->text(), text);
    }
}

void TestStatusWindow::windowFrameAndFonts()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);

    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Tovanel"));
    QCOMPARE(form.size(), QSize(426, 277));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!form.windowIcon().isNull());

    QCOMPARE(form.font().pixelSize(), 15);
    QVERIFY(form.font().families().contains(QStringLiteral("IPAGothic")));
    for (const char *name : {"Label24", "Label30"}) {
        QLabel *label = labelOf(form, name);
        QCOMPARE(label->font().pixelSize(), 13);
        QVERIFY(label->font().bold());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::red));
    }
    auto *button = form.findChild<QPushButton *>(QStringLiteral("Button1"));
    QVERIFY(button->font().bold());
    QCOMPARE(button->font().pixelSize(), 13);
    QCOMPARE(labelOf(form, "Label33")->font().pixelSize(), 19);

    // Tab order: the weekdays, the button, the panel, CheckBox8; only the button takes Tab.
    QCOMPARE(button->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    for (int day = 1; day <= 7; ++day) {
        auto *box = form.findChild<QCheckBox *>(QStringLiteral("CheckBox%1").arg(day));
        QVERIFY(!(box->focusPolicy() & Qt::TabFocus));
        QCOMPARE(box->nextInFocusChain()->objectName(),
                 day < 7 ? QStringLiteral("CheckBox%1").arg(day + 1) : QStringLiteral("Button1"));
    }

    auto *calendar = form.findChild<QCalendarWidget *>(QStringLiteral("Calendar1"));
    QCOMPARE(calendar->firstDayOfWeek(), Qt::Sunday);
    QCOMPARE(calendar->locale().language(), QLocale::Japanese);
    QCOMPARE(calendar->selectedDate(), Start.date());
    QCOMPARE(calendar->geometry(), QRect(32, 72, 361, 185));
}

void TestStatusWindow::formCreateTakesSnapshotAndCentres()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);

    QCOMPARE(form.caption("Label25"), QByteArray("12/20/26"));
    QCOMPARE(form.caption("Label34"), QByteArray("12/20/26"));
    QCOMPARE(labelOf(form, "Label34")->text(), QStringLiteral("12/20/26"));
    QCOMPARE(form.caption("Label26"), QByteArray("1"));
    QCOMPARE(form.caption("Label28"), QByteArray("4"));
    QCOMPARE(form.caption("Label29"), QByteArray("10"));

    // Minimised, only recorded: nothing is shown before the loop runs.
    QVERIFY(form.windowState() & Qt::WindowMinimized);
    QVERIFY(!form.isVisible());
    QVERIFY(form.testAttribute(Qt::WA_ShowWithoutActivating));

    // Centred by the outer size, frame included.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect outer = form.frameGeometry();
    QCOMPARE(outer.topLeft(), QPoint((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2));

    QWidget *panel = form.findChild<QWidget *>(QStringLiteral("Panel1"));
    QCOMPARE(panel->geometry(), form.rect());

    // The snapshot is taken once: a later clock changes nothing.
    clock.set(QDateTime(QDate(2026, 12, 21), QTime(0, 5)));
    watcher::putSettings(form, wholeDay(false));
    runTicks(form, 4);
    QCOMPARE(form.caption("Label26"), QByteArray("1"));
    QCOMPARE(form.caption("Label25"), QByteArray("12/20/26"));
}

void TestStatusWindow::defaultsWithoutSettingsFile()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const tovanel::Settings settings =
        tovanel::LoadSettings(tovanel::Reader::Watcher, tovanel::SettingsFile());
    qunsetenv("XDG_CONFIG_HOME");

    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    watcher::putSettings(form, settings);

    const struct {
        const char *label;
        const char *text;
    } expected[] = {{"Label11", ""},    {"Label12", "4"},  {"Label13", "0"},        {"Label14", "7"},
                    {"Label15", "0"},   {"Label16", "20"}, {"Label32", "20"},       {"Label17", "COM1"},
                    {"Label35", "IOSFILE"}};
    for (const auto &row : expected) {
        QCOMPARE(form.caption(row.label), QByteArray(row.text));
        QCOMPARE(labelOf(form, row.label)->text(), QString::fromLatin1(row.text));
    }
    for (int box = 1; box <= 8; ++box)
        QVERIFY(form.isChecked(qPrintable(QStringLiteral("CheckBox%1").arg(box))));
}

void TestStatusWindow::captionsKeepBytesAndShowText()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);

    form.setCaption("Label30", Connected);
    QCOMPARE(form.caption("Label30"), Connected);
    QCOMPARE(labelOf(form, "Label30")->text(), QStringLiteral("[接続中]"));

    // Bytes that are not CP932 are shown as U+FFFD but read back unchanged.
    const QByteArray broken("C:\\\x81\x20x\xff");
    form.setCaption("Label11", broken);
    QCOMPARE(form.caption("Label11"), broken);
    QVERIFY(labelOf(form, "Label11")->text().contains(QChar::ReplacementCharacter));

    // The creation captions read back as their CP932 bytes.
    QCOMPARE(form.caption("Label24"), QByteArrayLiteral("[\x96\xa2\x8a\xc4\x8e\x8b]"));
    QCOMPARE(form.caption("Label17"), QByteArray("COM0"));

    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, form.caption("Label99"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, form.setChecked("CheckBox9", true));
}

// The check tool's dry run and the sequence's tests run over the caption
// table: it must start as the real window does, and every control the
// sequence names must be there.
void TestStatusWindow::captionTableStartsAsTheWindow()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    const watcher::CaptionTable table;
    for (const watcher::InitialCaption &initial : watcher::initialCaptions())
        QCOMPARE(form.caption(initial.control), table.caption(initial.control));

    namespace c = watcher::controls;
    for (const char *label : {c::File, c::StartHour, c::StartMinute, c::EndHour, c::EndMinute, c::IdleMinutes,
                              c::QuitTime, c::ComPort, c::IosFile, c::Date, c::SplashDate, c::SnapDayOfWeek,
                              c::SnapHour, c::SnapMinute, c::Ticks, c::Minutes, c::Seconds, c::Remaining,
                              c::MonitorState, c::LaunchMark, c::LineState, c::FreeCount})
        QVERIFY2(labelOf(form, label), label);
    for (int day = 1; day <= 7; ++day)
        QVERIFY(form.findChild<QCheckBox *>(QLatin1String(c::DayCheckBoxes[day])));
    QVERIFY(form.findChild<QCheckBox *>(QLatin1String(c::Visible)));
}

void TestStatusWindow::labelsSizeToTheirText()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);

    QLabel *file = labelOf(form, "Label11");
    form.setCaption("Label11", "/usr/local/bin/communicate --port /dev/ttyS0 --script night.txt");
    QCOMPARE(file->pos(), QPoint(40, 40));
    QVERIFY(file->width() > 300);
    QVERIFY(file->width() >= file->sizeHint().width());

    // Right-aligned: the right edge stays where it was designed.
    QLabel *date = labelOf(form, "Label34");
    form.setCaption("Label34", "2026/12/20 (Sun)");
    QCOMPARE(date->geometry().right() + 1, 321 + 56);
    QVERIFY(date->width() >= date->sizeHint().width());
}

// A device path as the port: shown elided in the middle so that it ends
// before the line state, while the caption keeps every byte.
void TestStatusWindow::longPortNameIsElided()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    QLabel *port = labelOf(form, "Label17");
    QLabel *line = labelOf(form, "Label30");

    const QByteArray path = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    form.setCaption("Label17", path);
    QCOMPARE(form.caption("Label17"), path);
    QCOMPARE(port->pos(), QPoint(176, 136));
    QVERIFY2(port->geometry().right() < line->x(), qPrintable(QString::number(port->geometry().right())));
    QVERIFY(port->width() >= port->sizeHint().width());
    const QString shown = port->text();
    QVERIFY2(shown.contains(QChar(0x2026)) && shown.startsWith(u'/') && shown.endsWith(u'0'), qPrintable(shown));
    QCOMPARE(port->toolTip(), QString::fromLatin1(path));

    // A short name is shown whole.
    form.setCaption("Label17", "COM10");
    QCOMPARE(port->text(), QStringLiteral("COM10"));
    QVERIFY(port->toolTip().isEmpty());
}

// With more than one check, the port's place names what holds the job (the
// program's running child, the process, the interface), and the label's tooltip and accessible description list every check
// with its state; the caption the probe reads stays the port. Free again,
// the port's name comes back. In English too, and nothing moves.
void TestStatusWindow::portPlaceNamesTheCheckThatHolds_data()
{
    QTest::addColumn<bool>("inEnglish");
    QTest::newRow("Japanese") << false;
    QTest::newRow("English") << true;
}

void TestStatusWindow::portPlaceNamesTheCheckThatHolds()
{
    QFETCH(bool, inEnglish);
    FakeSystemServices services;
    FakeClock clock(Start);
    std::optional<testsupport::EnglishTexts> english;
    if (inEnglish)
        english.emplace();
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    QLabel *port = labelOf(form, "Label17");
    form.setCaption("Label17", "/dev/ttyS0");
    const QPoint place = port->pos();
    const QString program = inEnglish ? QStringLiteral("Program") : QStringLiteral("プログラム");

    form.showJobChecks({{QStringLiteral("port"), QStringLiteral("/dev/ttyS0"), false},
                        {QStringLiteral("program"), QStringLiteral("nightjob"), true},
                        {QStringLiteral("network"), QStringLiteral("eth0 120 B/s"), true}});
    QCOMPARE(port->text(), QStringLiteral("nightjob"));
    QCOMPARE(form.caption("Label17"), QByteArray("/dev/ttyS0"));
    QCOMPARE(port->pos(), place);
    const QString states = inEnglish ? QStringLiteral("Port /dev/ttyS0: free\nProgram nightjob: busy\n"
                                                      "Network eth0 120 B/s: busy")
                                     : QStringLiteral("ポート /dev/ttyS0: 空き\nプログラム nightjob: 使用中\n"
                                                      "ネットワーク eth0 120 B/s: 使用中");
    QCOMPARE(port->toolTip(), states);
    QCOMPARE(port->accessibleDescription(), states);

    // The program ended: the interface and its rate hold now.
    form.showJobChecks({{QStringLiteral("port"), QStringLiteral("/dev/ttyS0"), false},
                        {QStringLiteral("program"), QStringLiteral("nightjob"), false},
                        {QStringLiteral("network"), QStringLiteral("eth0 120 B/s"), true}});
    QCOMPARE(port->text().remove(QChar(0x2026)).left(4), QStringLiteral("eth0"));
    QVERIFY2(port->geometry().right() < labelOf(form, "Label30")->x(), qPrintable(port->text()));
    // With nothing to name it by, the check's kind.
    form.showJobChecks({{QStringLiteral("port"), QStringLiteral("/dev/ttyS0"), false},
                        {QStringLiteral("program"), QString(), true}});
    QCOMPARE(port->text(), program);
    // All free: the port's name again.
    form.showJobChecks({{QStringLiteral("port"), QStringLiteral("/dev/ttyS0"), false},
                        {QStringLiteral("program"), QStringLiteral("nightjob"), false},
                        {QStringLiteral("network"), QStringLiteral("eth0 0 B/s"), false}});
    QCOMPARE(port->text(), QStringLiteral("/dev/ttyS0"));
    QVERIFY2(port->geometry().right() < labelOf(form, "Label30")->x(), qPrintable(port->text()));
}

// A job that leaves the port out is named in the port's place once the
// settings are in: its interface, else the program's word (translated), else
// its first process; a job that watches the port keeps the port's name.
void TestStatusWindow::portPlaceNamesAJobWithoutThePort_data()
{
    QTest::addColumn<tovanel::JobCheckSettings>("job");
    QTest::addColumn<bool>("inEnglish");
    QTest::addColumn<QString>("shown");

    tovanel::JobCheckSettings withPort;
    withPort.Program = true;
    withPort.Network = "eth0";
    QTest::newRow("port and more") << withPort << false << QStringLiteral("/dev/ttyS0");
    tovanel::JobCheckSettings program;
    program.Port = false;
    program.Program = true;
    QTest::newRow("program") << program << false << QStringLiteral("プログラム");
    QTest::newRow("program, in English") << program << true << QStringLiteral("program");
    tovanel::JobCheckSettings processes = program;
    processes.Program = false;
    processes.Process = tovanel::cp932::encode(QStringLiteral(" 夜間 ,rsync")).value();
    QTest::newRow("processes") << processes << false << QStringLiteral("夜間");
    tovanel::JobCheckSettings programAndProcess = processes;
    programAndProcess.Program = true;
    QTest::newRow("program and process") << programAndProcess << false << QStringLiteral("プログラム");
    tovanel::JobCheckSettings all = programAndProcess;
    all.Network = "eth0";
    QTest::newRow("program, process and network") << all << true << QStringLiteral("eth0");
}

void TestStatusWindow::portPlaceNamesAJobWithoutThePort()
{
    QFETCH(tovanel::JobCheckSettings, job);
    QFETCH(bool, inEnglish);
    QFETCH(QString, shown);
    std::optional<testsupport::EnglishTexts> english;
    if (inEnglish)
        english.emplace();
    FakeSystemServices services;
    FakeClock clock(Start);
    tovanel::JobChecks checks(job, QStringLiteral("/dev/ttyS0"), {});
    TForm1 form(services, clock, checks);
    form.setCaption("Label17", "/dev/ttyS0");
    form.putJob();
    QCOMPARE(form.caption("Label17"), tovanel::cp932::encode(shown).value());
    QCOMPARE(labelOf(form, "Label17")->text(), shown);
}

// A hidden label keeps its caption unmeasured; once shown it takes the size
// of the caption it holds, whether it was hidden in the layout or later.
void TestStatusWindow::hiddenLabelsSizeWhenShown()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);

    QLabel *restartFile = labelOf(form, "Label35"); // hidden in the layout
    QLabel *seconds = labelOf(form, "Label3");
    seconds->hide();
    for (QLabel *label : {restartFile, seconds}) {
        const QByteArray name = label->objectName().toLatin1();
        const QPoint designed = label->pos();
        form.setCaption(name.constData(), "/var/spool/tovanel/restart-request");
        QCOMPARE(label->text(), QStringLiteral("/var/spool/tovanel/restart-request"));
        label->show();
        QCOMPARE(label->pos(), designed);
        QVERIFY2(label->width() > 200, name.constData());
        QCOMPARE(label->size(), label->sizeHint());
    }
}

// A text shown again takes the size it had, and a new font sizes it anew.
void TestStatusWindow::labelsKeepTheirSizeForARepeatedText()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    QLabel *seconds = labelOf(form, "Label3");
    QSize sizes[2];
    for (int round = 0; round < 2; ++round) {
        for (const QByteArray text : {"9", "10", "59"}) {
            form.setCaption("Label3", text);
            QCOMPARE(seconds->size(), seconds->sizeHint());
        }
        form.setCaption("Label3", "0");
        QCOMPARE(seconds->size(), seconds->sizeHint());
        sizes[round] = seconds->size();
    }
    QCOMPARE(sizes[0], sizes[1]);

    // Counters kept by their length still take each text's own size.
    for (int value = 0; value < 120; ++value) {
        form.setCaption("Label3", QByteArray::number(value));
        QCOMPARE(seconds->size(), seconds->sizeHint());
    }

    QFont larger = form.font();
    larger.setPixelSize(30);
    form.setFont(larger);
    form.setCaption("Label3", "59");
    QCOMPARE(seconds->size(), seconds->sizeHint());
    QVERIFY(seconds->height() > sizes[0].height());
}

void TestStatusWindow::normalModeRestoresAtTickZero()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    watcher::putSettings(form, wholeDay(false));
    form.show();
    QVERIFY(form.isMinimized());

    runTicks(form, 1);
    QVERIFY(form.isVisible());
    QVERIFY(!form.isMinimized());
    QVERIFY(!form.testAttribute(Qt::WA_ShowWithoutActivating));

    runTicks(form, 4); // ticks 1 to 4: launched, still seen
    QVERIFY(form.isVisible());
    QCOMPARE(services.launches, QList<QByteArray>{"program --option"});
}

void TestStatusWindow::unseenModeStaysHiddenUntilTickFour()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    watcher::putSettings(form, wholeDay(true));
    form.show();

    for (int tick = 0; tick <= 3; ++tick) {
        form.Timer1Timer();
        QVERIFY2(!form.isVisible(), qPrintable(QStringLiteral("seen on tick %1").arg(tick)));
    }
    QVERIFY(services.launches.isEmpty());

    form.Timer1Timer(); // tick 4
    QVERIFY(form.isVisible());
    QVERIFY(!form.isMinimized());
    QCOMPARE(services.launches.size(), 1);
}

void TestStatusWindow::splashCoversTheStatusUntilTickTwo()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    watcher::putSettings(form, wholeDay(false));
    form.show();
    runTicks(form, 1);

    QWidget *panel = form.findChild<QWidget *>(QStringLiteral("Panel1"));
    auto *button = form.findChild<QPushButton *>(QStringLiteral("Button1"));
    const QPoint onButton = button->geometry().center();
    // While the splash is up the button cannot be reached.
    QVERIFY(panel->isAncestorOf(form.childAt(onButton)) || form.childAt(onButton) == panel);

    runTicks(form, 2); // ticks 1 and 2
    QVERIFY(panel->isHidden());
    QCOMPARE(form.childAt(onButton), button);
}

void TestStatusWindow::closeRequestEndsAfterTheTick()
{
    FakeSystemServices services;
    FakeClock clock(QDateTime(Start.date(), QTime(3, 59))); // before the window
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    tovanel::Settings settings = wholeDay(false);
    settings.EndHour = 7;
    watcher::putSettings(form, settings);
    QSignalSpy finished(&form, &TForm1::finished);
    form.show();

    runTicks(form, 2);
    QCOMPARE(finished.size(), 0);
    form.Timer1Timer(); // tick 2 closes, and still runs to its end
    QCOMPARE(finished.size(), 1);
    QVERIFY(form.runEnded());
    QVERIFY(!form.timer1()->isActive());
    QCOMPARE(form.caption("Label1"), QByteArray("3"));

    runTicks(form, 3); // no tick runs after the close
    QCOMPARE(form.caption("Label1"), QByteArray("3"));
    QCOMPARE(finished.size(), 1);
    QVERIFY(services.launches.isEmpty());
    QCOMPARE(services.exitCalls, 0);
}

void TestStatusWindow::acceptedPowerOffEndsTheRun()
{
    FakeSystemServices services;
    services.exitAccepted = true;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    tovanel::Settings settings = wholeDay(false);
    settings.Sunday = false;
    watcher::putSettings(form, settings);
    QSignalSpy finished(&form, &TForm1::finished);
    form.show();

    runTicks(form, 6);
    QCOMPARE(services.exitCalls, 1);
    QCOMPARE(finished.size(), 1);
    QVERIFY(services.launches.isEmpty());
    QVERIFY(!form.timer1()->isActive());
}

// The look the power-off rests on ends on the services' thread; the request
// is made on the window's, at once, with the timer ticking meanwhile. A
// window gone takes its ready call away.
void TestStatusWindow::lookInOnAnotherThreadIsDecidedOnTheWindows()
{
    FakeSystemServices services;
    services.exitAccepted = true;
    services.portFreeByDefault = true;
    services.deferLooks = true;
    {
        FakeClock clock(Start);
        ScriptedJob formJob = lineAlone();
        TForm1 form(services, clock, formJob);
        tovanel::Settings settings = wholeDay(false);
        settings.IdleMinutes = 5;
        settings.QuitTime = 0;
        watcher::putSettings(form, settings);
        QSignalSpy finished(&form, &TForm1::finished);
        form.show();

        runTicks(form, 8); // tick 5 begins the look
        QVERIFY(services.lookUnderWay);
        QCOMPARE(form.caption("Label1"), QByteArray("8"));
        QVERIFY(form.timer1()->isActive());
        QCOMPARE(services.exitCalls, 0);

        std::thread([&services] { services.endLook(); }).join();
        QCOMPARE(services.exitCalls, 0); // not on the services' thread
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(services.exitCalls, 1);
        QCOMPARE(services.exitThread, QThread::currentThreadId());
        QVERIFY(!form.timer1()->isActive());
    }
    QVERIFY(!services.lookReady);
}

void TestStatusWindow::rehearsalShowsWhatItWouldDoInTheTitle()
{
    // Services that would refuse: the rehearsal must not even ask them.
    FakeSystemServices services;
    TForm1 *shown = nullptr;
    watcher::RehearsalServices rehearsal(services, [&shown](watcher::SessionEnd kind) {
        if (shown)
            shown->showRehearsedEnd(kind);
    });
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(rehearsal, clock, formJob);
    tovanel::Settings settings = wholeDay(false);
    settings.Sunday = false;
    watcher::putSettings(form, settings);
    form.markRehearsal();
    shown = &form;
    QSignalSpy finished(&form, &TForm1::finished);
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Tovanel (rehearsal)"));

    // The day is not enabled: tick 3 would power off, and ends the run as an accepted request does.
    runTicks(form, 3);
    QCOMPARE(form.windowTitle(), QStringLiteral("Tovanel (rehearsal)"));
    runTicks(form, 3);
    QCOMPARE(form.windowTitle(), QStringLiteral("Tovanel (rehearsal: would power off now)"));
    QCOMPARE(services.exitCalls, 0);
    QVERIFY(services.launches.isEmpty());
    QVERIFY(!form.timer1()->isActive());
    QVERIFY(form.runEnded());
    // The window stays a moment to show it; its button closes it at once.
    QVERIFY(form.isVisible());
    QCOMPARE(finished.size(), 0);
    form.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
    QCOMPARE(finished.size(), 1);
    QVERIFY(!form.isVisible());
    QVERIFY2(services.log.contains(QStringLiteral("Rehearsal: would power off now (nothing asked of logind)")),
             qPrintable(services.log.join(u'\n')));
    QVERIFY2(services.log.contains(QStringLiteral("Weekday 1 is not enabled: power-off accepted (rehearsal)")),
             qPrintable(services.log.join(u'\n')));
    // The decisions reach the journal whole, marked as rehearsed.
    const auto weekday = std::find_if(services.decisions.cbegin(), services.decisions.cend(), [](const auto &d) {
        return d.kind == tovanel::Decision::Kind::DisabledWeekday;
    });
    QVERIFY(weekday != services.decisions.cend());
    QCOMPARE(weekday->field("TOVANEL_OUTCOME"), QStringLiteral("rehearsed"));
}

// A refused power-off: the title says that it waits and why, after the
// designed title, until the line is taken again; then the designed title.
void TestStatusWindow::titleSaysThatThePowerOffWaits()
{
    FakeSystemServices services;
    services.exitAnswers = {FakeSystemServices::refusal(tovanel::SessionEndResult::Refusal::Inhibited,
                                                        QStringLiteral("shutdown is inhibited by apt (upgrade), pid 7"),
                                                        QStringLiteral("apt"))};
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    tovanel::Settings settings = wholeDay(false);
    settings.IdleMinutes = 5;
    settings.QuitTime = 1;
    watcher::putSettings(form, settings);
    services.portAnswers = {true, true, false};
    form.show();

    runTicks(form, 6); // free on tick 5: one second left
    QCOMPARE(form.windowTitle(), QStringLiteral("Tovanel - あと 1 秒で電源を切ります"));
    runTicks(form, 1); // the request on tick 6, refused
    QCOMPARE(services.exitCalls, 1);
    QCOMPARE(form.windowTitle(), QStringLiteral("Tovanel - 電源切断待ち: apt が止めています"));
    runTicks(form, 1); // in use
    QCOMPARE(form.windowTitle(), QStringLiteral("Tovanel"));
}

// The seconds left count down in the title, in the language of the
// translations, and the rehearsal keeps its mark before them.
void TestStatusWindow::titleCountsDownToThePowerOff_data()
{
    QTest::addColumn<bool>("rehearse");
    QTest::newRow("a real run") << false;
    QTest::newRow("a rehearsal, in English") << true;
}

void TestStatusWindow::titleCountsDownToThePowerOff()
{
    QFETCH(bool, rehearse);
    FakeSystemServices services;
    FakeClock clock(Start);
    std::optional<testsupport::EnglishTexts> english;
    if (rehearse)
        english.emplace();
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    tovanel::Settings settings = wholeDay(false);
    settings.IdleMinutes = 5;
    settings.QuitTime = 3;
    watcher::putSettings(form, settings);
    if (rehearse)
        form.markRehearsal();
    services.portAnswers = {false};
    services.portFreeByDefault = true;
    form.show();
    const QString title = rehearse ? QStringLiteral("Tovanel (rehearsal)") : QStringLiteral("Tovanel");
    runTicks(form, 6); // in use on tick 5
    QCOMPARE(form.windowTitle(), title);
    QStringList seen;
    for (int tick = 6; tick <= 8; ++tick) {
        runTicks(form, 1);
        seen << form.windowTitle();
    }
    const QString left = rehearse ? QStringLiteral("%1 - powering off in %2 s")
                                  : QStringLiteral("%1 - あと %2 秒で電源を切ります");
    QCOMPARE(seen, (QStringList{left.arg(title).arg(3), left.arg(title).arg(2), left.arg(title).arg(1)}));
    QCOMPARE(services.exitCalls, 0);
}

void TestStatusWindow::cancelAndWindowMenuEndTheRun_data()
{
    QTest::addColumn<bool>("viaButton");
    QTest::newRow("the button") << true;
    QTest::newRow("the window menu") << false;
}

void TestStatusWindow::cancelAndWindowMenuEndTheRun()
{
    QFETCH(bool, viaButton);
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    watcher::putSettings(form, wholeDay(false));
    QSignalSpy finished(&form, &TForm1::finished);
    form.show();
    runTicks(form, 5);
    const QStringList callsBefore = services.calls;

    if (viaButton)
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
    else
        form.close();
    QCOMPARE(finished.size(), 1);
    QVERIFY(!form.isVisible());
    QVERIFY(!form.timer1()->isActive());
    form.Timer1Timer();
    QCOMPARE(services.calls, callsBefore);
    // The button's cancel is a decision of the log, with the ticks run;
    // the window menu's close is not, and a second click adds nothing.
    const tovanel::Decision &last = services.decisions.last();
    QCOMPARE(last.kind == tovanel::Decision::Kind::Cancelled, viaButton);
    if (viaButton) {
        QCOMPARE(last.field("TOVANEL_TICKS"), QStringLiteral("5"));
        form.Button1Click();
        QCOMPARE(services.decisions.count(), 2); // launched, cancelled
    }
}

void TestStatusWindow::timerDrivesTheTicks()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    watcher::putSettings(form, wholeDay(true));
    QCOMPARE(form.timer1()->interval(), 1000);
    QVERIFY(form.timer1()->isActive());
    form.show();
    QTRY_COMPARE_WITH_TIMEOUT(form.caption("Label1"), QByteArray("2"), 15000);
}

void TestStatusWindow::handlerErrorShowsBoxAndGoesOn()
{
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    watcher::putSettings(form, wholeDay(false));
    form.setCaption("Label16", "x"); // a number caption that holds none: the tick fails
    form.show();

    QString boxTitle;
    QString boxText;
    int openBoxes = 0;
    QTimer::singleShot(0, &form, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        boxTitle = box->windowTitle();
        boxText = box->text();
        // A second failing tick while the box is open goes to the log, not to a second box.
        form.Timer1Timer();
        const QWidgetList windows = QApplication::topLevelWidgets();
        openBoxes = int(std::count_if(windows.begin(), windows.end(), [](QWidget *w) {
            return qobject_cast<QMessageBox *>(w) && w->isVisible();
        }));
        box->accept();
    });
    form.Timer1Timer();

    QCOMPARE(boxTitle, QStringLiteral("Tovanel 1.0"));
    QVERIFY(!boxText.isEmpty());
    QCOMPARE(openBoxes, 1);
    QCOMPARE(services.log.filter(QStringLiteral("error")).size(), 1);
    QVERIFY(form.timer1()->isActive());
    QVERIFY(!form.runEnded());
}

// The session manager's "die" reaches Qt as a Quit event, and SIGTERM or
// SIGHUP as endSession(): either ends the run like a close. (Last: the Quit
// event also asks the test's application to quit.)
void TestStatusWindow::sessionEndClosesTheWindow_data()
{
    QTest::addColumn<bool>("viaQuit");
    QTest::newRow("a close") << false;
    QTest::newRow("a quit") << true;
}

void TestStatusWindow::sessionEndClosesTheWindow()
{
    QFETCH(bool, viaQuit);
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    watcher::putSettings(form, wholeDay(false));
    QSignalSpy finished(&form, &TForm1::finished);
    form.show();
    runTicks(form, 5);

    if (viaQuit) {
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
    } else {
        form.endSession();
    }
    QCOMPARE(finished.size(), 1);
    QVERIFY(!form.isVisible());
    QVERIFY(form.runEnded());
    QCOMPARE(services.exitCalls, 0);
}

void TestStatusWindow::everyEndEndsTheRunOnce_data()
{
    QTest::addColumn<QString>("how");
    for (const char *how : {"cancel button", "window close", "SIGTERM", "accepted power-off", "rehearsal's end"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

// Every way a run ends ends it once: finished() comes once, the timer stops,
// no later tick runs, and every later end, of any kind, changes nothing. Only
// the cancel button's end is a decision of the log.
void TestStatusWindow::everyEndEndsTheRunOnce()
{
    QFETCH(QString, how);
    const bool rehearsed = how == QLatin1String("rehearsal's end");
    const bool byTick = rehearsed || how == QLatin1String("accepted power-off");

    FakeSystemServices services;
    services.exitAccepted = true;
    TForm1 *shown = nullptr;
    watcher::RehearsalServices rehearsal(services, [&shown](watcher::SessionEnd kind) {
        if (shown)
            shown->showRehearsedEnd(kind);
    });
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(rehearsed ? static_cast<tovanel::SystemServices &>(rehearsal) : services, clock, formJob);
    tovanel::Settings settings = wholeDay(false);
    settings.Sunday = !byTick; // a disabled day: tick 3 asks to power off
    watcher::putSettings(form, settings);
    if (rehearsed) {
        form.markRehearsal();
        shown = &form;
    }
    QSignalSpy finished(&form, &TForm1::finished);
    form.show();
    runTicks(form, 3);
    QCOMPARE(finished.size(), 0);

    if (how == QLatin1String("cancel button"))
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
    else if (how == QLatin1String("window close"))
        form.close();
    else if (how == QLatin1String("SIGTERM"))
        form.endSession();
    else
        form.Timer1Timer(); // tick 3
    QVERIFY(!form.timer1()->isActive());
    if (rehearsed) {
        // Its window shows that moment a while, then closes by itself.
        QVERIFY(form.isVisible());
        QCOMPARE(finished.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
    }
    QCOMPARE(finished.size(), 1);
    QVERIFY(!form.isVisible());
    QCOMPARE(services.exitCalls, how == QLatin1String("accepted power-off") ? 1 : 0);

    const QStringList calls = services.calls;
    const QStringList log = services.log;
    form.Timer1Timer();
    form.Button1Click();
    form.endSession();
    form.close();
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(form.caption("Label1"), QByteArray("3")); // no tick ran after the end
    QCOMPARE(services.calls, calls);
    QCOMPARE(services.log, log);
    const auto cancels = std::count_if(services.decisions.cbegin(), services.decisions.cend(), [](const auto &d) {
        return d.kind == tovanel::Decision::Kind::Cancelled;
    });
    QCOMPARE(cancels, how == QLatin1String("cancel button") ? 1 : 0);
}

// Under the English catalogue the window shows English; the sequence still
// reads back the bytes it wrote.
void TestStatusWindow::englishTextsShowAndCaptionsKeepTheirBytes()
{
    testsupport::EnglishTexts english;
    QVERIFY(english.installed());
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob formJob = lineAlone();
    TForm1 form(services, clock, formJob);
    QCOMPARE(labelOf(form, "Label6")->text(), QStringLiteral("Program to run:"));
    QCOMPARE(form.findChild<QAbstractButton *>("Button1")->text(), QStringLiteral("Cancel"));
    QCOMPARE(form.findChild<QAbstractButton *>("CheckBox1")->text(), QStringLiteral("Mo"));
    QCOMPARE(labelOf(form, "Label24")->text(), QStringLiteral("[wait]"));
    form.setCaption("Label30", Connected);
    QCOMPARE(labelOf(form, "Label30")->text(), QStringLiteral("[busy]"));
    QCOMPARE(form.caption("Label30"), Connected);
    // Data is never translated, even where it reads like a status text.
    form.setCaption("Label11", Connected);
    QCOMPARE(labelOf(form, "Label11")->text(), QStringLiteral("[接続中]"));
    QCOMPARE(form.findChild<QCalendarWidget *>("Calendar1")->locale().language(), QLocale::English);
}

// Every text, designed or translated, fits the control's designed room at
// the control's own font: the status texts in the labels that show them.
void TestStatusWindow::textsFitTheirControls()
{
    const auto widths = testsupport::designedWidths(qEnvironmentVariable("TOVANEL_SOURCE_DIR")
                                                    + QStringLiteral("/watcher/status_window.ui"));
    QVERIFY(widths.size() > 40);
    const QList<std::pair<const char *, QByteArray>> statusTexts = {
        {"Label24", QByteArrayLiteral("[\x96\xa2\x8a\xc4\x8e\x8b]")}, // [未監視]
        {"Label24", QByteArrayLiteral("[\x8a\xc4\x8e\x8b\x92\x86]")}, // [監視中]
        {"Label30", Connected},
        {"Label30", QByteArrayLiteral("[\x96\xa2\x90\xda\x91\xb1]")}, // [未接続]
    };
    FakeSystemServices services;
    FakeClock clock(Start);
    ScriptedJob designedJob = lineAlone();
    TForm1 designed(services, clock, designedJob);
    std::unique_ptr<TForm1> translated;
    {
        testsupport::EnglishTexts english;
        QVERIFY(english.installed());
        translated = std::make_unique<TForm1>(services, clock, designedJob);
    }
    // The designed texts themselves fit, in Japanese too.
    TOVANEL_VERIFY_FIT(testsupport::textsThatDoNotFit(designed, designed, widths));
    TOVANEL_VERIFY_FIT(testsupport::textsThatDoNotFit(designed, *translated, widths));
    for (const auto &[label, text] : statusTexts) {
        designed.setCaption(label, text);
        {
            testsupport::EnglishTexts english;
            translated->setCaption(label, text);
        }
        QVERIFY2(labelOf(*translated, label)->text() != labelOf(designed, label)->text(), label);
        const QHash<QString, int> one = {{QString::fromLatin1(label), widths.value(QString::fromLatin1(label))}};
        TOVANEL_VERIFY_FIT(testsupport::textsThatDoNotFit(designed, designed, one));
        TOVANEL_VERIFY_FIT(testsupport::textsThatDoNotFit(designed, *translated, one));
    }
}

QTEST_MAIN(TestStatusWindow)
#include "tst_status_window.moc"

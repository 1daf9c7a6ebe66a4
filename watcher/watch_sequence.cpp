#include "watch_sequence.h"

#include "clock.h"
#include "cp932.h"
#include "settings_schema.h"

#include <stdexcept>

namespace watcher {

namespace {

// The status texts as the window holds them: CP932 bytes.
const QByteArray NotMonitoring = QByteArrayLiteral("[\x96\xa2\x8a\xc4\x8e\x8b]"); // [未監視]
const QByteArray Monitoring = QByteArrayLiteral("[\x8a\xc4\x8e\x8b\x92\x86]");    // [監視中]
const QByteArray Connected = QByteArrayLiteral("[\x90\xda\x91\xb1\x92\x86]");     // [接続中]
const QByteArray NotConnected = QByteArrayLiteral("[\x96\xa2\x90\xda\x91\xb1]");  // [未接続]
const QByteArray Running = QByteArrayLiteral("\x8e\xc0\x8d\x73\x92\x86");         // 実行中

// The check box of each weekday, indexed by day number (1 = Sunday).
constexpr const char *DayCheckBoxes[] = {nullptr, "CheckBox7", "CheckBox1", "CheckBox2",
                                         "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6"};

// The text handed to the operating system is zero-terminated: it ends at the
// first NUL. There is no length limit.
QByteArray zeroTerminated(const QByteArray &text)
{
    const qsizetype nul = text.indexOf('\0');
    return nul < 0 ? text : text.left(nul);
}

QString clockTime(int hour, int minute)
{
    return QStringLiteral("%1:%2").arg(hour).arg(minute, 2, 10, QLatin1Char('0'));
}

QString refusal(const tovanel::SessionEndResult &result)
{
    return result.reason.isEmpty() ? QStringLiteral("refused") : QStringLiteral("refused (%1)").arg(result.reason);
}

} // namespace

QByteArray numberCaption(qint16 value)
{
    return QByteArray::number(value).left(5);
}

void putSettings(WatchWindow &window, const tovanel::WatchSettings &settings)
{
    for (const tovanel::SettingsKey &key : tovanel::SettingsKeys) {
        switch (key.kind) {
        case tovanel::KeyKind::Text:
            window.setCaption(key.statusControl, settings.*key.text);
            break;
        case tovanel::KeyKind::Number:
            window.setCaption(key.statusControl, numberCaption(settings.*key.number));
            break;
        case tovanel::KeyKind::Flag:
            window.setChecked(key.statusControl, settings.*key.flag);
            break;
        }
    }
}

void putSnapshot(WatchWindow &window, const QDateTime &now, const QString &shortDate)
{
    // A locale's date text may hold a character CP932 lacks; show the date
    // in the C locale's form rather than a substitute.
    const QByteArray date = tovanel::cp932::encode(shortDate)
                                .value_or(now.date().toString(QStringLiteral("M/d/yy")).toLatin1());
    window.setCaption("Label25", date);
    window.setCaption("Label34", date);
    window.setCaption("Label26", numberCaption(qint16(tovanel::dayOfWeek(now.date()))));
    window.setCaption("Label28", numberCaption(qint16(now.time().hour())));
    window.setCaption("Label29", numberCaption(qint16(now.time().minute())));
}

WatchSequence::WatchSequence(WatchWindow &window, tovanel::SystemServices &services)
    : m_window(window), m_services(services)
{
}

qint64 WatchSequence::wideNumber(const char *label) const
{
    const QByteArray caption = m_window.caption(label);
    bool ok = false;
    const qint64 value = caption.toLongLong(&ok, 10);
    if (!ok)
        throw std::invalid_argument(
            QStringLiteral("'%1' is not a valid integer value").arg(tovanel::cp932::decode(caption)).toStdString());
    return value;
}

qint16 WatchSequence::number(const char *label) const
{
    // Only the low 16 bits count, as for every number of the settings.
    return qint16(wideNumber(label));
}

QString WatchSequence::text(const char *label) const
{
    return tovanel::cp932::decode(m_window.caption(label));
}

void WatchSequence::requestClose()
{
    if (m_closeRequested)
        return;
    m_closeRequested = true;
    m_window.closeWindow();
}

void WatchSequence::endRun()
{
    // The machine goes down a moment after logind's answer: nothing more of
    // this tick, and no later tick, may run.
    m_ended = true;
    requestClose();
}

bool WatchSequence::Timer1Timer()
{
    if (m_ended || m_closeRequested)
        return !m_ended;

    const qint64 n = wideNumber("Label1");

    if (n == 0) {
        // Hiding first keeps the unseen mode from ever restoring on screen.
        if (m_window.isChecked("CheckBox8"))
            m_window.hideWindow();
        m_window.setNormalState();
    }

    if (n == 2) {
        const QByteArray iosFile = m_window.caption("Label35");
        if (iosFile.size() > 10 && m_services.FileExists(iosFile)) {
            const tovanel::SessionEndResult result = m_services.RestartComputer();
            const QString decision = QStringLiteral("Restart file %1 exists: restart ").arg(tovanel::cp932::decode(iosFile));
            if (result.accepted) {
                m_services.Log(decision + QStringLiteral("accepted"));
                endRun();
                return false;
            }
            m_services.Log(decision + refusal(result) + QStringLiteral("; closing"));
            requestClose();
        }

        const int startHour = number("Label12");
        const int startMinute = number("Label13");
        const int endHour = number("Label14");
        const int endMinute = number("Label15");
        const int snapHour = number("Label28");
        const int snapMinute = number("Label29");
        // Plain int: the minutes are compared as they are, without wrapping.
        const int start = startHour * 60 + startMinute;
        const int end = endHour * 60 + endMinute;
        const int now = snapHour * 60 + snapMinute;
        const bool outside = start < end ? (now < start || now > end) : (now < start && now > end);
        if (outside) {
            m_services.Log(QStringLiteral("Started at %1, outside the time window %2-%3: closing")
                               .arg(clockTime(snapHour, snapMinute), clockTime(startHour, startMinute),
                                    clockTime(endHour, endMinute)));
            requestClose();
        }
    }

    if (n == 3) {
        const qint16 day = number("Label26");
        if (day >= 1 && day <= 7 && !m_window.isChecked(DayCheckBoxes[day])) {
            const tovanel::SessionEndResult result = m_services.ExitWindowsSession();
            const QString decision = QStringLiteral("Weekday %1 is not enabled: power-off ").arg(day);
            if (result.accepted) {
                m_services.Log(decision + QStringLiteral("accepted"));
                endRun();
                return false;
            }
            m_services.Log(decision + refusal(result) + QStringLiteral("; going on"));
        }
    }

    if (n == 2)
        m_window.hideSplash();

    if (n == 4) {
        m_window.showWindow();
        const tovanel::LaunchResult launch = m_services.LaunchProgram(zeroTerminated(m_window.caption("Label11")));
        // The program's name only: its options may hold a password.
        if (launch.started)
            m_services.Log(QStringLiteral("Launched %1").arg(launch.program));
        else
            m_services.Log(QStringLiteral("Launch of '%1' failed: %2").arg(launch.program, launch.error));
        m_window.setCaption("Label27", Running);
    }

    const qint64 m = n + 1;
    m_window.setCaption("Label1", QByteArray::number(m));
    m_window.setCaption("Label2", QByteArray::number(m / 60));
    m_window.setCaption("Label3", QByteArray::number(m % 60));

    const qint16 idle = number("Label16");
    const qint64 remaining = idle - n;
    m_window.setCaption("Label23", QByteArray::number(remaining));
    if (remaining >= 1) {
        m_window.setCaption("Label24", NotMonitoring);
        return true;
    }

    m_window.setCaption("Label24", Monitoring);
    if (n == qMax<qint64>(idle, 0))
        m_services.Log(QStringLiteral("Monitoring %1 begun").arg(text("Label17")));

    const tovanel::PortProbe probe = m_services.ProbeCommPort(zeroTerminated(m_window.caption("Label17")));
    if (!probe.isFree()) {
        m_window.setCaption("Label30", Connected);
        return true;
    }

    const qint64 freeCount = wideNumber("Label31");
    if (freeCount == 0)
        m_services.Log(QStringLiteral("Line free on %1").arg(text("Label17")));
    const qint16 quitTime = number("Label32");
    if (freeCount == quitTime) {
        const tovanel::SessionEndResult result = m_services.ExitWindowsSession();
        const QString decision = QStringLiteral("Line found free %1 times: power-off ").arg(freeCount + 1);
        if (result.accepted) {
            m_services.Log(decision + QStringLiteral("accepted"));
            endRun();
            return false;
        }
        m_services.Log(decision + refusal(result) + QStringLiteral("; monitoring goes on"));
    } else {
        m_window.setCaption("Label30", NotConnected);
    }
    m_window.setCaption("Label31", QByteArray::number(freeCount + 1));
    return true;
}

} // namespace watcher

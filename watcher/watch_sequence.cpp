#include "watch_sequence.h"

#include "clock.h"
#include "cp932.h"
#include "settings_schema.h"

#include <QCoreApplication>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace watcher {

namespace {

QList<QString> kindsOf(const QList<tovanel::NamedCheck> &checks)
{
    QList<QString> kinds;
    for (const tovanel::NamedCheck &check : checks)
        kinds.append(check.kind);
    return kinds;
}

// The status texts as the window holds them: CP932 bytes.
const QByteArray NotMonitoring = QByteArrayLiteral("[\x96\xa2\x8a\xc4\x8e\x8b]"); // [未監視]
const QByteArray Monitoring = QByteArrayLiteral("[\x8a\xc4\x8e\x8b\x92\x86]");    // [監視中]
const QByteArray Connected = QByteArrayLiteral("[\x90\xda\x91\xb1\x92\x86]");     // [接続中]
const QByteArray NotConnected = QByteArrayLiteral("[\x96\xa2\x90\xda\x91\xb1]");  // [未接続]
const QByteArray Running = QByteArrayLiteral("\x8e\xc0\x8d\x73\x92\x86");         // 実行中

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

using Kind = tovanel::Decision::Kind;

// The kind of a refusal as the journal field TOVANEL_REFUSAL names it.
QString refusalName(tovanel::SessionEndResult::Refusal refusal)
{
    using Refusal = tovanel::SessionEndResult::Refusal;
    switch (refusal) {
    case Refusal::Inhibited:
        return QStringLiteral("inhibited");
    case Refusal::NotPermitted:
        return QStringLiteral("not-permitted");
    case Refusal::NoLogind:
        return QStringLiteral("no-logind");
    case Refusal::NoAnswer:
        return QStringLiteral("no-answer");
    case Refusal::Busy:
        return QStringLiteral("busy");
    case Refusal::None:
    case Refusal::Other:
        break;
    }
    return QStringLiteral("other");
}

// The decision with the request's answer: its line ends with `text`, and the
// outcome and a refusal's reason become fields.
tovanel::Decision answered(tovanel::Decision decision, const tovanel::SessionEndResult &result, const QString &text)
{
    decision.message += text;
    // An accepted request with a reason is a rehearsal's: nothing was asked of logind.
    decision.with("TOVANEL_OUTCOME", !result.accepted        ? QStringLiteral("refused")
                                     : result.reason.isEmpty() ? QStringLiteral("accepted")
                                                               : QStringLiteral("rehearsed"));
    if (!result.reason.isEmpty())
        decision.with("TOVANEL_REASON", result.reason);
    if (!result.accepted)
        decision.with("TOVANEL_REFUSAL", refusalName(result.refusal));
    if (!result.inhibitor.isEmpty())
        decision.with("TOVANEL_INHIBITOR", result.inhibitor);
    return decision;
}

// A change of the line's state, with what the probe found.
tovanel::Decision lineDecision(Kind kind, const QString &message, const QString &port, const tovanel::PortProbe &probe,
                               qint64 freeTicks)
{
    tovanel::Decision decision{kind, message, {}};
    decision.with("TOVANEL_PORT", port).with("TOVANEL_DEVICE", probe.device).with("TOVANEL_FREE_COUNT", freeTicks);
    if (!probe.isFree() && !probe.reason.isEmpty())
        decision.with("TOVANEL_REASON", probe.reason);
    if (probe.holderPid > 0)
        decision.with("TOVANEL_HOLDER_PID", probe.holderPid);
    return decision;
}

/// Another program's name as a short text: control characters taken out,
/// at most 40 characters.
QString shortName(const QString &name)
{
    QString text;
    for (const QChar c : name.trimmed()) {
        if (!c.isPrint())
            continue;
        if (text.size() == 40) {
            text += QStringLiteral("…");
            break;
        }
        text += c;
    }
    return text;
}

} // namespace

QString refusalInWords(const tovanel::SessionEndResult &result)
{
    using Refusal = tovanel::SessionEndResult::Refusal;
    switch (result.refusal) {
    case Refusal::Inhibited: {
        const QString who = shortName(result.inhibitor);
        return who.isEmpty() ? QCoreApplication::translate("watcher::WatchSequence", "ほかのプログラムが止めています")
                             : QCoreApplication::translate("watcher::WatchSequence", "%1 が止めています").arg(who);
    }
    case Refusal::NotPermitted:
        return QCoreApplication::translate("watcher::WatchSequence", "許可されていません");
    case Refusal::NoLogind:
        return QCoreApplication::translate("watcher::WatchSequence", "logind に接続できません");
    case Refusal::NoAnswer:
        return QCoreApplication::translate("watcher::WatchSequence", "logind が応答しません");
    case Refusal::Busy:
        return QCoreApplication::translate("watcher::WatchSequence", "ほかの電源操作の最中です");
    case Refusal::None:
    case Refusal::Other:
        break;
    }
    return QCoreApplication::translate("watcher::WatchSequence", "logind が断りました");
}

std::span<const InitialCaption> initialCaptions()
{
    static const InitialCaption captions[] = {
        {controls::Ticks, "0"},           {controls::Minutes, "0"},      {controls::Seconds, "0"},
        {controls::Remaining, "0"},       {controls::FreeCount, "0"},    {controls::MonitorState, NotMonitoring},
        {controls::LineState, "      "}, {controls::LaunchMark, "P"},
    };
    return captions;
}

QByteArray numberCaption(qint16 value)
{
    return QByteArray::number(value).left(5);
}

void putSettings(WatchWindow &window, const tovanel::Settings &settings)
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
    window.setCaption(controls::Date, date);
    window.setCaption(controls::SplashDate, date);
    window.setCaption(controls::SnapDayOfWeek, numberCaption(qint16(tovanel::dayOfWeek(now.date()))));
    window.setCaption(controls::SnapHour, numberCaption(qint16(now.time().hour())));
    window.setCaption(controls::SnapMinute, numberCaption(qint16(now.time().minute())));
}

WatchSequence::WatchSequence(WatchWindow &window, tovanel::SystemServices &services, tovanel::Job &job,
                             WatchEvents *events)
    : m_window(window), m_services(services), m_job(job), m_portOnly(job.portOnly()),
      m_checkKinds(kindsOf(job.checks())), m_events(events)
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

WatchSequence::Then WatchSequence::askToEnd(SessionEnd kind, const tovanel::Decision &decision, const QString &refused,
                                            bool again)
{
    const tovanel::SessionEndResult result =
        kind == SessionEnd::Restart ? m_services.RestartComputer() : m_services.ExitWindowsSession();
    if (result.accepted) {
        m_services.Log(answered(decision, result,
                                result.reason.isEmpty() ? QStringLiteral("accepted")
                                                        : QStringLiteral("accepted (%1)").arg(result.reason)));
        endRun();
        return Then::EndRun;
    }
    if (!again || result.reason != m_lastRefusal.reason)
        m_services.Log(answered(decision, result, refusal(result) + refused));
    const QString words = refusalInWords(result);
    if (m_events && (!again || words != refusalInWords(m_lastRefusal)))
        m_events->sessionEndRefused(kind, words);
    m_lastRefusal = result;
    return Then::GoOn;
}

bool WatchSequence::Timer1Timer()
{
    if (m_ended || m_closeRequested)
        return !m_ended;

    const qint64 n = wideNumber(controls::Ticks);
    startAfreshOnWakeUp();
    if (n == 0)
        setWindowMode();
    if (n == 2 && restartOnHiddenFile() == Then::EndRun)
        return false;
    if (n == 2)
        closeOutsideTimeWindow();
    if (n == 3 && powerOffOnDisabledDay() == Then::EndRun)
        return false;
    // The splash goes after both tick-2 steps: an accepted hidden restart
    // ends the tick before it, so a machine going down never shows its
    // status, while a close outside the time window does not cut the tick
    // short and the splash still goes. Its place after the tick-3 step only
    // keeps the steps in their designed order: no tick is both 2 and 3.
    if (n == 2)
        m_window.hideSplash();
    if (n == 4)
        launchProgram();
    countTick(n);
    const qint16 idle = number(controls::IdleMinutes);
    if (waitBeforeMonitoring(idle, n) != Then::EndTick && monitorPort(idle, n) == Then::EndRun)
        return false;
    announceNextProbe(idle, n);
    return true;
}

bool WatchSequence::LookIn()
{
    if (m_ended || m_closeRequested || !m_waiting)
        return !m_ended;
    // A look that a suspend cut in two decides nothing after the wake-up.
    startAfreshOnWakeUp();
    if (!m_waiting)
        return true;
    return decideWaiting() != Then::EndRun;
}

WatchSequence::Then WatchSequence::decideWaiting()
{
    std::optional<tovanel::PortProbe> probe = m_services.FinishProbeBeforeExit();
    if (!probe)
        return Then::EndTick;
    const Monitored tick = *m_waiting;
    m_waiting.reset();
    return decide(tick, &*probe);
}

void WatchSequence::announceNextProbe(qint16 idle, qint64 n)
{
    // The next tick probes once its wait is over; it is the probe before the
    // power-off when the free count then equals QuitTime. While a decision
    // waits for its look, the next tick does not probe; nor does any tick of
    // a job that leaves the port out.
    if (m_closeRequested || m_waiting || idle - (n + 1) >= 1 || !m_job.watchesPort())
        return;
    const qint64 freeCount = wideNumber(controls::FreeCount);
    m_services.AnnounceProbe(zeroTerminated(m_window.caption(controls::ComPort)),
                             freeCount == number(controls::QuitTime) || (m_powerOffRefused && retryDue(freeCount)));
}

bool WatchSequence::retryDue(qint64 freeCount) const
{
    return freeCount - m_lastAskFreeCount >= RetryFreeTicks;
}

void WatchSequence::warnOfPowerOff(bool free, qint64 n, qint64 freeCount, qint16 quitTime)
{
    if (!m_events)
        return;
    if (!free) {
        if (m_warned)
            m_events->lineInUseAgain();
        m_warned = false;
        return;
    }
    // Only while the splash is gone, so that the window's cancel button is
    // there to be used; a negative QuitTime never powers off, and once the
    // request has been made there is nothing to warn of.
    if (m_warned || n < 2 || quitTime < 0 || freeCount > quitTime)
        return;
    m_warned = true;
    m_events->lineFree(int(quitTime - freeCount));
}

void WatchSequence::startAfreshOnWakeUp()
{
    const std::optional<tovanel::WakeUp> wake = m_services.TakeWakeUp();
    if (!wake)
        return;
    // Free seconds counted before the sleep tell nothing of the job now, and
    // a PC woken by hand must not go off a moment later: the count, the
    // warning and a refused request waiting to be asked again all start anew.
    const qint64 dropped = wideNumber(controls::FreeCount);
    m_window.setCaption(controls::FreeCount, QByteArrayLiteral("0"));
    if (m_warned && m_events)
        m_events->lineInUseAgain();
    m_warned = false;
    if (m_waitingShown) {
        m_waitingShown = false;
        m_window.showPowerOffWaiting(QString());
    }
    m_powerOffRefused = false;
    m_liftSeen = false;
    m_lastAskFreeCount = 0;
    // A deciding tick that still waits for its look counted free seconds from
    // before the sleep: it decides nothing now.
    m_waiting.reset();

    const QString source =
        wake->source == tovanel::WakeUp::Source::Logind ? QStringLiteral("logind") : QStringLiteral("clock");
    const QString slept =
        wake->sleptMs > 0 ? QStringLiteral(", %1 s asleep").arg(wake->sleptMs / 1000) : QString();
    tovanel::Decision decision{Kind::WokeUp,
                               QStringLiteral("Woke from a suspend (%1%2): the free count starts afresh, "
                                              "%3 free ticks dropped")
                                   .arg(source, slept)
                                   .arg(dropped),
                               {}};
    decision.with("TOVANEL_SOURCE", source);
    if (wake->sleptMs > 0)
        decision.with("TOVANEL_SLEPT_SECONDS", wake->sleptMs / 1000);
    decision.with("TOVANEL_FREE_COUNT", dropped);
    m_services.Log(decision);
}

void WatchSequence::setWindowMode()
{
    // Hiding first keeps the unseen mode from ever restoring on screen.
    if (m_window.isChecked(controls::Visible))
        m_window.hideWindow();
    m_window.setNormalState();
}

WatchSequence::Then WatchSequence::restartOnHiddenFile()
{
    const QByteArray iosFile = m_window.caption(controls::IosFile);
    if (iosFile.size() <= 10 || !m_services.FileExists(iosFile))
        return Then::GoOn;
    const QString file = tovanel::cp932::decode(iosFile);
    const tovanel::Decision decision =
        tovanel::Decision{Kind::RestartFile, QStringLiteral("Restart file %1 exists: restart ").arg(file), {}}.with(
            "TOVANEL_RESTART_FILE", file);
    if (askToEnd(SessionEnd::Restart, decision, QStringLiteral("; closing")) == Then::EndRun)
        return Then::EndRun;
    requestClose();
    return Then::GoOn;
}

void WatchSequence::closeOutsideTimeWindow()
{
    const int startHour = number(controls::StartHour);
    const int startMinute = number(controls::StartMinute);
    const int endHour = number(controls::EndHour);
    const int endMinute = number(controls::EndMinute);
    const int snapHour = number(controls::SnapHour);
    const int snapMinute = number(controls::SnapMinute);
    // Plain int: the minutes are compared as they are, without wrapping.
    const int start = startHour * 60 + startMinute;
    const int end = endHour * 60 + endMinute;
    const int now = snapHour * 60 + snapMinute;
    const bool outside = start < end ? (now < start || now > end) : (now < start && now > end);
    if (outside) {
        m_services.Log(tovanel::Decision{Kind::OutsideWindow,
                                         QStringLiteral("Started at %1, outside the time window %2-%3: closing")
                                             .arg(clockTime(snapHour, snapMinute), clockTime(startHour, startMinute),
                                                  clockTime(endHour, endMinute)),
                                         {}}
                           .with("TOVANEL_TIME", clockTime(snapHour, snapMinute))
                           .with("TOVANEL_WINDOW_START", clockTime(startHour, startMinute))
                           .with("TOVANEL_WINDOW_END", clockTime(endHour, endMinute))
                           .with("TOVANEL_OUTCOME", QStringLiteral("closed")));
        requestClose();
    }
}

WatchSequence::Then WatchSequence::powerOffOnDisabledDay()
{
    const qint16 day = number(controls::SnapDayOfWeek);
    if (day < 1 || day > 7 || m_window.isChecked(controls::DayCheckBoxes[day]))
        return Then::GoOn;
    return askToEnd(SessionEnd::PowerOff,
                    tovanel::Decision{Kind::DisabledWeekday,
                                      QStringLiteral("Weekday %1 is not enabled: power-off ").arg(day), {}}
                        .with("TOVANEL_WEEKDAY", day),
                    QStringLiteral("; going on"));
}

void WatchSequence::launchProgram()
{
    m_window.showWindow();
    m_job.aboutToLaunch();
    const tovanel::LaunchResult launch = m_services.LaunchProgram(zeroTerminated(m_window.caption(controls::File)));
    m_job.launched(launch);
    // The program's name only: its options may hold a password.
    if (launch.started)
        m_services.Log(tovanel::Decision{Kind::Launched, QStringLiteral("Launched %1").arg(launch.program), {}}
                           .with("TOVANEL_PROGRAM", launch.program)
                           .with("TOVANEL_PID", launch.pid));
    else
        m_services.Log(tovanel::Decision{Kind::LaunchFailed,
                                         QStringLiteral("Launch of '%1' failed: %2").arg(launch.program, launch.error),
                                         {}}
                           .with("TOVANEL_PROGRAM", launch.program)
                           .with("TOVANEL_ERROR", launch.error));
    m_window.setCaption(controls::LaunchMark, Running);
}

void WatchSequence::countTick(qint64 n)
{
    const qint64 m = n + 1;
    m_window.setCaption(controls::Ticks, QByteArray::number(m));
    m_window.setCaption(controls::Minutes, QByteArray::number(m / 60));
    m_window.setCaption(controls::Seconds, QByteArray::number(m % 60));
}

WatchSequence::Then WatchSequence::waitBeforeMonitoring(qint16 idle, qint64 n)
{
    const qint64 remaining = idle - n;
    m_window.setCaption(controls::Remaining, QByteArray::number(remaining));
    if (remaining < 1)
        return Then::GoOn;
    m_window.setCaption(controls::MonitorState, NotMonitoring);
    return Then::EndTick;
}

WatchSequence::Then WatchSequence::monitorPort(qint16 idle, qint64 n)
{
    m_window.setCaption(controls::MonitorState, Monitoring);
    if (n == qMax<qint64>(idle, 0))
        m_services.Log(tovanel::Decision{Kind::MonitoringBegun,
                                         QStringLiteral("Monitoring %1 begun")
                                             .arg(m_portOnly ? text(controls::ComPort) : m_job.description()),
                                         {}}
                           .with("TOVANEL_PORT", text(controls::ComPort))
                           .with("TOVANEL_IDLE_SECONDS", idle));

    // An earlier tick's decision still waits for its look: this tick only
    // counts, unless that look is in now.
    if (m_waiting)
        return decideWaiting() == Then::EndRun ? Then::EndRun : Then::EndTick;

    Monitored tick;
    tick.n = n;
    tick.freeCount = wideNumber(controls::FreeCount);
    tick.quitTime = number(controls::QuitTime);
    // After a refusal the power-off is asked again while the line is free:
    // at once when the block is lifted, otherwise after RetryFreeTicks.
    if (m_powerOffRefused && m_services.ShutdownBlockLifted())
        m_liftSeen = true;
    tick.deciding = tick.freeCount == tick.quitTime;
    tick.askAgain = m_powerOffRefused && (m_liftSeen || retryDue(tick.freeCount));

    if (!m_job.watchesPort())
        return decide(tick, nullptr);
    const QByteArray port = zeroTerminated(m_window.caption(controls::ComPort));
    if (!tick.beforeExit()) {
        const tovanel::PortProbe probe = m_services.ProbeCommPort(port);
        return decide(tick, &probe);
    }
    // A free answer on this tick ends the session: it rests on a look at the
    // open files begun now, never on anything learnt on earlier ticks. The
    // window does not wait for that look; the tick is decided once it is in.
    std::optional<tovanel::PortProbe> probe = m_services.StartProbeBeforeExit(port);
    if (!probe) {
        m_waiting = tick;
        return Then::EndTick;
    }
    return decide(tick, &*probe);
}

WatchSequence::Then WatchSequence::decide(const Monitored &tick, const tovanel::PortProbe *portProbe)
{
    const qint64 n = tick.n;
    const qint64 freeCount = tick.freeCount;
    const qint16 quitTime = tick.quitTime;
    const bool deciding = tick.deciding;
    const bool askAgain = tick.askAgain;
    // The tick is busy while any of the job's checks is. The line alone is
    // logged here in its own words; a job of more checks logs each check's
    // changes itself.
    const tovanel::PortProbe probe = portProbe ? *portProbe : tovanel::PortProbe{};
    const QList<tovanel::CheckState> states = m_job.ask(portProbe, tick.beforeExit());
    const bool busy = tovanel::anyBusy(states);
    if (states.size() > 1) {
        QList<ShownCheck> shown;
        for (qsizetype i = 0; i < states.size(); ++i)
            shown.append({m_checkKinds.value(i), states[i].shown, states[i].busy});
        m_window.showJobChecks(shown);
    }
    warnOfPowerOff(!busy, n, freeCount, quitTime);
    // The seconds left, as the warning counts them, while a power-off comes;
    // after a refusal the title says why it waits instead.
    m_window.showPowerOffIn(!busy && !m_powerOffRefused && quitTime >= 0 && freeCount <= quitTime
                                ? int(quitTime - freeCount)
                                : -1);
    // A change of what the probes find is logged.
    const int lastProbe = std::exchange(m_lastProbe, busy ? 0 : 1);
    if (busy) {
        // Taken again: nothing waits now, and a lifting heard meanwhile does
        // not count for the next free spell.
        m_liftSeen = false;
        if (m_waitingShown) {
            m_waitingShown = false;
            m_window.showPowerOffWaiting(QString());
        }
        if (lastProbe != 0 && m_portOnly)
            m_services.Log(lineDecision(Kind::LineBusy,
                                        QStringLiteral("Line busy on %1: %2")
                                            .arg(text(controls::ComPort), probe.reason),
                                        text(controls::ComPort), probe, freeCount));
        m_window.setCaption(controls::LineState, Connected);
        return Then::EndTick;
    }

    if (freeCount > 0 && lastProbe == 0 && m_portOnly)
        m_services.Log(lineDecision(Kind::LineFree,
                                    QStringLiteral("Line free again on %1").arg(text(controls::ComPort)),
                                    text(controls::ComPort), probe, freeCount + 1));
    if (freeCount == 0) {
        if (m_portOnly)
            m_services.Log(lineDecision(Kind::LineFree, QStringLiteral("Line free on %1").arg(text(controls::ComPort)),
                                        text(controls::ComPort), probe, 1));
        else
            m_services.Log(tovanel::Decision{Kind::LineFree,
                                             QStringLiteral("Job found free (%1)").arg(m_job.description()), {}});
    }
    if (deciding || askAgain) {
        const QString message = deciding
                                    ? QStringLiteral("Line found free %1 times: power-off ").arg(freeCount + 1)
                                    : QStringLiteral("Line still free: power-off asked again, ");
        const tovanel::Decision decision = tovanel::Decision{Kind::PowerOff, message, {}}
                                               .with("TOVANEL_PORT", text(controls::ComPort))
                                               .with("TOVANEL_FREE_COUNT", freeCount + 1)
                                               .with("TOVANEL_QUIT_TIME", quitTime);
        if (askToEnd(SessionEnd::PowerOff, decision, QStringLiteral("; monitoring goes on"),
                     m_powerOffRefused)
            == Then::EndRun)
            return Then::EndRun;
        // The warning was answered by the request; a refusal is told instead.
        m_warned = false;
        m_powerOffRefused = true;
        m_liftSeen = false;
        m_lastAskFreeCount = freeCount;
        m_waitingShown = true;
        m_window.showPowerOffWaiting(refusalInWords(m_lastRefusal));
    } else {
        m_window.setCaption(controls::LineState, NotConnected);
    }
    m_window.setCaption(controls::FreeCount, QByteArray::number(freeCount + 1));
    return Then::EndTick;
}

} // namespace watcher

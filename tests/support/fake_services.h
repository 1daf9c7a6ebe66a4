#pragma once

#include "clock.h"
#include "job.h"
#include "system_services.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace testsupport {

/// A SystemServices that records every call and answers from a script.
/// Make a new one for each test.
class FakeSystemServices final : public tovanel::SystemServices {
public:
    /// Answers of ProbeCommPort, one per call; when the queue runs dry,
    /// `portFreeByDefault` answers.
    QList<bool> portAnswers;
    bool portFreeByDefault = false;
    bool exitAccepted = false;
    bool restartAccepted = false;
    QSet<QByteArray> existingFiles;

    QList<QByteArray> probes;
    QList<QByteArray> launches;
    QList<QByteArray> fileTests;
    int exitCalls = 0;
    Qt::HANDLE exitThread = nullptr; ///< the thread of the last ExitWindowsSession
    int restartCalls = 0;
    /// Every line logged, the decisions' lines among them.
    QStringList log;
    /// The decisions logged, in order.
    QList<tovanel::Decision> decisions;
    /// Every call in order: "probe", "exit", "restart", "launch", "exists".
    QStringList calls;

    /// Answers of ProbeCommPortBeforeExit, one per call; when the queue runs
    /// dry, it answers as ProbeCommPort does.
    QList<bool> beforeExitAnswers;
    /// For each probe in order: whether it was ProbeCommPortBeforeExit.
    QList<bool> probesBeforeExit;

    tovanel::PortProbe ProbeCommPort(const QByteArray &name) override
    {
        return probe(name, false);
    }

    tovanel::PortProbe ProbeCommPortBeforeExit(const QByteArray &name) override
    {
        return probe(name, true);
    }

    /// With `deferLooks`, StartProbeBeforeExit leaves its look under way
    /// until endLook(); the probe's answer is taken then. Without it, the
    /// probe before the exit answers at once.
    bool deferLooks = false;
    bool lookUnderWay = false;
    /// Calls of FinishProbeBeforeExit while a look was under way.
    int lookQueries = 0;
    std::function<void()> lookReady;

    std::optional<tovanel::PortProbe> StartProbeBeforeExit(const QByteArray &name) override
    {
        if (!deferLooks)
            return probe(name, true);
        probeCourse << QStringLiteral("s1");
        lookUnderWay = true;
        m_lookDone = false;
        m_lookName = name;
        return std::nullopt;
    }

    std::optional<tovanel::PortProbe> FinishProbeBeforeExit() override
    {
        if (!lookUnderWay)
            return std::nullopt;
        ++lookQueries;
        if (!m_lookDone)
            return std::nullopt;
        lookUnderWay = false;
        return probe(m_lookName, true);
    }

    void SetLookReady(std::function<void()> ready) override { lookReady = std::move(ready); }

    /// The look under way is in: FinishProbeBeforeExit answers from now on,
    /// and the ready call is made.
    void endLook()
    {
        m_lookDone = true;
        if (lookReady)
            lookReady();
    }

    /// The announcements and probes in their order: "a1" an announcement of
    /// a probe before the exit, "p0" an ordinary probe.
    QStringList probeCourse;

    void AnnounceProbe(const QByteArray &, bool beforeExit) override
    {
        probeCourse << (beforeExit ? QStringLiteral("a1") : QStringLiteral("a0"));
    }

    tovanel::PortProbe probe(const QByteArray &name, bool beforeExit)
    {
        probeCourse << (beforeExit ? QStringLiteral("p1") : QStringLiteral("p0"));
        calls << QStringLiteral("probe");
        probes << name;
        probesBeforeExit << beforeExit;
        const bool free = beforeExit && !beforeExitAnswers.isEmpty() ? beforeExitAnswers.takeFirst()
                          : portAnswers.isEmpty()                    ? portFreeByDefault
                                                                     : portAnswers.takeFirst();
        tovanel::PortProbe probe;
        probe.state = free ? tovanel::PortProbe::State::Free : tovanel::PortProbe::State::InUse;
        probe.device = QString::fromLatin1(name);
        probe.reason = free ? QStringLiteral("free") : QStringLiteral("held by the script");
        return probe;
    }

    /// Answers of ExitWindowsSession, one per call; when the queue runs dry,
    /// `exitAccepted` answers.
    QList<tovanel::SessionEndResult> exitAnswers;
    /// What ShutdownBlockLifted() answers next; it reads false again after.
    bool blockLifted = false;
    int liftQueries = 0;

    /// A refusal as the services report it.
    static tovanel::SessionEndResult refusal(tovanel::SessionEndResult::Refusal why, const QString &reason,
                                             const QString &inhibitor = QString())
    {
        tovanel::SessionEndResult result;
        result.refusal = why;
        result.reason = reason;
        result.inhibitor = inhibitor;
        return result;
    }
    static tovanel::SessionEndResult answer(bool accepted)
    {
        tovanel::SessionEndResult result;
        if (!accepted)
            result = refusal(tovanel::SessionEndResult::Refusal::Other, QStringLiteral("refused by the script"));
        result.accepted = accepted;
        return result;
    }

    tovanel::SessionEndResult ExitWindowsSession() override
    {
        calls << QStringLiteral("exit");
        ++exitCalls;
        exitThread = QThread::currentThreadId();
        return exitAnswers.isEmpty() ? answer(exitAccepted) : exitAnswers.takeFirst();
    }

    tovanel::SessionEndResult RestartComputer() override
    {
        calls << QStringLiteral("restart");
        ++restartCalls;
        return answer(restartAccepted);
    }

    bool ShutdownBlockLifted() override
    {
        ++liftQueries;
        return std::exchange(blockLifted, false);
    }

    /// What TakeWakeUp() answers next; it answers nullopt again after.
    std::optional<tovanel::WakeUp> wakeUp;

    std::optional<tovanel::WakeUp> TakeWakeUp() override { return std::exchange(wakeUp, std::nullopt); }

    tovanel::LaunchResult LaunchProgram(const QByteArray &commandLine) override
    {
        calls << QStringLiteral("launch");
        launches << commandLine;
        tovanel::LaunchResult result;
        result.started = !commandLine.isEmpty();
        result.program = QString::fromLatin1(commandLine.split(' ').value(0));
        return result;
    }

    bool FileExists(const QByteArray &name) override
    {
        calls << QStringLiteral("exists");
        fileTests << name;
        return existingFiles.contains(name);
    }

    void Log(const QString &line) override { log << line; }

    void Log(const tovanel::Decision &decision) override
    {
        decisions << decision;
        log << decision.message;
    }

private:
    bool m_lookDone = false;
    QByteArray m_lookName;
};

/// A job of scripted checks. Each check but the port answers from its
/// script, a letter each time it is asked (B busy, F free) and its last
/// letter once the script has run out; the port answers as the tick's probe
/// found the line. What the job is asked goes to `journal`, when one is set:
/// "about" and "launched <program>" around the launch, and for each tick
/// "ask", "!" after it when before the exit, then " U" or " F" for the probe
/// of the line handed in, if one was.
class ScriptedJob final : public tovanel::Job {
public:
    struct Check {
        QString kind;
        QString name;
        QString script; ///< for the port: unused
    };
    explicit ScriptedJob(QList<Check> checks) : m_checks(std::move(checks)) {}
    /// The line alone, as without the [Watch] section.
    static ScriptedJob portAlone(const QString &portName) { return ScriptedJob({{QStringLiteral("port"), portName, {}}}); }

    QStringList *journal = nullptr;

    QList<tovanel::NamedCheck> checks() const override
    {
        QList<tovanel::NamedCheck> named;
        for (const Check &check : m_checks)
            named.append({check.kind, check.name});
        return named;
    }
    bool watchesPort() const override
    {
        return std::any_of(m_checks.cbegin(), m_checks.cend(),
                           [](const Check &check) { return check.kind == QLatin1String("port"); });
    }
    /// "port COM1, network tst0"
    QString description() const override
    {
        QStringList parts;
        for (const Check &check : m_checks)
            parts << (check.kind + u' ' + check.name).trimmed();
        return parts.join(QStringLiteral(", "));
    }
    void aboutToLaunch() override { note(QStringLiteral("about")); }
    void launched(const tovanel::LaunchResult &launch) override
    {
        note(QStringLiteral("launched ") + launch.program);
    }
    QList<tovanel::CheckState> ask(const tovanel::PortProbe *port, bool beforeExit) override
    {
        note(QStringLiteral("ask") + (beforeExit ? QStringLiteral("!") : QString())
             + (port ? (port->isFree() ? QStringLiteral(" F") : QStringLiteral(" U")) : QString()));
        ++m_asked;
        QList<tovanel::CheckState> states;
        for (const Check &check : m_checks) {
            const bool busy = check.kind == QLatin1String("port")
                                  ? port && !port->isFree()
                                  : !check.script.isEmpty()
                                        && check.script.at(qMin(m_asked, check.script.size()) - 1) == u'B';
            states.append({busy, check.kind + (busy ? QStringLiteral(" busy") : QStringLiteral(" free")), check.name});
        }
        return states;
    }

private:
    void note(const QString &call)
    {
        if (journal)
            *journal << call;
    }

    QList<Check> m_checks;
    qsizetype m_asked = 0;
};

/// A clock that stands where the test puts it.
class FakeClock final : public tovanel::Clock {
public:
    explicit FakeClock(QDateTime at) : m_now(std::move(at)) {}

    QDateTime now() const override { return m_now; }
    QString shortDate(QDate date) const override { return date.toString(QStringLiteral("M/d/yy")); }

    void set(QDateTime at) { m_now = std::move(at); }
    void advanceSeconds(int seconds) { m_now = m_now.addSecs(seconds); }

private:
    QDateTime m_now;
};

} // namespace testsupport

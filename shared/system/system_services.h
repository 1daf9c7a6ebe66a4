#pragma once

#include "decision.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace tovanel {

/// What a probe of a serial port found.
struct PortProbe {
    enum class State {
        Free,     ///< nobody holds the port and it can be opened
        InUse,    ///< another program holds it
        Unusable, ///< the name names no port, or the device cannot be opened
    };

    State state = State::Unusable;
    QString device;      ///< the device the name resolved to; empty when it names none
    QString reason;      ///< for the log and the check tool: which holder, which error
    int error = 0;       ///< errno, where one applies
    qint64 holderPid = 0; ///< the holding process, where one is known

    /// The only thing the watch sequence relies on: the open succeeded.
    bool isFree() const { return state == State::Free; }
};

/// The answer to a request to end the session or restart the computer.
struct SessionEndResult {
    /// Why a request was refused, for a text the user can read.
    enum class Refusal {
        None,         ///< accepted
        Inhibited,    ///< another program holds a block inhibitor on shutdown
        NotPermitted, ///< logind does not let this user do it without asking
        NoLogind,     ///< no system bus, or no logind on it
        NoAnswer,     ///< the bus or logind did not answer in time
        Busy,         ///< another shutdown or reboot is under way
        Other,        ///< any other error
    };

    bool accepted = false; ///< logind took the request; the caller must end its run
    QString reason = {};   ///< why it was refused, for the log
    Refusal refusal = Refusal::None;
    QString inhibitor = {}; ///< who holds the block, when Inhibited
};

/// The outcome of a launch; the watch sequence never examines it.
struct LaunchResult {
    bool started = false;
    qint64 pid = 0;
    QString program; ///< the program's name, never its options
    QString error;
};

/// The machine woke from a suspend (or from hibernation).
struct WakeUp {
    enum class Source {
        Logind, ///< logind's PrepareForSleep(false)
        Clock,  ///< CLOCK_BOOTTIME ran ahead of CLOCK_MONOTONIC: the machine slept
    };

    Source source = Source::Logind;
    qint64 sleptMs = 0; ///< how long it slept, as the boot clock counts it; 0 when too short to tell
};

/// Every operating-system action of the two programs. One implementation for
/// Linux (LinuxSystemServices); tests hand in a fake.
class SystemServices {
public:
    virtual ~SystemServices() = default;

    /// Opens and at once closes the named port ("COM1", a `[Ports]` alias or
    /// an absolute device path) to learn whether another program holds it.
    virtual PortProbe ProbeCommPort(const QByteArray &name) = 0;

    /// ProbeCommPort for the probe whose free answer the caller will end the
    /// session on: "free" then never rests on what earlier probes learnt,
    /// only on a look at the port made now. "In use" may still be kept.
    virtual PortProbe ProbeCommPortBeforeExit(const QByteArray &name) { return ProbeCommPort(name); }

    /// The probe before the session's end, in two halves, so that the look
    /// at every other process it rests on begins now and runs off the
    /// caller's thread. Gives the answer at once when it needs no such look
    /// (the port is held, locked or gone); else nullopt: the look is under
    /// way, and FinishProbeBeforeExit() answers once it is in.
    virtual std::optional<PortProbe> StartProbeBeforeExit(const QByteArray &name)
    {
        return ProbeCommPortBeforeExit(name);
    }

    /// The answer of the probe that StartProbeBeforeExit() left under way,
    /// once its look is in: what the look found, with what the port shows
    /// now. nullopt while the look runs, and when no probe is under way.
    virtual std::optional<PortProbe> FinishProbeBeforeExit() { return std::nullopt; }

    /// `ready` is called, on any thread, whenever a look that a probe waits
    /// for is in; the caller then asks FinishProbeBeforeExit() on its own.
    virtual void SetLookReady(std::function<void()> ready) { Q_UNUSED(ready); }

    /// Says, about a tick ahead, that the named port is probed next, by
    /// ProbeCommPortBeforeExit when `beforeExit`: slow work that an ordinary
    /// probe needs may start now, so that the probe need not wait for it.
    /// The look before the session's end is never begun ahead. Answers nothing.
    virtual void AnnounceProbe(const QByteArray &name, bool beforeExit)
    {
        Q_UNUSED(name);
        Q_UNUSED(beforeExit);
    }

    /// Powers the machine off. Returns only a refusal, or an acceptance after
    /// which the caller must end its run at once.
    virtual SessionEndResult ExitWindowsSession() = 0;

    /// True, once, when logind has stopped reporting a block on shutdown
    /// since the last refused request found one (the Inhibited refusal).
    /// Answers at once from what has been heard in the background (logind's
    /// change signal, or a look made every few seconds); never waits.
    virtual bool ShutdownBlockLifted() { return false; }

    /// The wake-up from a suspend since the last call, once, or nullopt.
    /// Answers at once, from logind's PrepareForSleep signal heard in the
    /// background and, where logind tells nothing, from a jump of the time
    /// the machine has slept (CLOCK_BOOTTIME against CLOCK_MONOTONIC) since
    /// the last call. A wake-up both tell of is told once. The first call
    /// begins the listening.
    virtual std::optional<WakeUp> TakeWakeUp() { return std::nullopt; }

    /// Restarts the machine; the same contract as ExitWindowsSession().
    virtual SessionEndResult RestartComputer() = 0;

    /// Starts the CP932 command line detached, without a shell.
    virtual LaunchResult LaunchProgram(const QByteArray &commandLine) = 0;

    /// True when an ordinary (regular, not hidden) file of the CP932 name
    /// exists; `*` and `?` in the last component match like DOS wildcards.
    virtual bool FileExists(const QByteArray &name) = 0;

    /// One line to the system log.
    virtual void Log(const QString &line) = 0;

    /// One decision of the watcher to the system log: a structured entry
    /// where the log keeps fields, else its plain line.
    virtual void Log(const Decision &decision) { Log(decision.message); }
};

} // namespace tovanel

#pragma once

// One way to tell whether the job the watcher waits for is still busy.
// Each check costs a few system calls a tick while its answer stays the
// same; only a change of answer, or the tick whose "free" would power the
// machine off, makes it look wider.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace tovanel {

/// What a check found on one probe.
struct CheckState {
    bool busy = false;
    QString why; ///< for the log and the check tool: "program dial (pid 4242) runs"
    /// What names the check for a person at the window: the program's
    /// running child, the process name, the interface and its rate, the port.
    QString shown;
};

/// Whether any of a tick's answers is busy: the job is, then.
bool anyBusy(const QList<CheckState> &states);

/// One way to tell that the job is still busy.
class JobCheck {
public:
    virtual ~JobCheck() = default;
    /// "program", "process", "network" or "port".
    virtual QString kind() const = 0;
    /// What the check watches, by its plain name: the port, the first
    /// process name, the interface; empty where only its kind names it (the
    /// program). Never translated: the window puts words around it.
    virtual QString name() const = 0;
    /// The check for the log: "port COM1", "program", "process rsync,borg",
    /// "network eth0".
    virtual QString description() const = 0;
    /// Looks now. `beforeExit`: a free answer will power the machine off, so
    /// it must not rest on what earlier probes learnt.
    virtual CheckState probe(bool beforeExit) = 0;
};

/// Milliseconds on a clock that never goes back; tests hand in their own.
using MonotonicClock = std::function<qint64()>;
qint64 monotonicMs();

} // namespace tovanel

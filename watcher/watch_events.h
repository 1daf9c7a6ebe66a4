#pragma once

#include <QString>

namespace watcher {

/// Which end of the session logind was asked for.
enum class SessionEnd { PowerOff, Restart };

/// What a rehearsal says at the moment the run would end the session.
inline QString rehearsedEndText(SessionEnd kind)
{
    return kind == SessionEnd::Restart ? QStringLiteral("would restart now") : QStringLiteral("would power off now");
}

/// What the watch sequence tells an observer about the run, as it happens.
/// Calls come from inside a tick and must return at once: the sequence never
/// waits for an observer.
class WatchEvents {
public:
    virtual ~WatchEvents() = default;

    /// The monitoring has found the line free for the first time. The
    /// power-off is requested after `freeTicksLeft` more free ticks; 0 means
    /// in this same tick, right after this call.
    virtual void lineFirstFree(int freeTicksLeft) = 0;

    /// logind refused to power off or restart; `reason` is the refusal's
    /// reason as the services report it.
    virtual void sessionEndRefused(SessionEnd kind, const QString &reason) = 0;
};

} // namespace watcher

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

    /// The line is found free, for the first time or again after it was in
    /// use, and the splash no longer covers the window: the power-off is
    /// requested after `freeTicksLeft` more free ticks; 0 means in this same
    /// tick, right after this call. Once per change of the line's state.
    virtual void lineFree(int freeTicksLeft) = 0;

    /// The line is in use again after lineFree(), or the machine has woken
    /// from a suspend and the count starts afresh: the warning no longer holds.
    virtual void lineInUseAgain() = 0;

    /// logind refused to power off or restart; `why` says why in words for
    /// the user (refusalInWords()). Told again only when the words change.
    virtual void sessionEndRefused(SessionEnd kind, const QString &why) = 0;
};

} // namespace watcher

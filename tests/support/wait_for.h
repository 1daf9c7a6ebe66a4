#pragma once

#include <QDeadlineTimer>
#include <QTest>

namespace testsupport {

/// Runs the event loop until `predicate` holds, looking every `pollMs`;
/// false when it still does not hold after `timeoutMs` (by default a minute,
/// generous for a whole run: a slow machine only makes a run longer).
template <typename Predicate>
bool waitFor(Predicate predicate, int timeoutMs = 60000, int pollMs = 50)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(pollMs);
    }
    return true;
}

} // namespace testsupport

/*
 * Folds a tick's answers into one, an empty list counting as free, and reads the monotonic clock
 * in whole milliseconds.
 */
#include "job_check.h"

#include <algorithm>
#include <ctime>

namespace tovanel {

bool anyBusy(const QList<CheckState> &states)
{
    return std::any_of(states.cbegin(), states.cend(), [](const CheckState &state) { return state.busy; });
}

qint64 monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace tovanel

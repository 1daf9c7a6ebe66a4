#pragma once

#include "clock.h"

#include <QStringList>
#include <QTextStream>

namespace wake {

/// tovanel-wake [--settings FILE] [--rtc FILE] [--user NAME] arm|show|clear.
/// `arguments` include the program's name first. Messages go to `out` and
/// `err`; nothing is written but the alarm file. Returns the exit code: 0
/// done, 1 refused or failed, 2 a wrong call.
int runWake(const QStringList &arguments, const tovanel::Clock &clock, QTextStream &out, QTextStream &err);

} // namespace wake

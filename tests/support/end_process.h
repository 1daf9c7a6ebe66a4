#pragma once

class QProcess;

namespace testsupport {

/// Ends a child the test started: SIGTERM, then SIGKILL when it has not
/// ended within `graceMs`. Nothing when it is not running.
void endProcess(QProcess &process, int graceMs = 5000);

} // namespace testsupport

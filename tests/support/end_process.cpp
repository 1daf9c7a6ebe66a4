/*
 * Ends a child with terminate() and, once graceMs has passed, kill(), then waits five seconds at
 * most.
 */
#include "end_process.h"

#include <QProcess>

namespace testsupport {

void endProcess(QProcess &process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace testsupport

// tovanel-wake: sets the real-time clock to wake the computer for the
// watcher's next time window.

#include "wake_command.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovanel-wake"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const tovanel::SystemClock clock;
    const int code = wake::runWake(app.arguments(), clock, out, err);
    out.flush();
    return std::fflush(stdout) == 0 ? code : 1;
}

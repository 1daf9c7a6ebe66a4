/*
 * Runs an Xvfb process and builds the environment that sends a child program's windows to it.
 * start() launches the process and reads the display number from its stdout, environment() passes
 * that number on as DISPLAY, and stop(), which the destructor also calls, ends the process. Call
 * environment() after a successful start(), since m_display is empty until then.
 */
#include "xvfb_server.h"

#include "end_process.h"

#include <QDeadlineTimer>

namespace testsupport {

XvfbServer::XvfbServer()
{
    // stdout has to carry the display number alone; stderr is kept apart for the error message.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(int width, int height, int timeoutMs)
{
    const QString screen = QStringLiteral("%1x%2x24").arg(width).arg(height);
    // -displayfd 1: the display number arrives on stdout once the server accepts clients.
    m_process.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     QStringLiteral("-noreset")});
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("Xvfb did not start: ") + m_process.errorString();
        return false;
    }
    QByteArray out;
    const QDeadlineTimer deadline(timeoutMs);
    // The number may come in pieces, so only the newline ends it: "99\n" becomes ":99".
    while (!out.contains('\n')) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()) {
            m_error = QStringLiteral("Xvfb gave no display: ")
                + QString::fromLocal8Bit(m_process.readAllStandardError());
            stop();
            return false;
        }
        // Short waits let the loop notice a dead server or a passed deadline.
        m_process.waitForReadyRead(100);
        out += m_process.readAllStandardOutput();
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
    return true;
}

QProcessEnvironment XvfbServer::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DISPLAY"), m_display);
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    base.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return base;
}

void XvfbServer::stop()
{
    endProcess(m_process);
}

} // namespace testsupport

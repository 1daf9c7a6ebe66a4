#pragma once

#include <QProcess>
#include <QString>

namespace testsupport {

/// A private X server for tests of real windows: `Xvfb -displayfd`, so the
/// server picks a free display number itself and tells it once it is ready
/// to take connections. The server ends with the object.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    /// Starts the server with one screen of `width` × `height` and waits
    /// until it is ready. Returns false (with errorString()) when it failed.
    bool start(int width = 1280, int height = 1024, int timeoutMs = 30000);

    /// ":N", for DISPLAY; empty before start().
    const QString &display() const { return m_display; }
    const QString &errorString() const { return m_error; }
    qint64 pid() const { return m_process.processId(); }

    /// The environment for a child that should show its windows here:
    /// `base` with DISPLAY set and no session bus.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    void stop();

private:
    QProcess m_process;
    QString m_display;
    QString m_error;
};

} // namespace testsupport

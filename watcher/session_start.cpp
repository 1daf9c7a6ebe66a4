#include "session_start.h"

#include <QFile>
#include <QFileInfo>

namespace watcher {

QByteArray preferredPlatform(const std::function<QByteArray(const char *)> &variable)
{
    if (!variable("QT_QPA_PLATFORM").isEmpty())
        return {};
    const bool wayland = variable("XDG_SESSION_TYPE") == "wayland" || !variable("WAYLAND_DISPLAY").isEmpty();
    if (!wayland || variable("DISPLAY").isEmpty())
        return {};
    return QByteArrayLiteral("xcb;wayland");
}

QString skipFilePath(const QString &settingsPath)
{
    return QFileInfo(settingsPath).path() + QStringLiteral("/skip");
}

bool takeSkipRequest(const QString &path)
{
    const QFileInfo skip(path);
    if (!skip.exists() && !skip.isSymLink())
        return false;
    // Skipped even when it cannot be removed: a read-only directory must not
    // turn the escape into a power-off.
    QFile::remove(path);
    return true;
}

} // namespace watcher

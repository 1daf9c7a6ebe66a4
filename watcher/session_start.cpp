#include "session_start.h"

#include "root_trust.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// Where a skip file is looked for: by its path, or, run as root, by its
// name in the folder the checked walk opened.
struct SkipFile {
    tovanel::UniqueFd folder;
    QByteArray name;
    bool there = false;
};

SkipFile findSkipFile(const QString &path)
{
    SkipFile skip;
    int folder = AT_FDCWD;
    if (::geteuid() == 0) {
        std::optional<tovanel::UniqueFd> checked =
            tovanel::profile::openCheckedDirectory(QFile::encodeName(QFileInfo(path).path()));
        if (!checked)
            return skip;
        skip.folder = std::move(*checked);
        folder = skip.folder.get();
        skip.name = QFile::encodeName(QFileInfo(path).fileName());
    } else {
        skip.name = QFile::encodeName(path);
    }
    struct stat st {};
    skip.there = ::fstatat(folder, skip.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        || (errno != ENOENT && errno != ENOTDIR);
    return skip;
}

} // namespace

bool skipRequested(const QString &path)
{
    return findSkipFile(path).there;
}

bool takeSkipRequest(const QString &path)
{
    const SkipFile skip = findSkipFile(path);
    if (!skip.there)
        return false;
    // Skipped even when it cannot be removed: a read-only directory must not
    // turn the escape into a power-off.
    ::unlinkat(skip.folder.valid() ? skip.folder.get() : AT_FDCWD, skip.name.constData(), 0);
    return true;
}

} // namespace watcher

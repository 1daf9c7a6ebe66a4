#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace watcher {

/// The Qt platform the watcher asks for before its application object
/// exists, given the environment (`variable` reads one variable; empty when
/// unset). A Wayland session lets no client start minimised, refuse the
/// focus or read the keyboard before it has a window; its XWayland does, so
/// where the session has an X display too the watcher goes through it, and
/// falls back to Wayland should that display not answer. Empty: leave Qt's
/// own choice, as for a plain X11 session, a Wayland session without
/// XWayland, or a QT_QPA_PLATFORM the user set.
QByteArray preferredPlatform(const std::function<QByteArray(const char *)> &variable);

/// The file whose presence skips one start of the watcher, the escape that
/// works where Shift cannot be read: `skip` beside the settings file.
QString skipFilePath(const QString &settingsPath);

/// True when the skip file at `path` is there: any kind of file, a dangling
/// link too. Run as root, it is looked for only in its folder as the checked
/// walk opened it (profile::openCheckedDirectory), never through a link
/// there: a folder that another user could change or replace holds no skip
/// file, since root must not skip on their word nor remove their files.
bool skipRequested(const QString &path);

/// skipRequested(), and the file is removed then, in the same folder it was
/// found in, so that it skips this one start only, as holding Shift does.
bool takeSkipRequest(const QString &path);

} // namespace watcher

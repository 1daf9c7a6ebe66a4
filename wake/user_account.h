#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

// The user a system service arms the alarm for: found by name, and become
// before anything of theirs is read.
namespace wake {

struct UserAccount {
    QByteArray name;
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray home;
};

/// The account named `name` from the user database; nullopt with `*error`
/// set when there is none.
std::optional<UserAccount> findAccount(const QString &name, QString *error);

/// The user's settings file where the watcher finds it in a session that
/// leaves XDG_CONFIG_HOME unset: ~/.config/tovanel/Tovanel.Ini.
QString settingsPathOf(const UserAccount &account);

/// Runs the rest of the process as `account`: as root, its groups, then its
/// group and user ids, verified, with no road back to root. Without root it
/// succeeds only when the process already is that user. False with `*error`
/// set on any failure; the caller must then stop.
bool becomeUser(const UserAccount &account, QString *error);

} // namespace wake

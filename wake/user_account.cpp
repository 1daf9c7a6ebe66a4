/*
 * Looks up a user in the account database and turns the process into that user for good. The
 * record found feeds both later steps: its home directory gives the settings path, its ids are
 * taken on and then checked. A failed lookup or change writes to `*error`, which must not be null.
 */
#include "user_account.h"

#include "errno_text.h"
#include "settings_file.h"

#include <QFile>

#include <cerrno>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace wake {

std::optional<UserAccount> findAccount(const QString &name, QString *error)
{
    const QByteArray encoded = QFile::encodeName(name);
    // Only a hint, and -1 when the system has none; the buffer then starts at 16384 bytes and
    // doubles for as long as the lookup answers ERANGE.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd *found = nullptr;
    int result;
    while ((result = ::getpwnam_r(encoded.constData(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // A missing user is no error to getpwnam_r: it returns 0 and leaves `found` null.
    if (result != 0 || !found) {
        *error = result != 0 ? QStringLiteral("cannot look up user %1: %2").arg(name, tovanel::errnoText(result))
                             : QStringLiteral("no user named %1").arg(name);
        return std::nullopt;
    }
    // The entry's strings lie in `buffer`, so they are copied before it goes.
    return UserAccount{QByteArray(found->pw_name), found->pw_uid, found->pw_gid, QByteArray(found->pw_dir)};
}

QString settingsPathOf(const UserAccount &account)
{
    return tovanel::settingsFileIn(QFile::decodeName(account.home) + QStringLiteral("/.config"));
}

bool becomeUser(const UserAccount &account, QString *error)
{
    if (::geteuid() != 0) {
        if (::getuid() == account.uid && ::geteuid() == account.uid)
            return true;
        *error = QStringLiteral("only root can act for user %1").arg(QString::fromLocal8Bit(account.name));
        return false;
    }
    const QString who = QString::fromLocal8Bit(account.name);
    // Groups first: they can be set only while still root.
    if (::initgroups(account.name.constData(), account.gid) != 0 || ::setgid(account.gid) != 0
        || ::setuid(account.uid) != 0) {
        *error = QStringLiteral("cannot become user %1: %2").arg(who, tovanel::errnoText(errno));
        return false;
    }
    // These calls do not show the saved ids, which is why the attempts to return to 0 follow.
    bool dropped = ::getuid() == account.uid && ::geteuid() == account.uid && ::getgid() == account.gid
        && ::getegid() == account.gid;
    // A user other than root must not be able to take root's ids back.
    if (dropped && account.uid != 0)
        dropped = ::setuid(0) != 0 && ::seteuid(0) != 0;
    // Tested apart from the user id, because an ordinary user may belong to group 0, where
    // setgid(0) rightly succeeds.
    if (dropped && account.gid != 0)
        dropped = ::setgid(0) != 0 && ::setegid(0) != 0;
    if (!dropped) {
        *error = QStringLiteral("cannot become user %1: the ids did not change for good").arg(who);
        return false;
    }
    return true;
}

} // namespace wake

#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace testsupport {

/// Another user making and removing a symbolic link `link` → `target` in a
/// loop, in a child process of its own, as a race against the test's looks.
/// The loop ends with this object, with the test's process (its parent-death
/// signal), and in any case after `limitSeconds`.
class LinkFlipper {
public:
    LinkFlipper(const QByteArray &link, const QByteArray &target, uid_t uid, gid_t gid, int limitSeconds = 120);
    ~LinkFlipper();
    LinkFlipper(const LinkFlipper &) = delete;
    LinkFlipper &operator=(const LinkFlipper &) = delete;

    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

} // namespace testsupport

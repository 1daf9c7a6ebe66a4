#pragma once

// What a configured port name leads to: the real node, and the names the
// device goes by under /dev (for its lock files).

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

struct inotify_event;

namespace tovanel::detail {

struct Port {
    QByteArray real;             ///< the real path of the node
    dev_t nodeDev = 0;
    ino_t nodeIno = 0;
    mode_t mode = 0;
    dev_t rdev = 0;
    QList<QByteArray> lockNames; ///< lockdev's names, the real path's first; empty unless a character device
};

/// The resolution of one configured name, kept while a stat of the name
/// shows the same node. The folders of /dev walked for the device's names
/// are watched for new entries on the shared inotify queue; after one, or
/// when the names are marked stale, the next resolution walks /dev again.
/// Without a watch on every folder walked, every resolution walks.
class PortResolution {
public:
    /// `inotify` is the shared queue (-1 for none). `sharedWatch` tells the
    /// watches that others hold on the same queue (the inotify watch of a
    /// folder is one, whoever asked for it), which a walk never removes.
    PortResolution(int inotify, std::function<bool(int watch)> sharedWatch);

    /// Stats the configured name. False, with errno set and the resolution
    /// forgotten, when it leads nowhere.
    bool look(const QString &device, struct stat *node);
    /// The port the name leads to, `node` being its stat: the kept one when
    /// that is the same node (walking /dev again if its names may be
    /// stale), else resolved anew; with `anew` always anew. Null, with errno
    /// set, when the name leads nowhere.
    const Port *resolve(const QString &device, const struct stat &node, bool anew);
    bool resolves(const QString &device) const { return m_resolved && device == m_device; }
    const Port &port() const { return m_port; }

    /// Takes an event read from the shared queue on a folder walked.
    void folderEvent(const inotify_event &event);
    void markNamesStale() { m_namesStale = true; }

    int walks() const { return m_walks; }

private:
    void walkNames();

    int m_inotify;
    std::function<bool(int)> m_sharedWatch;
    QString m_device;
    QString m_lookedName;    ///< the name look() was last given
    QByteArray m_lookedPath; ///< and its bytes
    bool m_resolved = false;
    Port m_port;
    std::vector<int> m_watches; ///< the folders of /dev walked for the names
    bool m_namesWatched = false; ///< every one of them is watched
    bool m_namesStale = false;   ///< an entry was made since the walk
    int m_walks = 0;
};

} // namespace tovanel::detail

#pragma once

// The port node's opens and closes as the kernel reports them (inotify),
// told apart from the probe's own.

#include <QString>

#include <sys/types.h>

struct inotify_event;

namespace tovanel::detail {

/// Counts the opens and closes of one device node from a shared inotify
/// queue. The probe opens and closes the node once per probe itself; what
/// is left over was another process's.
///
/// The events belong to the node, not to the device number: an open or a
/// close through a second node of the same device (a private mknod, another
/// container's /dev) makes none here.
class OpenCloseLedger {
public:
    /// `inotify` is the shared queue (-1 for none: nothing is ever followed).
    explicit OpenCloseLedger(int inotify);

    bool watching() const { return m_watch >= 0; }
    /// The node at `path` (dev/ino) is the one followed, and still watched.
    bool follows(const QString &path, dev_t nodeDev, ino_t nodeIno) const;
    bool followsNode(dev_t nodeDev, ino_t nodeIno) const;
    /// Follows the node at `path` from now on, in place of the one before.
    /// The events counted so far are not cleared (the old watch's end may
    /// still be queued): discard() them once the queue is read.
    void follow(const QString &path, dev_t nodeDev, ino_t nodeIno);

    /// Counts an event read from the shared queue; false when it was not
    /// the node's.
    bool take(const inotify_event &event);
    /// The queue overflowed: events were lost, the node's among them maybe.
    void lost() { ++m_others; }
    void discard() { m_opens = m_closes = m_others = 0; }

    /// What the events counted since the last settle() or discard() said
    /// beyond `ownOpens` opens and closes of the probe's own. The counts
    /// start again from nothing.
    struct Foreign {
        bool any = false;    ///< anything not ours
        bool lost = false;   ///< events lost, or the node deleted or moved
        bool opened = false; ///< an open not ours, or events that may hide one
    };
    Foreign settle(int ownOpens);

    /// Opens by others less closes by others since the last resetNet().
    int netOpens() const { return m_netOpens; }
    void resetNet() { m_netOpens = 0; }

    /// From now on, opens and closes by others are counted for
    /// openedDuringLook(): a scan is about to be asked for.
    void beginLook() { m_lookOpens = m_lookCloses = 0; }
    /// More opens by others than closes since beginLook(): a process opened
    /// the node while the scan ran and may hold it still. Events that say
    /// nothing of opens (lost ones, the node moved) count as opens.
    bool openedDuringLook() const { return m_lookOpens > m_lookCloses; }

private:
    int m_inotify;
    int m_watch = -1;
    QString m_path;
    dev_t m_nodeDev = 0;
    ino_t m_nodeIno = 0;
    // Read from the queue, not yet settled.
    int m_opens = 0;
    int m_closes = 0;
    int m_others = 0;
    int m_netOpens = 0;
    int m_lookOpens = 0;  ///< opens by others since beginLook(), and events of any other kind
    int m_lookCloses = 0; ///< closes by others since beginLook()
};

} // namespace tovanel::detail

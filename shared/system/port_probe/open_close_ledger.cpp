/*
 * Counts opens and closes of one watched device node and subtracts the caller's own. follow() sets
 * the watch, take() sorts queued events into counters, and settle() turns these into a verdict and
 * running totals. The queue has to be read before settling, or the caller's own events are charged
 * to the next round.
 */
#include "open_close_ledger.h"

#include <QFile>

#include <algorithm>
#include <sys/inotify.h>

namespace tovanel::detail {

OpenCloseLedger::OpenCloseLedger(int inotify)
    : m_inotify(inotify)
{
}

bool OpenCloseLedger::follows(const QString &path, dev_t nodeDev, ino_t nodeIno) const
{
    return followsNode(nodeDev, nodeIno) && path == m_path;
}

bool OpenCloseLedger::followsNode(dev_t nodeDev, ino_t nodeIno) const
{
    return m_watch >= 0 && nodeDev == m_nodeDev && nodeIno == m_nodeIno;
}

void OpenCloseLedger::follow(const QString &path, dev_t nodeDev, ino_t nodeIno)
{
    if (m_watch >= 0)
        ::inotify_rm_watch(m_inotify, m_watch);
    m_path = path;
    m_nodeDev = nodeDev;
    m_nodeIno = nodeIno;
    m_watch = ::inotify_add_watch(m_inotify, QFile::encodeName(path).constData(),
                                  IN_OPEN | IN_CLOSE | IN_DELETE_SELF | IN_MOVE_SELF);
}

bool OpenCloseLedger::take(const inotify_event &event)
{
    if (event.wd != m_watch)
        return false;
    if (event.mask & IN_OPEN)
        ++m_opens;
    else if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
        ++m_closes;
    else
        ++m_others; // the node deleted or moved, the watch gone
    // The kernel has dropped the watch, so follows() now fails and the caller has to follow the
    // node anew.
    if (event.mask & IN_IGNORED)
        m_watch = -1;
    return true;
}

OpenCloseLedger::Foreign OpenCloseLedger::settle(int ownOpens)
{
    const int opens = m_opens, closes = m_closes, others = m_others;
    discard();
    if (!others && opens == ownOpens && closes == ownOpens)
        return {};
    // With ownOpens 1, 2 opens and 1 close add one look open and one net open. Too few opens add
    // nothing here, but still set `opened`.
    m_lookOpens += others + std::max(0, opens - ownOpens);
    m_lookCloses += std::max(0, closes - ownOpens);
    m_netOpens += (opens - ownOpens) - (closes - ownOpens);
    return {true, others > 0, others > 0 || opens != ownOpens};
}

} // namespace tovanel::detail

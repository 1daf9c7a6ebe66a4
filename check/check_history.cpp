/*
 * Rebuilds runs from a flat list of journal entries. collectRuns gives each run key its own
 * RunReader and feeds it that run's entries in the order given; finish then words the ending of a
 * run that nothing decided. The reader is a small state machine: entries update the free time, the
 * last busy reason and the last refusal until one of them decides the run, and from then on only a
 * missing settings path is still filled in. Input order therefore matters, since the start, the
 * deciding entry and the last refusal all depend on it.
 */
#include "check_history.h"

#include <QHash>

#include <algorithm>

namespace check {

namespace {

// The host name wins, so runs logged under one name are grouped together even if their machine ids
// differ; with neither field the result is empty.
QString machineOf(const JournalEntry &entry)
{
    const QString host = entry.field("_HOSTNAME");
    return host.isEmpty() ? entry.field("_MACHINE_ID") : host;
}

// Entries logged before each entry named its run belong together by boot and
// pid: one process, one run.
QString runKey(const JournalEntry &entry)
{
    const QString id = entry.field("TOVANEL_RUN");
    if (!id.isEmpty())
        return id;
    // A pid comes round again after a reboot and on other machines, so the key needs all three
    // parts, for example "pc1/<boot id>/812".
    return machineOf(entry) + QLatin1Char('/') + entry.field("_BOOT_ID") + QLatin1Char('/') + entry.field("_PID");
}

// Why logind said no, in a few words.
QString refusalText(const JournalEntry &entry)
{
    const QString kind = entry.field("TOVANEL_REFUSAL");
    const QString reason = entry.field("TOVANEL_REASON");
    // Puts the reason after the general words: "not permitted" with the reason "no session"
    // becomes "not permitted: no session", and stays bare without one.
    auto with = [&reason](const QString &words) { return reason.isEmpty() ? words : words + QStringLiteral(": ") + reason; };
    // Here the logged reason stands alone, and the inhibitor's name is used only when there is no
    // reason.
    if (kind == QLatin1String("inhibited"))
        return reason.isEmpty() ? QStringLiteral("block held by ") + entry.field("TOVANEL_INHIBITOR") : reason;
    if (kind == QLatin1String("not-permitted"))
        return with(QStringLiteral("not permitted"));
    if (kind == QLatin1String("no-logind"))
        return with(QStringLiteral("no logind"));
    if (kind == QLatin1String("no-answer"))
        return with(QStringLiteral("logind did not answer"));
    if (kind == QLatin1String("busy"))
        return with(QStringLiteral("another shutdown under way"));
    // Any other kind, including an empty one, ends here, so the text is never empty. The caller
    // relies on that: an empty m_refusal means nothing was refused.
    return reason.isEmpty() ? QStringLiteral("refused") : reason;
}

// Reads a run's entries in order. The first deciding entry is what the run
// came to; a signal or a crash after it changes nothing.
class RunReader {
public:
    explicit RunReader(const QString &id) { m_run.id = id; }

    const Run &run() const { return m_run; }

    void read(const JournalEntry &entry)
    {
        // 0 marks a run not yet begun, so start and machine both come from the first entry.
        if (m_run.start == 0) {
            m_run.start = entry.usec;
            m_run.machine = machineOf(entry);
        }
        // Stands before the m_decided test, so a settings path that first appears in a later entry
        // is still picked up after the run is decided.
        if (m_run.settings.isEmpty())
            m_run.settings = entry.field("TOVANEL_SETTINGS");
        if (m_decided)
            return;
        const QString kind = entry.field("TOVANEL_DECISION");
        const QString outcome = entry.field("TOVANEL_OUTCOME");
        // A launch does not decide the run, even a failed one; what follows still sets the
        // outcome.
        if (kind == QLatin1String("launched") || kind == QLatin1String("launch-failed")) {
            m_run.program = entry.field("TOVANEL_PROGRAM");
            m_run.launchFailed = kind == QLatin1String("launch-failed");
        } else if (kind == QLatin1String("line-free")) {
            // The start of the free spell that counts: a later busy ends it.
            if (m_run.free == 0)
                m_run.free = entry.usec;
            // finish must not name a busy reason that a later free answer has overtaken.
            m_busyReason.clear();
        } else if (kind == QLatin1String("line-busy")) {
            // Forgets the free spell. Free at 10 and 20, busy at 30 and free at 40 leaves 40;
            // without the busy entry it would stay 10.
            m_run.free = 0;
            m_busyReason = entry.field("TOVANEL_REASON");
        } else if (kind == QLatin1String("skipped")) {
            const QString file = entry.field("TOVANEL_SKIP_FILE");
            // Shift is tested first, then a named skip file; the raw reason is shown only when
            // neither applies.
            decide(entry, QStringLiteral("skipped"),
                   entry.field("TOVANEL_REASON") == QLatin1String("shift") ? QStringLiteral("Shift held at the start")
                   : file.isEmpty()                                        ? entry.field("TOVANEL_REASON")
                                                                           : QStringLiteral("skip file ") + file);
        } else if (kind == QLatin1String("refused")) {
            decide(entry, QStringLiteral("settings-refused"), entry.field("TOVANEL_REASON"));
        } else if (kind == QLatin1String("outside-window")) {
            decide(entry, QStringLiteral("outside-window"),
                   QStringLiteral("started at %1, window %2-%3")
                       .arg(entry.field("TOVANEL_TIME"), entry.field("TOVANEL_WINDOW_START"),
                            entry.field("TOVANEL_WINDOW_END")));
        } else if (kind == QLatin1String("cancelled")) {
            decide(entry, QStringLiteral("cancelled"), afterRefusal(QStringLiteral("by the user")));
        } else if (kind == QLatin1String("signal")) {
            decide(entry, QStringLiteral("signal"), afterRefusal(entry.field("TOVANEL_SIGNAL")));
        } else if (kind == QLatin1String("power-off") || kind == QLatin1String("disabled-weekday")
                   || kind == QLatin1String("restart-file")) {
            // These three kinds stand for a request, so the outcome field settles whether the run
            // ends here. A kind not named in this chain changes nothing beyond the start, machine
            // and settings above.
            answered(entry, kind, outcome);
        }
    }

    // To be called once, after the run's last entry. Leaves end at 0, which tells readers that no
    // deciding entry was found.
    void finish()
    {
        if (m_decided)
            return;
        const QString noEnd = QStringLiteral("no end logged: still running, or killed or crashed");
        // A refusal outranks a busy line: the last refusal becomes the outcome and the busy reason
        // is left out.
        if (!m_refusal.isEmpty()) {
            m_run.outcome = QStringLiteral("refused");
            m_run.reason = m_refusal + QStringLiteral("; ") + noEnd;
        } else {
            m_run.outcome = QStringLiteral("no-end");
            m_run.reason = m_busyReason.isEmpty() ? noEnd : noEnd + QStringLiteral("; last found busy: ") + m_busyReason;
        }
    }

private:
    // Closes the run: with m_decided set, read ignores further decisions, so this takes effect at
    // most once per run.
    void decide(const JournalEntry &entry, const QString &outcome, const QString &reason)
    {
        m_decided = true;
        m_run.end = entry.usec;
        m_run.outcome = outcome;
        m_run.reason = reason;
    }

    // Keeps an earlier refusal visible when something else ends the run, as in "by the user, after
    // a refused request: no logind".
    QString afterRefusal(const QString &words) const
    {
        return m_refusal.isEmpty() ? words : words + QStringLiteral(", after a refused request: ") + m_refusal;
    }

    // Accepted and rehearsed requests decide the run; any other outcome counts as a refusal and
    // leaves it open, because a later request may still be accepted.
    void answered(const JournalEntry &entry, const QString &kind, const QString &outcome)
    {
        const bool restart = kind == QLatin1String("restart-file");
        const QString why = kind == QLatin1String("disabled-weekday")
                                ? QStringLiteral("weekday %1 not enabled").arg(entry.field("TOVANEL_WEEKDAY"))
                            : restart ? QStringLiteral("restart file %1").arg(entry.field("TOVANEL_RESTART_FILE"))
                                      : QStringLiteral("free for %1 ticks").arg(entry.field("TOVANEL_FREE_COUNT"));
        if (outcome == QLatin1String("accepted")) {
            // A power-off for a disabled weekday counts here too; only the restart does not.
            if (!restart)
                m_run.lastPowerOff = entry.usec;
            decide(entry,
                   restart                                 ? QStringLiteral("hidden-restart")
                   : kind == QLatin1String("power-off") ? QStringLiteral("powered-off")
                                                           : QStringLiteral("disabled-weekday"),
                   why);
        } else if (outcome == QLatin1String("rehearsed")) {
            // Decides the run without touching lastPowerOff, as the machine stayed on.
            decide(entry, QStringLiteral("rehearsed"),
                   why + (restart ? QStringLiteral(": would have restarted") : QStringLiteral(": would have powered off")));
        } else {
            const QString refusal = entry.field("TOVANEL_REFUSAL");
            // Each refusal is counted, so three busy answers give busy = 3, while m_refusal keeps
            // only the newest text.
            ++m_run.refusals[refusal.isEmpty() ? QStringLiteral("other") : refusal];
            m_refusal = refusalText(entry);
        }
    }

    Run m_run;
    bool m_decided = false;
    // Text of the newest refusal; never cleared, so it still reaches the reason of whatever ends
    // the run.
    QString m_refusal;
    // Why the line was last found busy; empty again once it is found free.
    QString m_busyReason;
};

} // namespace

QList<Run> collectRuns(const QList<JournalEntry> &entries)
{
    QList<RunReader> readers;
    // Holds positions rather than pointers, since appending to readers may move its elements.
    QHash<QString, qsizetype> index;
    for (const JournalEntry &entry : entries) {
        // Skipped before the key is looked up, so an entry without a decision neither opens a run
        // nor sets its start.
        if (entry.field("TOVANEL_DECISION").isEmpty())
            continue;
        const QString key = runKey(entry);
        auto found = index.constFind(key);
        if (found == index.cend()) {
            // The size before the append is the new reader's position: with two readers present,
            // the third is stored as 2.
            found = index.insert(key, readers.size());
            readers.append(RunReader(key));
        }
        readers[*found].read(entry);
    }
    QList<Run> runs;
    runs.reserve(readers.size());
    for (RunReader &reader : readers) {
        reader.finish();
        runs.append(reader.run());
    }
    // Stable, so runs with equal start times keep the order in which their first entries appeared.
    std::stable_sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.start > b.start; });
    return runs;
}

// Keeps the first run met for each machine, which is the newest only if the list is sorted as
// collectRuns returns it.
QList<Run> lastRunPerMachine(const QList<Run> &runs)
{
    QMap<QString, Run> last;
    for (const Run &run : runs) {
        if (!last.contains(run.machine))
            last.insert(run.machine, run);
    }
    // QMap hands its values out in key order, so the result is sorted by machine name and not by
    // time.
    return last.values();
}

} // namespace check

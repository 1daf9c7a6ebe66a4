/*
 * Prints the watcher's past runs: reads the journal entries, gathers them into runs and writes
 * them to stdout in one of three forms, giving 0 on success and 2 when the journal cannot be read
 * or the output fails.
 */
#include "history_command.h"

#include "check_history.h"
#include "check_history_output.h"
#include "check_journal.h"

#include <cstdio>

namespace check {

int printHistory(const HistoryOptions &options)
{
    const JournalReading reading = readWatcherEntries(options.directory);
    if (!reading.error.isEmpty()) {
        std::fprintf(stderr, "tovanel-check: cannot read %s\n", reading.error.toLocal8Bit().constData());
        return 2;
    }
    const QList<Run> runs = collectRuns(reading.entries);
    const bool room = !options.directory.isEmpty();
    const QList<Run> shown = options.room ? lastRunPerMachine(runs) : runs.mid(0, options.count);
    QByteArray out;
    if (options.prometheus) {
        // Prometheus gets the full list of runs, neither cut to count nor reduced per machine, and
        // wins over json.
        out = formatPrometheus(runs);
    } else if (options.json) {
        out = formatHistoryJson(shown);
    } else if (runs.isEmpty()) {
        out = "no runs of the watcher in the journal\n";
    } else if (room && !options.room) {
        // A room: each machine's newest run, then the runs of them all.
        out = "last run of each machine:\n" + formatHistoryText(lastRunPerMachine(runs), true) + "\nruns, newest first:\n"
              + formatHistoryText(shown, true);
    } else {
        out = formatHistoryText(shown, room || options.room);
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    // The flush forces out buffered bytes, so a full disk shows here and not after the return.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
}

} // namespace check

#pragma once

#include <QString>

// tovanel-check --history: the watcher's last runs from the journal.
namespace check {

struct HistoryOptions {
    int count = 10;        ///< runs to print (the Prometheus form counts them all)
    QString directory;     ///< journal files to read instead of this machine's journal
    bool json = false;
    bool prometheus = false;
    bool room = false;     ///< only the newest run of each machine
};

/// Reads the journal and prints the runs to stdout; the exit code: 0, or 2
/// when the journal cannot be read or the output not written.
int printHistory(const HistoryOptions &options);

} // namespace check

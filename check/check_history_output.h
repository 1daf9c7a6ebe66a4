#pragma once

#include "check_history.h"

#include <QByteArray>
#include <QList>

// The watcher's past runs as tovanel-check --history prints them: lines for
// a person, JSON for a script, and the Prometheus text format for a node
// exporter's textfile collector. Times are shown in local time.
namespace check {

/// One line per run, newest first: its start, then (with `machines`) the
/// machine, the outcome, the settings file, what it launched, when the job
/// was last found free, when it was decided, and why.
QByteArray formatHistoryText(const QList<Run> &runs, bool machines);

/// A list of runs, each an object with "start", "outcome" and "reason"
/// among its members.
QByteArray formatHistoryJson(const QList<Run> &runs);

/// For each machine: its newest run's start and outcome, the last accepted
/// power-off (0 when none is in the journal), and counts of runs by outcome
/// and of refused requests by kind, over every run in `runs`.
QByteArray formatPrometheus(const QList<Run> &runs);

} // namespace check

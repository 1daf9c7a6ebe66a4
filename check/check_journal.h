#pragma once

#include "check_history.h"

#include <QList>
#include <QString>

// The watcher's entries read from the journal through libsystemd.
namespace check {

struct JournalReading {
    QList<JournalEntry> entries; ///< oldest first
    QString error;               ///< why nothing could be read; empty when read
};

/// The entries with SYSLOG_IDENTIFIER=tovanel: from the journal files in
/// `directory` (as systemd-journal-remote writes them) when it is given;
/// otherwise from this machine's journal, every user's run as root and only
/// the caller's own otherwise.
JournalReading readWatcherEntries(const QString &directory);

} // namespace check

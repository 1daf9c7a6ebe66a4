#include "check_journal.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace check {

namespace {

// What a run's history needs of an entry: the watcher's own fields and where
// and by which process it was written.
bool kept(const QByteArray &name)
{
    return name.startsWith("TOVANEL_") || name == "_HOSTNAME" || name == "_MACHINE_ID" || name == "_BOOT_ID"
           || name == "_PID";
}

QString failure(const QString &what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

JournalReading readWatcherEntries(const QString &directory)
{
    JournalReading reading;
    sd_journal *journal = nullptr;
    int r = 0;
    if (!directory.isEmpty()) {
        // An empty or missing folder would read as no runs at all.
        if (!QFileInfo(directory).isDir()) {
            reading.error = failure(directory, QFileInfo::exists(directory) ? ENOTDIR : ENOENT);
            return reading;
        }
        r = ::sd_journal_open_directory(&journal, QFile::encodeName(directory).constData(), 0);
    } else {
        r = ::sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY);
    }
    if (r < 0) {
        reading.error = failure(directory.isEmpty() ? QStringLiteral("the journal") : directory, -r);
        return reading;
    }
    r = ::sd_journal_add_match(journal, "SYSLOG_IDENTIFIER=tovanel", 0);
    // A user reads the runs of their own session, whatever else the groups
    // adm or systemd-journal let them see.
    if (r >= 0 && directory.isEmpty() && ::geteuid() != 0) {
        const QByteArray uid = "_UID=" + QByteArray::number(::geteuid());
        r = ::sd_journal_add_match(journal, uid.constData(), size_t(uid.size()));
    }
    if (r < 0) {
        reading.error = failure(QStringLiteral("the journal"), -r);
        ::sd_journal_close(journal);
        return reading;
    }
    SD_JOURNAL_FOREACH(journal)
    {
        JournalEntry entry;
        uint64_t usec = 0;
        if (::sd_journal_get_realtime_usec(journal, &usec) >= 0)
            entry.usec = qint64(usec);
        const void *data = nullptr;
        size_t length = 0;
        SD_JOURNAL_FOREACH_DATA(journal, data, length)
        {
            const QByteArray item = QByteArray::fromRawData(static_cast<const char *>(data), qsizetype(length));
            const qsizetype eq = item.indexOf('=');
            if (eq > 0 && kept(item.left(eq)))
                entry.fields.insert(item.left(eq), QString::fromUtf8(item.mid(eq + 1)));
        }
        reading.entries.append(std::move(entry));
    }
    ::sd_journal_close(journal);
    return reading;
}

} // namespace check

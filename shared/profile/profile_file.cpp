#include "profile_file.h"

#include "atomic_file.h"
#include "cp932.h"
#include "root_trust.h"

#include <QFile>

#include <unistd.h>

namespace tovanel::profile {

std::optional<QByteArray> readValue(const QString &path, QByteArrayView section, QByteArrayView key,
                                    Quotes quotes)
{
    // A file that cannot be read (or, as root, is refused) counts as
    // missing; a read never creates it.
    const FileContent content = readFileContent(path);
    if (!content.bytes || content.bytes->isEmpty())
        return std::nullopt;
    return lookup(*content.bytes, section, key, quotes);
}

QList<std::pair<QByteArray, QByteArray>> readSection(const QString &path, QByteArrayView section)
{
    const FileContent content = readFileContent(path);
    if (!content.bytes || content.bytes->isEmpty())
        return {};
    return sectionEntries(*content.bytes, section);
}

QByteArray readString(const QString &path, QByteArrayView section, QByteArrayView key,
                      QByteArrayView fallback, Quotes quotes)
{
    if (std::optional<QByteArray> value = readValue(path, section, key, quotes))
        return *std::move(value);
    return cp932::boundedPrefix(fallback, MaxValueBytes);
}

bool writeString(const QString &path, QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    return writeStrings(path, {{section.toByteArray(), key.toByteArray(), value.toByteArray()}});
}

bool writeStrings(const QString &path, const QList<KeyWrite> &writes)
{
    // A refused value touches nothing, not even the directory.
    for (const KeyWrite &write : writes) {
        if (!writable(write.section, write.key, write.value))
            return false;
    }
    if (writes.isEmpty())
        return true;

    const bool asRoot = ::geteuid() == 0;
    const QByteArray named = QFile::encodeName(path);
    const QByteArray target = resolveLinks(named);
    if (!makeDirectories(directoryOf(target)))
        return false;

    // Run as root the folder is the one the checked walk opened, so a folder
    // renamed meanwhile is neither read nor written.
    const std::optional<FolderEntry> entry = asRoot ? openCheckedFolder(named) : openFolderOf(target);
    if (!entry || !lockFolder(entry->folder.get()))
        return false;
    // Checked again under the lock: the walk must still end in this folder,
    // at this name.
    if (asRoot && !stillCheckedFolder(named, *entry))
        return false;
    // Run as root the name is no link (the walk followed every link).
    return rewriteFile(*entry, asRoot, [&](QByteArrayView content) { return applyWrites(content, writes); });
}

} // namespace tovanel::profile

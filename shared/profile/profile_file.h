#pragma once

#include "private_profile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// GetPrivateProfileString and WritePrivateProfileString over a file: the
// text rules of private_profile.h applied to the file as root_trust.h
// reaches it and as atomic_file.h replaces it.
namespace tovanel::profile {

/// Reads `key` of `section` from the file at `path`: nullopt when the file,
/// the section or the key is missing. An empty file reads as missing, and so,
/// run as root, does one that untrustedForRoot refuses.
std::optional<QByteArray> readValue(const QString &path, QByteArrayView section, QByteArrayView key,
                                    Quotes quotes = Quotes::Profile);

/// sectionEntries() of the file at `path`: empty when the file or the
/// section is missing or the file cannot be read (or, as root, is refused).
QList<std::pair<QByteArray, QByteArray>> readSection(const QString &path, QByteArrayView section);

/// GetPrivateProfileString: the value, or `fallback` when the file, section
/// or key is missing.
QByteArray readString(const QString &path, QByteArrayView section, QByteArrayView key,
                      QByteArrayView fallback, Quotes quotes = Quotes::Profile);

/// WritePrivateProfileString: sets one key, creating the section, the file
/// and its directory as needed. The write is atomic and holds an advisory
/// lock, so two writers never lose each other's keys. Returns false on any
/// failure, leaving the file as it was; as root, also for a file that
/// untrustedForRoot refuses. Run as root, the save works inside the folder
/// that the checked walk opened, so a folder renamed meanwhile is not
/// written.
bool writeString(const QString &path, QByteArrayView section, QByteArrayView key, QByteArrayView value);

/// writeString() of every write in turn, applied to the file's text by the
/// same rules and put in place by one replacement: the file's bytes are those
/// the separate writes would leave, and no reader, and no kill, ever finds
/// only some of them made. False, leaving the file as it was, when any write
/// is refused or the file cannot be replaced. No writes: nothing to do.
bool writeStrings(const QString &path, const QList<KeyWrite> &writes);

} // namespace tovanel::profile

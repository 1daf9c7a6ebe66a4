#pragma once

#include <QString>

namespace testsupport {

/// Counts how often a file in a folder is put in place by a rename (a
/// temporary file moved over it), from the moment it is made: a save that
/// replaces the file once counts 1, whatever it wrote before. The folder
/// must exist.
class FileReplacements {
public:
    explicit FileReplacements(const QString &path);
    ~FileReplacements();
    FileReplacements(const FileReplacements &) = delete;
    FileReplacements &operator=(const FileReplacements &) = delete;

    /// The renames onto the file so far; -1 when the folder cannot be
    /// watched or events were lost.
    int count();

private:
    int m_fd = -1;
    QByteArray m_name;
    int m_count = 0;
    bool m_lost = false;
};

} // namespace testsupport

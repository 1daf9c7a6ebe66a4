#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>
#include <vector>

namespace tovanel {

namespace schema {

/// Which device each COMn name stands for (PortTable).
inline constexpr char Ports[] = "Ports";

} // namespace schema

/// n of a "COMn" port name (letters in any case, n ≥ 1, no leading zero);
/// 0 for any other name. The watcher takes any such name as port n.
int comPortNumber(const QByteArray &name);

/// The name of port n as the programs write it: "COMn".
QByteArray comPortName(int n);

/// The `[Ports]` section of the settings file as it was at the start: which
/// device each COMn name stands for. Read once; the run never reads the file
/// again, so a hand edit takes effect at the next start.
class PortTable {
public:
    PortTable() = default;
    /// Reads `[Ports]` of the settings file at `settingsPath`; a missing or
    /// unreadable file or section gives the empty table.
    static PortTable read(const QString &settingsPath);
    /// The table of `[Ports]` entries already read (portEntries).
    static PortTable fromEntries(const QList<std::pair<QByteArray, QByteArray>> &entries);

    /// The device a port name stands for: COMn through the table, else
    /// /dev/ttyS(n-1); an absolute path as it is; empty for anything else
    /// (a table entry that is no absolute path included).
    QString resolve(const QByteArray &name) const;

private:
    std::vector<std::pair<int, QByteArray>> m_devices; ///< n of COMn, the raw value
};

} // namespace tovanel

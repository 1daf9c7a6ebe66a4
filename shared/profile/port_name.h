#pragma once

#include <QByteArray>

namespace tovanel {

/// n of a "COMn" port name (letters in any case, n ≥ 1, no leading zero);
/// 0 for any other name. The watcher takes any such name as port n.
int comPortNumber(const QByteArray &name);

/// The name of port n as the programs write it: "COMn".
QByteArray comPortName(int n);

} // namespace tovanel

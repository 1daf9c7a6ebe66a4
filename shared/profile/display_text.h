#pragma once

#include <QByteArray>
#include <QString>

// Text from files, paths and the system made safe to print: no control
// character of it reaches a terminal.
namespace tovanel {

/// Shows CP932 bytes as UTF-8, with bytes that are not CP932 and control
/// characters as \xNN.
QString displayText(const QByteArray &cp932);

/// The same for text that is already decoded (paths, reasons, names): C0 and
/// C1 controls and DEL as \xNN, so that no terminal escape reaches the output.
QString displayText(const QString &text);

} // namespace tovanel

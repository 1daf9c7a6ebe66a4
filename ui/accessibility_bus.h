#pragma once

#include <QString>

#include <optional>

namespace tovanel::ui {

/// How long a program's start waits at most to learn where the
/// accessibility bus is and whether it answers there.
constexpr int AccessibilityBusCheckMs = 3000;

/// Qt's accessibility bridge finds the accessibility bus by
/// AT_SPI_BUS_ADDRESS, else by the X root window's AT_SPI_BUS and by
/// org.a11y.Bus's GetAddress on the session bus, and connects to it with no
/// deadline: a bus there that takes the connection and never answers holds
/// the window's thread for good, and so does an org.a11y.Bus that never
/// answers the bridge's questions. So each address is tried first with the
/// session bus's handshake; when one does not answer, or org.a11y.Bus does
/// not, the bridge is made at once over an address that fails, and the run
/// goes on without accessibility. Call right after
/// keepQtOffASilentSessionBus(), before any window, with its answer.
/// Returns why accessibility is off for this run ("the accessibility bus at
/// … does not answer (…)"), to be logged; nullopt when it is left to Qt.
std::optional<QString> keepQtOffASilentAccessibilityBus(bool sessionBusAnswers,
                                                        int timeoutMs = AccessibilityBusCheckMs);

} // namespace tovanel::ui

#pragma once

// Internal to the Linux services: power-off and reboot through logind.

#include "system_services.h"

namespace tovanel::detail {

/// Asks org.freedesktop.login1.Manager on the system bus (as
/// DBUS_SYSTEM_BUS_ADDRESS names it) to run `method` ("PowerOff" or
/// "Reboot") with interactive = false. A block inhibitor on shutdown held by
/// another process, and any error or silence within `timeoutMs` in all, is a
/// refusal.
SessionEndResult requestSessionEnd(const QString &method, int timeoutMs);

} // namespace tovanel::detail

#pragma once

#include <QString>

namespace tovanel {

/// The system's own words for the errno value `error`, as the messages of
/// every program quote them ("Permission denied").
QString errnoText(int error);

} // namespace tovanel

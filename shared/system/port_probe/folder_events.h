#pragma once

#include <cstdint>
#include <sys/inotify.h>

namespace tovanel::detail {

// What is watched in a folder that may come to hold a name of the device or
// a lock under one: the entries made or moved into it, and its own end.
constexpr uint32_t FolderEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace tovanel::detail

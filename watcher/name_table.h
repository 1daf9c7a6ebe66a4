#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

namespace watcher {

// Tables of a window's controls kept in the order of their names (a member
// `name`, a QByteArray), for a lookup by name without hashing.

/// The entry of `name` in `table`, or nullptr.
template <typename Table>
auto findByName(Table &table, const char *name) -> decltype(&*table.begin())
{
    const auto at = std::lower_bound(table.begin(), table.end(), name, [](const auto &entry, const char *key) {
        return std::strcmp(entry.name.constData(), key) < 0;
    });
    return at != table.end() && at->name == name ? &*at : nullptr;
}

template <typename Entry>
void sortByName(std::vector<Entry> &table)
{
    std::sort(table.begin(), table.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
}

} // namespace watcher

// Ai mode's record of the files a batch changed: one access per file at
// most every 300 s, then those files' scores refreshed in the table.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "quarn-search/src/index/shared.h"

namespace quarn {

// Records an access of each path last accessed 300 s ago or more (or never)
// with one store write, holding only the frecency lock. When any was
// recorded, refreshes the scores of every path's item under the picker's
// write lock, if the handle still holds the picker `identity` names.
// A poisoned frecency lock or an empty handle records nothing. Returns how
// many accesses were recorded.
std::size_t track_ai_accesses(const SharedFrecency& frecency, const SharedPicker& picker, const void* identity,
                              std::span<const std::string_view> paths);

}  // namespace quarn

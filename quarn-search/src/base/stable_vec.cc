// The one event of StableVec: a push into a full table.
#include "quarn-search/src/base/stable_vec.h"

#include "platform/log/src/log.h"

namespace quarn::stable_vec_detail {

void log_capacity_exhausted(std::size_t len, std::size_t capacity) {
  logging::error("quarn_search::stable_vec", "StableVec: capacity exhausted — dropping item to prevent reallocation",
                 {{"len", len}, {"capacity", capacity}});
}

}  // namespace quarn::stable_vec_detail

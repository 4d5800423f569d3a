// The shared stop check of one search.
#include "quarn-search/src/grep/grep_types.h"

namespace quarn {

SearchControl::SearchControl(std::uint64_t time_budget_ms, std::shared_ptr<std::atomic<bool>> abort_flag)
    : abort(std::move(abort_flag)) {
  if (time_budget_ms != 0) budget = std::chrono::milliseconds(time_budget_ms);
}

bool SearchControl::check_stop(bool budget_needs_two_matches) {
  bool halt = abort && abort->load(std::memory_order_relaxed);
  if (!halt && budget && (!budget_needs_two_matches || matches_collected.load(std::memory_order_relaxed) >= 2))
    halt = std::chrono::steady_clock::now() - start > *budget;
  if (halt) stop.store(true, std::memory_order_relaxed);
  return halt;
}

}  // namespace quarn

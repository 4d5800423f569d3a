// The shared stop check of one search.
#include "quarn-search/src/grep/grep_types.h"

namespace quarn {

SearchControl::SearchControl(std::uint64_t time_budget_ms, std::shared_ptr<std::atomic<bool>> abort_flag)
    : abort(std::move(abort_flag)) {
  if (time_budget_ms != 0) budget = std::chrono::milliseconds(time_budget_ms);
}

bool SearchControl::check_stop(std::size_t position, bool budget_needs_two_matches) {
  bool halt = abort && abort->load(std::memory_order_relaxed);
  // A budget never skips the page's first candidate: each page moves on.
  if (!halt && budget && position > 0 &&
      (!budget_needs_two_matches || matches_collected.load(std::memory_order_relaxed) >= 2))
    halt = std::chrono::steady_clock::now() - start > *budget;
  if (!halt) return false;
  stop.store(true, std::memory_order_relaxed);
  std::size_t seen = first_skipped.load(std::memory_order_relaxed);
  while (position < seen && !first_skipped.compare_exchange_weak(seen, position, std::memory_order_release)) {
  }
  return true;
}

}  // namespace quarn

// Runs one batch of candidates on the search pool: one task per worker
// state, each taking the next candidate until the batch is done, results
// kept in candidate order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/grep/grep_types.h"

namespace quarn {

// The batch sizes of one search: 4 per thread to start; doubling up to
// max(1024 per thread, 8192) only when the page holds at least half the
// files (or there are none).
class BatchSizer {
 public:
  BatchSizer(std::size_t threads, std::size_t page_count, std::size_t total_files);
  std::size_t next() const { return size_; }
  void advance();

 private:
  std::size_t size_;
  std::size_t cap_;
  bool grow_;
};

// work(state, index_in_batch) for every index of the batch, spread over the
// states (at most one task per state). A task that throws loses only its
// remaining files; the pool logs it.
template <class State, class Work>
std::vector<FileGrepResult> run_batch(ThreadPool& pool, std::span<State> states, std::size_t count, Work&& work) {
  std::vector<std::optional<FileGrepResult>> slots(count);
  std::atomic<std::size_t> next{0};
  {
    TaskScope scope(pool);
    const std::size_t tasks = std::min(states.size(), count);
    for (std::size_t k = 0; k < tasks; ++k) {
      scope.spawn([&, k] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) slots[i] = work(states[k], i);
      });
    }
    scope.wait();
  }
  std::vector<FileGrepResult> results;
  for (auto& slot : slots)
    if (slot) results.push_back(std::move(*slot));
  return results;
}

}  // namespace quarn

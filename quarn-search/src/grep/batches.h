// The batches of one search on the search pool. Batch sizes follow a fixed
// plan; the driver takes results batch by batch, in candidate order, while
// the workers may already run one batch ahead so that no batch boundary
// leaves the pool idle.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Where each batch of a page of `count` candidates starts, and the end.
std::vector<std::size_t> batch_bounds(std::size_t threads, std::size_t count, std::size_t total_files);

// Runs work(state, index_in_batch, batch_start) for every candidate of a
// page. batch(k) returns the results of batch k once all of its candidates
// are done; meanwhile workers may take candidates of batch k + 1, whose
// results wait for the next call. Work beyond the last batch taken is
// discarded. Each state serves one thread at a time; the caller's thread
// uses the last one and helps while it waits.
template <class State>
class BatchPipeline {
 public:
  using Work = std::function<std::optional<FileGrepResult>(State&, std::size_t, std::size_t)>;

  BatchPipeline(ThreadPool& pool, std::span<State> states, std::vector<std::size_t> bounds, Work work)
      : states_(states),
        bounds_(std::move(bounds)),
        work_(std::move(work)),
        count_(bounds_.back()),
        slots_(count_),
        done_(count_),
        scope_(pool) {
    for (std::size_t k = 0; k + 1 < states_.size(); ++k) scope_.spawn([this, k] { worker(states_[k]); });
  }
  ~BatchPipeline() {
    // The limit's last value tells the workers to stop; raising it by one
    // to wake them would let one take a candidate past the batches asked for.
    limit_.store(kQuitting);
    limit_.notify_all();
    scope_.wait();
  }
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  std::size_t batch_count() const { return bounds_.size() - 1; }
  std::size_t batch_start(std::size_t k) const { return bounds_[k]; }
  std::size_t batch_size(std::size_t k) const { return bounds_[k + 1] - bounds_[k]; }

  std::vector<FileGrepResult> batch(std::size_t k) {
    const std::size_t ahead = bounds_[std::min(k + 2, bounds_.size() - 1)];
    if (ahead > limit_.load()) {
      limit_.store(ahead);
      limit_.notify_all();
    }
    State& own = states_.back();
    for (std::size_t i = bounds_[k]; i < bounds_[k + 1]; ++i) {
      while (!done_[i].load(std::memory_order_acquire)) {
        if (!run_one(own)) done_[i].wait(false, std::memory_order_acquire);
      }
    }
    std::vector<FileGrepResult> results;
    for (std::size_t i = bounds_[k]; i < bounds_[k + 1]; ++i)
      if (slots_[i]) results.push_back(std::move(*slots_[i]));
    return results;
  }

 private:
  // Takes and runs the next candidate below the limit; false when there is
  // none to take now.
  bool run_one(State& state) {
    std::size_t i = next_.load();
    do {
      const std::size_t limit = limit_.load();
      if (limit == kQuitting || i >= limit || i >= count_) return false;
    } while (!next_.compare_exchange_weak(i, i + 1));
    std::size_t batch = static_cast<std::size_t>(std::upper_bound(bounds_.begin(), bounds_.end(), i) -
                                                 bounds_.begin()) - 1;
    try {
      slots_[i] = work_(state, i - bounds_[batch], bounds_[batch]);
    } catch (...) {
      // A failed file is a file without matches; the search goes on.
    }
    done_[i].store(true, std::memory_order_release);
    done_[i].notify_all();
    return true;
  }

  void worker(State& state) {
    for (;;) {
      const std::size_t seen = limit_.load();
      if (seen == kQuitting) return;
      if (run_one(state)) continue;
      if (next_.load() >= count_) return;
      limit_.wait(seen);
    }
  }

  static constexpr std::size_t kQuitting = SIZE_MAX;

  std::span<State> states_;
  std::vector<std::size_t> bounds_;
  Work work_;
  std::size_t count_;
  std::vector<std::optional<FileGrepResult>> slots_;
  std::vector<std::atomic<bool>> done_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> limit_{0};  // only grows; kQuitting at the end
  TaskScope scope_;  // last: its destructor waits for the workers first
};

}  // namespace quarn

// Order-keeping data-parallel loop over chunks, run on the engine's search
// pool so that nested loops help instead of blocking.
#include "quarn-search/src/ranking/ranking_parallel.h"

#include <algorithm>
#include <atomic>

#include "quarn-search/src/base/parallelism.h"

namespace quarn {

// An empty range makes no pool call and reports success.
bool run_chunks_parallel(std::size_t n, std::size_t chunk_size,
                         const std::function<void(std::size_t, std::size_t, std::size_t)>& fn) {
  if (n == 0) return true;
  // A chunk size of 0 is read as 1, which also keeps chunk_count from dividing by zero.
  if (chunk_size == 0) chunk_size = 1;
  std::size_t chunks = chunk_count(n, chunk_size);
  // One pool index per chunk: for n = 10 and chunk_size = 4 there are 3 chunks, [0,4), [4,8) and
  // [8,10), and the min clips the last one.
  return search_pool().parallel_for(0, chunks, [&](std::size_t c) {
    std::size_t begin = c * chunk_size;
    fn(c, begin, std::min(n, begin + chunk_size));
  });
}

std::size_t per_task_count() { return std::max<std::size_t>(search_pool().thread_count(), 1); }

bool run_chunks_per_task(std::size_t n, std::size_t chunk_size,
                         const std::function<void(std::size_t, std::size_t, std::size_t)>& fn) {
  if (n == 0) return true;
  if (chunk_size == 0) chunk_size = 1;
  const std::size_t chunks = chunk_count(n, chunk_size);
  // No more tasks than chunks, so no task starts with nothing to claim.
  const std::size_t tasks = std::min(per_task_count(), chunks);
  std::atomic<std::size_t> next{0};
  return search_pool().parallel_for(0, tasks, [&](std::size_t task) {
    for (;;) {
      // Each fetch_add hands out a distinct number, so each chunk is claimed exactly once; relaxed
      // order suffices because only that uniqueness is needed.
      const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
      if (c >= chunks) return;
      const std::size_t begin = c * chunk_size;
      fn(task, begin, std::min(n, begin + chunk_size));
    }
  });
}

}  // namespace quarn

// Order-keeping data-parallel loop on scoped worker threads; each worker
// claims chunks from one shared counter.
#include "quarn-search/src/ranking_parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "platform/log/src/log.h"

namespace quarn {

bool run_chunks_parallel(std::size_t n, std::size_t chunk_size, std::size_t threads,
                         const std::function<void(std::size_t, std::size_t, std::size_t)>& fn) {
  if (n == 0) return true;
  if (chunk_size == 0) chunk_size = 1;
  std::size_t chunks = chunk_count(n, chunk_size);
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, chunks);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  auto body = [&] {
    try {
      while (true) {
        std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks) break;
        std::size_t begin = c * chunk_size;
        fn(c, begin, std::min(n, begin + chunk_size));
      }
    } catch (const std::exception& e) {
      ok.store(false);
      logging::error("quarn_search::score", "parallel chunk failed", {{"error", e.what()}});
    } catch (...) {
      ok.store(false);
      logging::error("quarn_search::score", "parallel chunk failed", {{"error", "unknown"}});
    }
  };
  if (threads <= 1) {
    body();
    return ok.load();
  }
  std::vector<std::jthread> workers;
  workers.reserve(threads - 1);
  try {
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(body);
  } catch (const std::system_error&) {
    // Fewer workers than asked: the calling thread and any started ones still
    // drain every chunk.
  }
  body();
  workers.clear();
  return ok.load();
}

}  // namespace quarn

// Order-keeping data-parallel loop for the ranking code: the range is cut
// into chunks that run on the search pool, and callers merge per-chunk results.
#pragma once

#include <cstddef>
#include <functional>

namespace quarn {

// Calls fn(chunk, begin, end) once for every chunk [begin, end) of [0, n),
// chunks numbered from 0, on the search pool; returns once every call has
// ended. False when a call threw (logged by the pool); the caller then has
// partial results.
bool run_chunks_parallel(std::size_t n, std::size_t chunk_size,
                         const std::function<void(std::size_t chunk, std::size_t begin, std::size_t end)>& fn);

// The same chunks, claimed in turn by at most one task per search-pool
// thread: fn(task, begin, end), so a task can keep state across its chunks.
// Which task runs which chunk is not fixed.
bool run_chunks_per_task(std::size_t n, std::size_t chunk_size,
                         const std::function<void(std::size_t task, std::size_t begin, std::size_t end)>& fn);
// Task numbers run_chunks_per_task gives lie below this.
std::size_t per_task_count();

inline std::size_t chunk_count(std::size_t n, std::size_t chunk_size) { return (n + chunk_size - 1) / chunk_size; }

}  // namespace quarn

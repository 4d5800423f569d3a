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

inline std::size_t chunk_count(std::size_t n, std::size_t chunk_size) { return (n + chunk_size - 1) / chunk_size; }

}  // namespace quarn

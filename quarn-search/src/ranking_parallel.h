// Order-keeping data-parallel loop for the ranking code: the range is cut
// into chunks, workers claim chunks, and callers merge per-chunk results.
#pragma once

#include <cstddef>
#include <functional>

namespace quarn {

// Calls fn(chunk, begin, end) once for every chunk [begin, end) of [0, n),
// chunk by chunk numbered from 0, on up to `threads` workers (0: one per
// processor). Returns once every call has ended. A call that throws is
// logged and makes the result false; the caller then has partial results.
bool run_chunks_parallel(std::size_t n, std::size_t chunk_size, std::size_t threads,
                         const std::function<void(std::size_t chunk, std::size_t begin, std::size_t end)>& fn);

inline std::size_t chunk_count(std::size_t n, std::size_t chunk_size) { return (n + chunk_size - 1) / chunk_size; }

}  // namespace quarn

// Chunk views of stored paths for the matcher, and short ASCII-case-blind
// comparisons. Nothing here allocates except copy_file_name's buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quarn-search/src/types.h"

namespace quarn {

inline constexpr std::size_t kMaxPathChunks = 32;
using PathChunkRefs = std::array<const std::uint8_t*, kMaxPathChunks>;

// Fills `out` with the addresses of the path's chunks in order and returns
// their count. A path of more than 32 chunks (512 bytes) gives 0 and leaves
// `out` untouched: callers match such a path as a plain string instead.
std::size_t path_chunks(const ChunkedString& path, const ChunkStore& store, PathChunkRefs& out);

}  // namespace quarn

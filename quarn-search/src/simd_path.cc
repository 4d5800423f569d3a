// Chunk views of stored paths.
#include "quarn-search/src/simd_path.h"

namespace quarn {

// Reads each chunk number from the store's list starting at path.first and resolves it to bytes.
// An over-long path returns 0 before out is written.
std::size_t path_chunks(const ChunkedString& path, const ChunkStore& store, PathChunkRefs& out) {
  std::size_t count = path.chunk_count();
  if (count > kMaxPathChunks) return 0;
  const std::uint32_t* numbers = store.chunk_numbers.data() + path.first;
  for (std::size_t i = 0; i < count; ++i) out[i] = store.chunk_bytes(numbers[i]);
  return count;
}

}  // namespace quarn

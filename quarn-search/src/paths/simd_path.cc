// Chunk views of stored paths, the file-name copy, and the block-wise
// ASCII-case-blind comparison.
#include "quarn-search/src/paths/simd_path.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quarn {

std::size_t path_chunks(const ChunkedString& path, const ChunkStore& store, PathChunkRefs& out) {
  std::size_t count = path.chunk_count();
  // The sum is taken in size_t so that first plus count can't wrap in 32 bits.
  if (count > kMaxPathChunks || std::size_t{path.first} + count > store.chunk_numbers.size()) return 0;
  const std::uint32_t* numbers = store.chunk_numbers.data() + path.first;
  for (std::size_t i = 0; i < count; ++i) {
    // Each chunk number is checked against the arena too, so no returned address lies outside it.
    if (numbers[i] >= store.arena.size()) return 0;
    out[i] = store.chunk_bytes(numbers[i]);
  }
  return count;
}

void copy_file_name(const ChunkedString& path, const ChunkStore& store, std::string& out) {
  out.clear();
  std::size_t o = path.filename_offset;
  std::size_t n = path.byte_len;
  if (o >= n) return;
  out.reserve(n - o);
  const std::uint32_t* numbers = store.chunk_numbers.data() + path.first;
  // The name can start inside a chunk. For example, an offset of 20 starts in chunk 1 at byte 4,
  // and every later chunk is read from byte 0.
  std::size_t chunk = o / kChunkSize;
  std::size_t from = o % kChunkSize;
  std::size_t left = n - o;
  while (left > 0) {
    std::size_t take = std::min(kChunkSize - from, left);
    out.append(reinterpret_cast<const char*>(store.chunk_bytes(numbers[chunk])) + from, take);
    left -= take;
    from = 0;
    ++chunk;
  }
}


namespace {

bool bytes_equal_folded(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (ascii_fold(static_cast<unsigned char>(a[i])) != ascii_fold(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

#ifdef __SSE2__
// Adds 0x20 only to bytes 'A' to 'Z'. Bytes of 0x80 and above are negative as signed values, fall
// outside the range and stay unchanged, matching ascii_fold.
inline __m128i fold_block(const char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Bytes 'A'..'Z' as signed: above '@' and below '['.
  __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
  return _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

inline bool block_equal(const char* a, const char* b) {
  // Equal only when all 16 lanes match, which sets all 16 mask bits.
  return _mm_movemask_epi8(_mm_cmpeq_epi8(fold_block(a), fold_block(b))) == 0xFFFF;
}
#else
inline bool block_equal(const char* a, const char* b) { return bytes_equal_folded(a, b, 16); }
#endif

}  // namespace

bool eq_ignore_ascii_case_blocks(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t n = a.size();
  // Texts shorter than one block are compared byte by byte, since a 16-byte load would read past
  // their end.
  if (n < 16) return bytes_equal_folded(a.data(), b.data(), n);
  std::size_t at = 0;
  for (; at + 16 <= n; at += 16) {
    if (!block_equal(a.data() + at, b.data() + at)) return false;
  }
  // The tail block ends at n and overlaps bytes already compared. For example, n = 20 checks bytes
  // 0 to 15, then bytes 4 to 19. Rechecking bytes already found equal changes nothing.
  if (at < n) return block_equal(a.data() + n - 16, b.data() + n - 16);
  return true;
}

}  // namespace quarn

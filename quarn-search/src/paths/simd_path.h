// Chunk views of stored paths for the matcher, and short ASCII-case-blind
// comparisons. Nothing here allocates except copy_file_name's buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quarn-search/src/paths/chunk_store.h"

namespace quarn {

inline constexpr std::size_t kMaxPathChunks = 32;
using PathChunkRefs = std::array<const std::uint8_t*, kMaxPathChunks>;

// Fills `out` with the addresses of the path's chunks in order and returns
// their count. A path of more than 32 chunks (512 bytes) gives 0 and leaves
// `out` untouched: callers match such a path as a plain string instead. A
// path whose chunk numbers reach outside the store gives 0 as well.
std::size_t path_chunks(const ChunkedString& path, const ChunkStore& store, PathChunkRefs& out);

// Replaces `out` with the path's file name, the bytes from filename_offset
// to byte_len, copied in whole chunk slices. An offset at or past the end
// gives an empty name; no chunk past the path's end is read.
void copy_file_name(const ChunkedString& path, const ChunkStore& store, std::string& out);

// "A" to "Z" become "a" to "z"; every other byte stays as it is.
inline constexpr unsigned char ascii_fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 0x20) : c;
}
inline constexpr char ascii_fold(char c) { return static_cast<char>(ascii_fold(static_cast<unsigned char>(c))); }

// True when a and b are equal with ASCII letters folded. Meant for texts of
// 16 bytes or more: compared 16 bytes at a time, the last block overlapping
// the one before it. Shorter or unequal-length texts still get a right answer.
bool eq_ignore_ascii_case_blocks(std::string_view a, std::string_view b);

// The same comparison for texts of any length.
inline bool eq_ignore_ascii_case(std::string_view a, std::string_view b) { return eq_ignore_ascii_case_blocks(a, b); }

}  // namespace quarn

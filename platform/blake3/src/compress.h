// The compression function, its constants and the whole-chunk hashers that
// the incremental hasher builds its tree from; one hasher per backend.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace blake3::detail {

inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;
inline constexpr std::size_t kBlocksPerChunk = kChunkLen / kBlockLen;

// Domain flags, or-ed into the last state word of every compression.
enum Flag : std::uint8_t {
  kChunkStart = 1 << 0,
  kChunkEnd = 1 << 1,
  kParent = 1 << 2,
  kRoot = 1 << 3,
  kKeyedHash = 1 << 4,
  kDeriveKeyContext = 1 << 5,
  kDeriveKeyMaterial = 1 << 6,
};

using Words = std::array<std::uint32_t, 8>;

inline constexpr Words kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Which message word each of the 16 G inputs reads in each of the 7 rounds:
// the fixed permutation applied round after round, worked out once.
inline constexpr std::array<std::array<std::uint8_t, 16>, 7> kSchedule = [] {
  constexpr std::array<std::uint8_t, 16> perm = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::array<std::array<std::uint8_t, 16>, 7> s{};
  for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (std::size_t r = 1; r < 7; ++r)
    for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][perm[i]];
  return s;
}();

inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

inline void store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

Words load_words(const std::uint8_t* p);
void store_words(std::uint8_t* p, const Words& w);

// Compresses one block into the chaining value cv (the first half of the
// output state, which is all a non-root node passes on).
void compress_in_place(Words& cv, const std::uint8_t* block, std::uint8_t block_len, std::uint64_t counter,
                       std::uint8_t flags);

// The full 64-byte output of one compression, as the root emits it.
void compress_xof(const Words& cv, const std::uint8_t* block, std::uint8_t block_len, std::uint64_t counter,
                  std::uint8_t flags, std::uint8_t* out);

// Chaining values of n whole chunks laid out one after another, chunk i
// taking counter + i. None may be the root: the caller keeps input back.
void hash_chunks_portable(const std::uint8_t* input, std::size_t n, const Words& key, std::uint64_t counter,
                          std::uint8_t flags, Words* out);

// The chaining value of the parent of two nodes.
Words parent_cv(const Words& left, const Words& right, const Words& key, std::uint8_t flags);

// The same for exactly 8 chunks at once, one per 32-bit lane. Only call it
// after the processor check says AVX2 is there.
inline constexpr std::size_t kAvx2Lanes = 8;
void hash8_avx2(const std::uint8_t* input, const Words& key, std::uint64_t counter, std::uint8_t flags, Words* out);
// The parents of 8 pairs: out[i] joins children[2i] and children[2i + 1].
// All children are read before any output is written, so out may be children.
void hash8_parents_avx2(const Words* children, const Words& key, std::uint8_t flags, Words* out);

}  // namespace blake3::detail

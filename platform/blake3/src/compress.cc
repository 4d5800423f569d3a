// The portable compression function: seven rounds of the quarter-round G
// over a 16-word state, columns then diagonals. Every backend must agree with it.
#include "platform/blake3/src/compress.h"

#include <bit>

namespace blake3::detail {
namespace {

using State = std::array<std::uint32_t, 16>;

// One quarter-round: mixes the four state words a, b, c, d with two message words x and y, using
// the rotations 16, 12, 8 and 7; every addition wraps modulo 2^32 because the words are uint32_t.
inline void g(State& s, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  s[a] = s[a] + s[b] + x;
  s[d] = std::rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = std::rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 7);
}

// Always reads all 64 bytes of block whatever block_len says, so a caller with a short last block
// must pass a zero-padded 64-byte buffer. The state holds the chaining value in words 0 to 7, the
// first four kIv words in 8 to 11, the counter split low and high in 12 and 13, then block_len and
// flags.
State run_rounds(const Words& cv, const std::uint8_t* block, std::uint8_t block_len, std::uint64_t counter,
                 std::uint8_t flags) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  State s = {cv[0],  cv[1],  cv[2],  cv[3],
             cv[4],  cv[5],  cv[6],  cv[7],
             kIv[0], kIv[1], kIv[2], kIv[3],
             static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32), block_len, flags};
#pragma GCC unroll 7
  // Each round runs four G calls on the columns, then four on the diagonals; kSchedule row r says
  // which message word feeds each of the 16 G inputs.
  for (const auto& r : kSchedule) {
    g(s, 0, 4, 8, 12, m[r[0]], m[r[1]]);
    g(s, 1, 5, 9, 13, m[r[2]], m[r[3]]);
    g(s, 2, 6, 10, 14, m[r[4]], m[r[5]]);
    g(s, 3, 7, 11, 15, m[r[6]], m[r[7]]);
    g(s, 0, 5, 10, 15, m[r[8]], m[r[9]]);
    g(s, 1, 6, 11, 12, m[r[10]], m[r[11]]);
    g(s, 2, 7, 8, 13, m[r[12]], m[r[13]]);
    g(s, 3, 4, 9, 14, m[r[14]], m[r[15]]);
  }
  return s;
}

}  // namespace

Words load_words(const std::uint8_t* p) {
  Words w;
  for (std::size_t i = 0; i < 8; ++i) w[i] = load32(p + 4 * i);
  return w;
}

void store_words(std::uint8_t* p, const Words& w) {
  for (std::size_t i = 0; i < 8; ++i) store32(p + 4 * i, w[i]);
}

void compress_in_place(Words& cv, const std::uint8_t* block, std::uint8_t block_len, std::uint64_t counter,
                       std::uint8_t flags) {
  const State s = run_rounds(cv, block, block_len, counter, flags);
  // The new chaining value is the first half of the state xor-ed with the second half.
  for (std::size_t i = 0; i < 8; ++i) cv[i] = s[i] ^ s[i + 8];
}

void compress_xof(const Words& cv, const std::uint8_t* block, std::uint8_t block_len, std::uint64_t counter,
                  std::uint8_t flags, std::uint8_t* out) {
  const State s = run_rounds(cv, block, block_len, counter, flags);
  for (std::size_t i = 0; i < 8; ++i) {
    store32(out + 4 * i, s[i] ^ s[i + 8]);
    // The second 32 bytes fold the input chaining value back into the upper half, so one call
    // yields 64 output bytes.
    store32(out + 32 + 4 * i, s[i + 8] ^ cv[i]);
  }
}

// The parent's block is the left child's 32 bytes followed by the right child's, compressed from
// key with counter 0 and a full block length.
Words parent_cv(const Words& left, const Words& right, const Words& key, std::uint8_t flags) {
  std::uint8_t block[kBlockLen];
  store_words(block, left);
  store_words(block + 32, right);
  Words cv = key;
  compress_in_place(cv, block, kBlockLen, 0, flags | kParent);
  return cv;
}

void hash_chunks_portable(const std::uint8_t* input, std::size_t n, const Words& key, std::uint64_t counter,
                          std::uint8_t flags, Words* out) {
  // Each chunk starts again from key and takes its own counter, counter + c. No block is given
  // kRoot, so these values can only feed a parent.
  for (std::size_t c = 0; c < n; ++c) {
    Words cv = key;
    const std::uint8_t* chunk = input + c * kChunkLen;
    for (std::size_t b = 0; b < kBlocksPerChunk; ++b) {
      std::uint8_t f = flags;
      if (b == 0) f |= kChunkStart;
      // With 16 blocks per chunk, block 0 gets the start flag and block 15 the end flag.
      if (b == kBlocksPerChunk - 1) f |= kChunkEnd;
      compress_in_place(cv, chunk + b * kBlockLen, kBlockLen, counter + c, f);
    }
    out[c] = cv;
  }
}

}  // namespace blake3::detail

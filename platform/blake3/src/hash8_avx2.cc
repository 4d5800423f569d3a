// Eight chunks or eight parent nodes compressed side by side, one per 32-bit
// lane of the AVX2 registers. Compiled with -mavx2, used after a processor check.
#include <immintrin.h>

#include "platform/blake3/src/compress.h"

namespace blake3::detail {
namespace {

// Wrapping 32-bit adds in each lane, which match the uint32_t arithmetic of the portable g.
inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m256i xor256(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

// Rotations by whole bytes are one shuffle; the others take two shifts.
inline __m256i rotr16(__m256i x) {
  // _mm256_shuffle_epi8 picks bytes only within each 128-bit half, so the same 16-byte pattern is
  // given twice. Each 32-bit lane keeps its own four bytes, reordered.
  const __m256i m = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                     2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(x, m);
}
inline __m256i rotr8(__m256i x) {
  const __m256i m = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,
                                     1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
  return _mm256_shuffle_epi8(x, m);
}
// A rotation by 12 that is not a whole number of bytes is built as a right shift by 12 or-ed with
// a left shift by 20 (32 - 12); rotr7 uses 7 and 25 the same way.
inline __m256i rotr12(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
inline __m256i rotr7(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

// The same steps as the portable g. Register v[k] holds state word k of eight independent
// compressions, one per lane, so each step advances all eight at once.
inline void g(__m256i* v, int a, int b, int c, int d, __m256i x, __m256i y) {
  v[a] = add(add(v[a], v[b]), x);
  v[d] = rotr16(xor256(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr12(xor256(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), y);
  v[d] = rotr8(xor256(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr7(xor256(v[b], v[c]));
}

// Rows become columns: afterwards lane i of v[j] is what lane j of v[i] was.
void transpose8(__m256i* v) {
  // The unpack instructions only move data within each 128-bit half. After the 32-bit and 64-bit
  // interleaves, each register holds one output row's first four words in its low half and the row
  // four further on in its high half, as the names abcd_04 and efgh_04 show.
  const __m256i ab_lo = _mm256_unpacklo_epi32(v[0], v[1]);
  const __m256i ab_hi = _mm256_unpackhi_epi32(v[0], v[1]);
  const __m256i cd_lo = _mm256_unpacklo_epi32(v[2], v[3]);
  const __m256i cd_hi = _mm256_unpackhi_epi32(v[2], v[3]);
  const __m256i ef_lo = _mm256_unpacklo_epi32(v[4], v[5]);
  const __m256i ef_hi = _mm256_unpackhi_epi32(v[4], v[5]);
  const __m256i gh_lo = _mm256_unpacklo_epi32(v[6], v[7]);
  const __m256i gh_hi = _mm256_unpackhi_epi32(v[6], v[7]);

  const __m256i abcd_04 = _mm256_unpacklo_epi64(ab_lo, cd_lo);
  const __m256i abcd_15 = _mm256_unpackhi_epi64(ab_lo, cd_lo);
  const __m256i abcd_26 = _mm256_unpacklo_epi64(ab_hi, cd_hi);
  const __m256i abcd_37 = _mm256_unpackhi_epi64(ab_hi, cd_hi);
  const __m256i efgh_04 = _mm256_unpacklo_epi64(ef_lo, gh_lo);
  const __m256i efgh_15 = _mm256_unpackhi_epi64(ef_lo, gh_lo);
  const __m256i efgh_26 = _mm256_unpacklo_epi64(ef_hi, gh_hi);
  const __m256i efgh_37 = _mm256_unpackhi_epi64(ef_hi, gh_hi);

  // The last stage joins 128-bit halves across the two groups: one selector takes both low halves,
  // the other both high halves, which yields output rows j and j + 4.
  v[0] = _mm256_permute2x128_si256(abcd_04, efgh_04, 0x20);
  v[4] = _mm256_permute2x128_si256(abcd_04, efgh_04, 0x31);
  v[1] = _mm256_permute2x128_si256(abcd_15, efgh_15, 0x20);
  v[5] = _mm256_permute2x128_si256(abcd_15, efgh_15, 0x31);
  v[2] = _mm256_permute2x128_si256(abcd_26, efgh_26, 0x20);
  v[6] = _mm256_permute2x128_si256(abcd_26, efgh_26, 0x31);
  v[3] = _mm256_permute2x128_si256(abcd_37, efgh_37, 0x20);
  v[7] = _mm256_permute2x128_si256(abcd_37, efgh_37, 0x31);
}

// Message words from eight rows of 64 bytes, one row per lane: afterwards
// lane i of m[j] is word j of row i. A row is two halves of 32 bytes.
void load_rows(const std::uint8_t* const* lo, const std::uint8_t* const* hi, __m256i* m) {
  // m[i] takes row i's first 32 bytes and m[i + 8] its second. Transposing each group of eight
  // gives message words 0 to 7 and 8 to 15 per lane; for example, lane 3 of m[10] is bytes 40 to
  // 43 of row 3.
  for (std::size_t i = 0; i < kAvx2Lanes; ++i) {
    m[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo[i]));
    m[i + 8] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi[i]));
  }
  transpose8(m);
  transpose8(m + 8);
}

// One compression in every lane; h holds the chaining values in and out.
void compress8(__m256i* h, const __m256i* m, __m256i counter_lo, __m256i counter_hi, std::uint8_t flags) {
  // The same state layout as the portable run_rounds, but the block length is fixed at kBlockLen,
  // so only full 64-byte blocks can go through here. The counter arrives as separate low and high
  // vectors because each lane has its own counter.
  __m256i v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                   _mm256_set1_epi32(static_cast<int>(kIv[0])), _mm256_set1_epi32(static_cast<int>(kIv[1])),
                   _mm256_set1_epi32(static_cast<int>(kIv[2])), _mm256_set1_epi32(static_cast<int>(kIv[3])),
                   counter_lo, counter_hi, _mm256_set1_epi32(static_cast<int>(kBlockLen)), _mm256_set1_epi32(flags)};
#pragma GCC unroll 7
  for (const auto& r : kSchedule) {
    g(v, 0, 4, 8, 12, m[r[0]], m[r[1]]);
    g(v, 1, 5, 9, 13, m[r[2]], m[r[3]]);
    g(v, 2, 6, 10, 14, m[r[4]], m[r[5]]);
    g(v, 3, 7, 11, 15, m[r[6]], m[r[7]]);
    g(v, 0, 5, 10, 15, m[r[8]], m[r[9]]);
    g(v, 1, 6, 11, 12, m[r[10]], m[r[11]]);
    g(v, 2, 7, 8, 13, m[r[12]], m[r[13]]);
    g(v, 3, 4, 9, 14, m[r[14]], m[r[15]]);
  }
  // The chaining values stay one state word per register, so the next block can be compressed
  // without transposing back.
  for (std::size_t i = 0; i < 8; ++i) h[i] = xor256(v[i], v[i + 8]);
}

void broadcast_key(const Words& key, __m256i* h) {
  // Every lane starts from the same key.
  for (std::size_t i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(key[i]));
}

void store_lanes(__m256i* h, Words* out) {
  // Transposes h in place so that register i holds lane i's eight words, then writes them to
  // out[i]. After this, h no longer holds the per-word layout.
  transpose8(h);
  for (std::size_t i = 0; i < kAvx2Lanes; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[i].data()), h[i]);
}

}  // namespace

void hash8_avx2(const std::uint8_t* input, const Words& key, std::uint64_t counter, std::uint8_t flags, Words* out) {
  __m256i h[8];
  broadcast_key(key, h);
  // Each lane's counter is split from the 64-bit sum counter + i, so a carry reaches only the
  // lanes past it. With counter 2^32 - 3, lanes 0 to 2 have high word 0, and lane 3 has low word 0
  // and high word 1.
  alignas(32) std::uint32_t lo[8], hi[8];
  for (std::size_t i = 0; i < kAvx2Lanes; ++i) {
    lo[i] = static_cast<std::uint32_t>(counter + i);
    hi[i] = static_cast<std::uint32_t>((counter + i) >> 32);
  }
  // The aligned load is allowed because lo and hi are declared alignas(32).
  const __m256i counter_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
  const __m256i counter_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));

  for (std::size_t b = 0; b < kBlocksPerChunk; ++b) {
    const std::uint8_t* row_lo[kAvx2Lanes];
    const std::uint8_t* row_hi[kAvx2Lanes];
    for (std::size_t i = 0; i < kAvx2Lanes; ++i) {
      // Lane i reads block b of chunk i, the chunks lying kChunkLen bytes apart.
      row_lo[i] = input + i * kChunkLen + b * kBlockLen;
      row_hi[i] = row_lo[i] + 32;
    }
    __m256i m[16];
    load_rows(row_lo, row_hi, m);
    // The same chunk flags as hash_chunks_portable: start on block 0, end on block 15.
    std::uint8_t f = flags;
    if (b == 0) f |= kChunkStart;
    if (b == kBlocksPerChunk - 1) f |= kChunkEnd;
    compress8(h, m, counter_lo, counter_hi, f);
  }
  store_lanes(h, out);
}

void hash8_parents_avx2(const Words* children, const Words& key, std::uint8_t flags, Words* out) {
  const std::uint8_t* row_lo[kAvx2Lanes];
  const std::uint8_t* row_hi[kAvx2Lanes];
  for (std::size_t i = 0; i < kAvx2Lanes; ++i) {
    // A parent block is the left child's words followed by the right child's. Reading the Words as
    // bytes gives what store_words would write because x86 is little-endian.
    row_lo[i] = reinterpret_cast<const std::uint8_t*>(children[2 * i].data());
    row_hi[i] = reinterpret_cast<const std::uint8_t*>(children[2 * i + 1].data());
  }
  __m256i m[16];
  // All sixteen children are in registers once load_rows returns, before store_lanes writes
  // anything.
  load_rows(row_lo, row_hi, m);
  __m256i h[8];
  broadcast_key(key, h);
  const __m256i zero = _mm256_setzero_si256();
  // Parents always use counter 0 and a full block, as parent_cv does.
  compress8(h, m, zero, zero, flags | kParent);
  store_lanes(h, out);
}

}  // namespace blake3::detail

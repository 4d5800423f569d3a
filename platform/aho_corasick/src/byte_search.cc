// Byte-set search in 16- and 32-byte blocks; a tail shorter than a block is
// finished by the plain loop so no load reads past the end.
#include "platform/aho_corasick/src/byte_search.h"

#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

namespace aho_corasick::detail {
namespace backend {

// The CPU check runs once; a function-local static initializes only once, even across threads.
bool has_avx2() {
  static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return yes;
}

// Scalar scan that returns end when neither byte occurs; it also finishes the tails the vector
// loops leave.
const uint8_t* plain2(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b) {
  for (; p < end; ++p) {
    if (*p == a || *p == b) return p;
  }
  return end;
}

const uint8_t* plain3(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b, uint8_t c) {
  for (; p < end; ++p) {
    if (*p == a || *p == b || *p == c) return p;
  }
  return end;
}

namespace {

// Each lane is 0xFF where the byte equals any wanted byte; movemask turns these lanes into one bit
// per byte.
inline __m128i eq_any(__m128i v, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b));
}
inline __m128i eq_any(__m128i v, __m128i a, __m128i b, __m128i c) {
  return _mm_or_si128(eq_any(v, a, b), _mm_cmpeq_epi8(v, c));
}

__attribute__((target("avx2"))) inline __m256i eq_any(__m256i v, __m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(v, b));
}
__attribute__((target("avx2"))) inline __m256i eq_any(__m256i v, __m256i a, __m256i b, __m256i c) {
  return _mm256_or_si256(eq_any(v, a, b), _mm256_cmpeq_epi8(v, c));
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__attribute__((target("avx2"))) inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The SSE2 and AVX2 loops differ only in their vector type; Eq compares one
// block against the wanted bytes and gives a bit per byte.
template <class Eq>
inline const uint8_t* sse2_loop(const uint8_t* p, const uint8_t* end, Eq eq) {
  // Tests two 16-byte blocks per pass. Shifting hi by 16 lets ctz give the first hit over all 32
  // bytes: lo 0 and hi 0b100 give bit 18, so p+18.
  while (end - p >= 32) {
    const unsigned lo = static_cast<unsigned>(_mm_movemask_epi8(eq(load16(p))));
    const unsigned hi = static_cast<unsigned>(_mm_movemask_epi8(eq(load16(p + 16))));
    if ((lo | hi) != 0) return p + __builtin_ctz(lo | (hi << 16));
    p += 32;
  }
  while (end - p >= 16) {
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(eq(load16(p))));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
  // Returns either a hit or the start of a tail shorter than 16 bytes; the caller tells the two
  // apart by checking the byte.
  return p;
}

template <class Eq>
__attribute__((target("avx2"))) inline const uint8_t* avx2_loop(const uint8_t* p, const uint8_t* end, Eq eq) {
  while (end - p >= 64) {
    // Casting to uint32_t before widening keeps a set top bit from spreading into the high half
    // when hi is shifted by 32.
    const uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(eq(load32(p))));
    const uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(eq(load32(p + 32))));
    if ((lo | hi) != 0) return p + __builtin_ctzll(lo | (hi << 32));
    p += 64;
  }
  while (end - p >= 32) {
    const unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(eq(load32(p))));
    if (m != 0) return p + __builtin_ctz(m);
    p += 32;
  }
  // Leaves fewer than 32 bytes unscanned when there is no hit.
  return p;
}

}  // namespace

const uint8_t* sse2_2(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b) {
  const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
  const uint8_t* q = sse2_loop(p, end, [&](__m128i v) { return eq_any(v, va, vb); });
  // A hit is returned as is. Otherwise the scalar loop finishes the tail, and when q is end it
  // returns end at once.
  return q != end && (*q == a || *q == b) ? q : plain2(q, end, a, b);
}

const uint8_t* sse2_3(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b, uint8_t c) {
  const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
  const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
  const uint8_t* q = sse2_loop(p, end, [&](__m128i v) { return eq_any(v, va, vb, vc); });
  return q != end && (*q == a || *q == b || *q == c) ? q : plain3(q, end, a, b, c);
}

__attribute__((target("avx2"))) const uint8_t* avx2_2(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b) {
  const __m256i va = _mm256_set1_epi8(static_cast<char>(a)), vb = _mm256_set1_epi8(static_cast<char>(b));
  const uint8_t* q = avx2_loop(p, end, [&](__m256i v) __attribute__((target("avx2"))) { return eq_any(v, va, vb); });
  // The AVX2 tail of fewer than 32 bytes goes to the SSE2 search, which takes one more 16-byte
  // block and then the scalar loop.
  return q != end && (*q == a || *q == b) ? q : sse2_2(q, end, a, b);
}

__attribute__((target("avx2"))) const uint8_t* avx2_3(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b,
                                                       uint8_t c) {
  const __m256i va = _mm256_set1_epi8(static_cast<char>(a)), vb = _mm256_set1_epi8(static_cast<char>(b));
  const __m256i vc = _mm256_set1_epi8(static_cast<char>(c));
  const uint8_t* q =
      avx2_loop(p, end, [&](__m256i v) __attribute__((target("avx2"))) { return eq_any(v, va, vb, vc); });
  return q != end && (*q == a || *q == b || *q == c) ? q : sse2_3(q, end, a, b, c);
}

}  // namespace backend

// For a single byte, memchr does the search; its null for "not found" is turned into end.
const uint8_t* find_byte1(const uint8_t* p, const uint8_t* end, uint8_t a) {
  if (p >= end) return end;
  const void* hit = std::memchr(p, a, static_cast<size_t>(end - p));
  return hit != nullptr ? static_cast<const uint8_t*>(hit) : end;
}

const uint8_t* find_byte2(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b) {
  // An empty or inverted range returns end before any load.
  if (p >= end) return end;
  return backend::has_avx2() ? backend::avx2_2(p, end, a, b) : backend::sse2_2(p, end, a, b);
}

const uint8_t* find_byte3(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b, uint8_t c) {
  if (p >= end) return end;
  return backend::has_avx2() ? backend::avx2_3(p, end, a, b, c) : backend::sse2_3(p, end, a, b, c);
}

}  // namespace aho_corasick::detail

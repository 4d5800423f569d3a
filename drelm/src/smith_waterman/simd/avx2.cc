// AVX2 backend of the matrix scorer: one 256-bit register per cell.
// Compiled with -mavx2 and reached only after a processor check.
#include <immintrin.h>

#include "drelm/src/smith_waterman/simd.h"

namespace drelm::simd_detail {
namespace avx2 {
#define DRELM_SW_KERNEL_BODY

struct Avx2Ops {
  using V = __m256i;
  static V zero() { return _mm256_setzero_si256(); }
  static V splat(std::uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V subs(V a, V b) { return _mm256_subs_epu16(a, b); }
  static V max(V a, V b) { return _mm256_max_epu16(a, b); }
  static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  static V widen(__m128i m8) { return _mm256_cvtepi8_epi16(m8); }
  // Lane k takes cur[k - S], or prev[16 + k - S] where k < S. The fill's
  // long chain runs through `cur`: it only waits on a lane insert, which
  // takes a cycle where a two-source permute takes three.
  template <int S>
  static V shift_in(V cur, V prev) {
    const V prev_high = _mm256_permute4x64_epi64(prev, 0xEE);  // prev lanes 8-15 in the low half
    const V mid = _mm256_inserti128_si256(prev_high, _mm256_castsi256_si128(cur), 1);
    if constexpr (S == 8) {
      return mid;
    } else {
      return _mm256_alignr_epi8(cur, mid, 16 - 2 * S);
    }
  }
  static V load(const std::uint16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(std::uint16_t* p, V v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
  static std::uint16_t hmax(V v) {
    __m128i m = _mm_max_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_max_epu16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epu16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epu16(m, _mm_srli_si128(m, 2));
    return static_cast<std::uint16_t>(_mm_extract_epi16(m, 0));
  }
};

#include "drelm/src/smith_waterman/simd/kernel.h"
#undef DRELM_SW_KERNEL_BODY
}  // namespace avx2

std::uint16_t fill_avx2(SimdSmithWaterman& sw, const FillInput& in) {
  return avx2::fill_matrix<avx2::Avx2Ops>(sw, in);
}

}  // namespace drelm::simd_detail

// Two-register cell operations for the SSE4.1 and portable backends; they
// differ only in the unsigned maximum and the byte-to-lane widening.
#ifndef DRELM_SW_KERNEL_BODY
#error "include sse_ops.h only from a backend translation unit"
#endif

// kHasSse41 only takes effect where DRELM_HAVE_SSE41 is defined, so the portable build never sees
// the SSE4.1 intrinsics and always takes the SSE2 fallbacks.
template <bool kHasSse41>
struct SseOps {
  struct V {
    __m128i lo, hi;  // lanes 0-7, 8-15
  };
  static V zero() { return {_mm_setzero_si128(), _mm_setzero_si128()}; }
  static V splat(std::uint16_t v) {
    const __m128i s = _mm_set1_epi16(static_cast<short>(v));
    return {s, s};
  }
  static V add(V a, V b) { return {_mm_add_epi16(a.lo, b.lo), _mm_add_epi16(a.hi, b.hi)}; }
  static V subs(V a, V b) { return {_mm_subs_epu16(a.lo, b.lo), _mm_subs_epu16(a.hi, b.hi)}; }
  static __m128i max1(__m128i a, __m128i b) {
#ifdef DRELM_HAVE_SSE41
    if constexpr (kHasSse41) return _mm_max_epu16(a, b);
#endif
    // Unsigned maximum from SSE2 alone: (a - b, saturating at 0) + b. For a 9 and b 5 this is 4 +
    // 5 = 9; for a 3 and b 5 it is 0 + 5 = 5. The sum never exceeds the larger input, so it cannot
    // wrap.
    return _mm_add_epi16(_mm_subs_epu16(a, b), b);
  }
  static V max(V a, V b) { return {max1(a.lo, b.lo), max1(a.hi, b.hi)}; }
  static V and_(V a, V b) { return {_mm_and_si128(a.lo, b.lo), _mm_and_si128(a.hi, b.hi)}; }
  static V widen(__m128i m8) {
#ifdef DRELM_HAVE_SSE41
    if constexpr (kHasSse41) return {_mm_cvtepi8_epi16(m8), _mm_cvtepi8_epi16(_mm_srli_si128(m8, 8))};
#endif
    // Pairing each byte with itself turns the 0x00 or 0xFF mask bytes the kernel widens into
    // 0x0000 or 0xFFFF, the same as sign extension; other byte values would not widen alike.
    return {_mm_unpacklo_epi8(m8, m8), _mm_unpackhi_epi8(m8, m8)};
  }
  // Lane k takes cur[k - S], or prev[16 + k - S] where k < S.
  template <int S>
  static V shift_in(V cur, V prev) {
    // A shift of eight lanes is exactly a half swap: the low half comes from prev lanes 8-15 and
    // the high half from cur lanes 0-7.
    if constexpr (S == 8) {
      return {prev.hi, cur.lo};
    } else {
      // Each half moves up S lanes and fills its vacated low lanes from the top of the half below
      // it: prev.hi for lanes 0-7 and cur.lo for lanes 8-15. With S 1, lane 0 gets prev lane 15
      // and lane 8 gets cur lane 7.
      return {_mm_or_si128(_mm_slli_si128(cur.lo, 2 * S), _mm_srli_si128(prev.hi, 16 - 2 * S)),
              _mm_or_si128(_mm_slli_si128(cur.hi, 2 * S), _mm_srli_si128(cur.lo, 16 - 2 * S))};
    }
  }
  // Both loads are aligned: p must be 16-byte aligned, and p + 8 lies 16 bytes further on.
  static V load(const std::uint16_t* p) {
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(p)),
            _mm_load_si128(reinterpret_cast<const __m128i*>(p + 8))};
  }
  static void store(std::uint16_t* p, V v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v.lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 8), v.hi);
  }
  static std::uint16_t hmax(V v) {
    alignas(16) std::uint16_t lanes[16];
    store(lanes, v);
    std::uint16_t best = 0;
    for (std::uint16_t lane : lanes) best = lane > best ? lane : best;
    return best;
  }
};

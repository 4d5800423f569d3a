// Contiguous and chunked tests of a vector prefilter backend; included by
// each backend's translation unit with its own `has_block` and `load8x2`.
#ifndef DRELM_PREFILTER_BODY
#error "include vector_body.h only from a backend translation unit"
#endif

static PrefilterResult haystack_test(const Prefilter& pf, const std::uint8_t* h, std::size_t len,
                                     std::uint16_t max_typos) {
  const std::size_t n = pf.pairs.size();
  if (len == 0) return {true, 0};
  if (len < 8) return ordered_test(pf, h, len, max_typos);
  if (max_typos >= 3) return {true, 0};
  // Duplicate bytes in the built block are harmless, because the presence test only asks whether a
  // needle byte occurs at all; no load reaches past h[len - 1].
  if (len <= 16) {
    // 8 bytes: doubled into one block; 9..15: first and last 8 bytes; 16: one load.
    const __m128i block = len == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(h))
                                    : _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(h)),
                                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(h + len - 8)));
    return presence_test(n, [&](std::size_t x) { return has_block(pf, block, x); }, max_typos);
  }
  const std::size_t count = (len + 15) / 16;
  // As in the scalar walk, the last block ends at the haystack's last byte and may overlap the
  // previous one.
  auto block = [&](std::size_t w) { return w + 1 == count ? h + len - 16 : h + 16 * w; };
  auto has = [&](const std::uint8_t* b, std::size_t, std::size_t x) {
    return has_block(pf, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), x);
  };
  // Passing true makes a one-byte needle under allowance 0 report skip 0 instead of its first
  // block.
  return walk_test(n, count, block, has, max_typos, true);
}

static PrefilterResult chunks_test(const Prefilter& pf, const std::uint8_t* const* chunks, std::size_t count,
                                   std::uint16_t len, std::uint16_t max_typos) {
  // Chunks have no short-haystack cases. Every chunk is loaded whole as 16 bytes, padding
  // included, and the walk runs whenever the allowance is under 3.
  if (count == 0 || len == 0 || max_typos >= 3) return {true, 0};
  auto block = [&](std::size_t w) { return chunks[w]; };
  auto has = [&](const std::uint8_t* b, std::size_t, std::size_t x) {
    return has_block(pf, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), x);
  };
  return walk_test(pf.pairs.size(), count, block, has, max_typos, true);
}

// SSE2 prefilter backend: two 16-byte compares per block, one against the
// needle byte and one against its other case.
#include <emmintrin.h>

#include "drelm/src/prefilter/walk.h"

namespace drelm::prefilter_detail {
namespace sse2 {
#define DRELM_PREFILTER_BODY

static inline bool has_block(const Prefilter& pf, __m128i block, std::size_t x) {
  const std::uint8_t* v = pf.vectors[x].data();
  const __m128i same = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
  const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 16));
  const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(block, same), _mm_cmpeq_epi8(block, other));
  return _mm_movemask_epi8(hit) != 0;
}

#include "drelm/src/prefilter/x86_64/vector_body.h"
#undef DRELM_PREFILTER_BODY
}  // namespace sse2

PrefilterResult sse2_haystack(const Prefilter& pf, const std::uint8_t* h, std::size_t len, std::uint16_t max_typos) {
  return sse2::haystack_test(pf, h, len, max_typos);
}
PrefilterResult sse2_chunks(const Prefilter& pf, const std::uint8_t* const* chunks, std::size_t count,
                            std::uint16_t len, std::uint16_t max_typos) {
  return sse2::chunks_test(pf, chunks, count, len, max_typos);
}

}  // namespace drelm::prefilter_detail

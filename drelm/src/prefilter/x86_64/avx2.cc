// AVX2 prefilter backend: the block is loaded into both halves and compared
// once against a vector holding the needle byte and its other case.
#include <immintrin.h>

#include "drelm/src/prefilter/walk.h"

namespace drelm::prefilter_detail {
namespace avx2 {
#define DRELM_PREFILTER_BODY

static inline bool has_block(const Prefilter& pf, __m128i block, std::size_t x) {
  const __m256i pair = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pf.vectors[x].data()));
  const __m256i both = _mm256_broadcastsi128_si256(block);
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(both, pair)) != 0;
}

#include "drelm/src/prefilter/x86_64/vector_body.h"
#undef DRELM_PREFILTER_BODY
}  // namespace avx2

PrefilterResult avx2_haystack(const Prefilter& pf, const std::uint8_t* h, std::size_t len, std::uint16_t max_typos) {
  return avx2::haystack_test(pf, h, len, max_typos);
}
PrefilterResult avx2_chunks(const Prefilter& pf, const std::uint8_t* const* chunks, std::size_t count,
                            std::uint16_t len, std::uint16_t max_typos) {
  return avx2::chunks_test(pf, chunks, count, len, max_typos);
}

}  // namespace drelm::prefilter_detail

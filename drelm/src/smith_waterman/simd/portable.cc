// Portable backend of the matrix scorer: only the SSE2 baseline that every
// x86-64 processor has, with the unsigned maximum built from a subtraction.
#include <emmintrin.h>

#include "drelm/src/smith_waterman/simd.h"

namespace drelm::simd_detail {
namespace portable {
#define DRELM_SW_KERNEL_BODY
#include "drelm/src/smith_waterman/simd/sse_ops.h"
#include "drelm/src/smith_waterman/simd/kernel.h"
#undef DRELM_SW_KERNEL_BODY
}  // namespace portable

std::uint16_t fill_portable(SimdSmithWaterman& sw, const FillInput& in) {
  return portable::fill_matrix<portable::SseOps<false>>(sw, in);
}

}  // namespace drelm::simd_detail

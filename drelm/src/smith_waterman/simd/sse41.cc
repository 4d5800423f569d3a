// SSE4.1 backend of the matrix scorer: two 128-bit registers per cell.
// Compiled with -msse4.1 and reached only after a processor check.
#include <smmintrin.h>

#include "drelm/src/smith_waterman/simd.h"

namespace drelm::simd_detail {
namespace sse41 {
#define DRELM_SW_KERNEL_BODY
#define DRELM_HAVE_SSE41
#include "drelm/src/smith_waterman/simd/sse_ops.h"
#include "drelm/src/smith_waterman/simd/kernel.h"
#undef DRELM_HAVE_SSE41
#undef DRELM_SW_KERNEL_BODY
}  // namespace sse41

std::uint16_t fill_sse41(SimdSmithWaterman& sw, const FillInput& in) {
  return sse41::fill_matrix<sse41::SseOps<true>>(sw, in);
}

}  // namespace drelm::simd_detail

// Traceback over the scorer's matrices: the typo count of the best
// alignment and, on request, the haystack positions of its matched bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "drelm/src/smith_waterman/simd.h"

namespace drelm::simd_detail {

// First final-row cell position (16 * column + lane) holding `best`.
// Requires columns_used >= 2.
std::size_t best_cell(const SimdSmithWaterman& sw, std::uint16_t best);

// Walks back from the cell at `start`. Returns false when the typo check
// rejects the alignment; positions (if given) get P - 16 + 16 * skip.
bool walk_alignment(const SimdSmithWaterman& sw, std::size_t start, std::uint16_t best, bool check_typos,
                    std::uint16_t max_typos, std::size_t skip, std::vector<std::size_t>* positions,
                    std::uint16_t* typo_count = nullptr);

}  // namespace drelm::simd_detail

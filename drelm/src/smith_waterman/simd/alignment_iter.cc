// Traceback: walks from the best final-row cell to a zero score or column 0,
// preferring diagonal, then left, then up moves on ties.
#include "drelm/src/smith_waterman/simd/alignment_iter.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drelm::simd_detail {

// Scans the final row from column 1, lane 0 upward, so both branches return the lowest matching
// position. Column 0 is never searched. Each column is read as two 128-bit loads of eight lanes.
std::size_t best_cell(const SimdSmithWaterman& sw, std::uint16_t best) {
  const std::uint16_t* last = sw.scores.row(sw.scores.needle_len);
#if defined(__SSE2__)
  // A column at a time: cells are 32-byte aligned runs of 16 lanes.
  const __m128i want = _mm_set1_epi16(static_cast<short>(best));
  for (std::size_t c = 1; c < sw.columns_used; ++c) {
    const auto* cell = reinterpret_cast<const __m128i*>(last + 16 * c);
    const unsigned low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(cell), want)));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(cell + 1), want)));
    const unsigned both = low | (high << 16);
    // Each equal 16-bit lane sets two mask bits: bits 0-15 cover lanes 0-7 and bits 16-31 cover
    // lanes 8-15. Halving the lowest set bit gives the lane. Example: if only lane 9 is equal,
    // bits 18 and 19 are set, countr_zero is 18, and the result is 16 * c + 9.
    if (both != 0) return 16 * c + static_cast<std::size_t>(std::countr_zero(both)) / 2;
  }
#else
  for (std::size_t p = 16; p < 16 * sw.columns_used; ++p)
    if (last[p] == best) return p;
#endif
  return 16;  // unreachable after a fill: best is one of these cells
}

bool walk_alignment(const SimdSmithWaterman& sw, std::size_t start, std::uint16_t best, bool check_typos,
                    std::uint16_t max_typos, std::size_t skip, std::vector<std::size_t>* positions,
                    std::uint16_t* typo_count) {
  std::size_t row = sw.scores.needle_len;
  std::size_t p = start;
  std::uint16_t current = best;
  std::uint16_t typos = 0;
  bool have_last = false;
  std::size_t last_recorded = 0;
  auto record = [&](std::size_t cell) {
    if (!positions) return;
    // Position 16 (column 1, lane 0) maps to haystack byte 16 * skip, so recorded positions are in
    // the coordinates of the unskipped haystack.
    const std::size_t pos = cell - 16 + 16 * skip;
    if (have_last && pos == last_recorded) return;
    positions->push_back(pos);
    have_last = true;
    last_recorded = pos;
  };
  auto done = [&](bool ok) {
    if (typo_count) *typo_count = typos;
    return ok;
  };
  // An empty needle needs no walk and counts no typos.
  if (row == 0) return done(true);
  for (;;) {
    if (check_typos && typos > max_typos) return done(false);
    // The walk ends at column 0 or at a zero score, and every needle row not yet consumed counts
    // as a typo. The sum is taken in size_t so it cannot wrap before the check: typos 1, row 2 and
    // max_typos 2 give 3, which rejects.
    if (p < 16 || current == 0) {
      if (check_typos && std::size_t{typos} + row > max_typos) return done(false);
      typos = static_cast<std::uint16_t>(typos + row);
      return done(true);
    }
    // A cell flagged in the match matrix always steps diagonally and records its haystack
    // position.
    if (sw.matches.at(row, p) != 0) {
      record(p);
      current = sw.scores.at(row - 1, p - 1);
      --p;
      --row;
    } else {
      const std::uint16_t diag = sw.scores.at(row - 1, p - 1);
      const std::uint16_t left = sw.scores.at(row, p - 1);
      const std::uint16_t up = sw.scores.at(row - 1, p);
      // Ties go to the diagonal, then to the left. A diagonal step that did not raise the score
      // counts as a typo, and one that did is recorded as a matched byte.
      if (diag >= left && diag >= up) {
        if (diag >= current)
          ++typos;
        else
          record(p);
        current = diag;
        --p;
        --row;
      } else if (left >= up) {
        current = left;
        --p;
      } else {
        ++typos;
        current = up;
        --row;
      }
    }
    if (row == 0) return done(true);
  }
}

}  // namespace drelm::simd_detail

// Smith-Waterman scorer over 16-lane cells of 16-bit scores, with AVX2,
// SSE4.1 and portable backends that give identical numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drelm/src/scoring.h"

namespace drelm {

enum class SimdBackend : std::uint8_t { Avx2 = 0, Sse41 = 1, Portable = 2 };

// Longest haystack scored on the matrices; longer ones go to the greedy aligner.
inline constexpr std::size_t kMaxMatrixBytes = 512;
inline constexpr std::size_t kMatrixWidth = 33;

struct alignas(32) Lanes16 {
  std::uint16_t lane[16];
};

struct LaneMatrix {
  std::vector<Lanes16> cells;  // (needle_len + 1) rows of `width` cells
  std::size_t needle_len = 0;
  std::size_t width = kMatrixWidth;

  std::uint16_t* row(std::size_t i) { return cells[i * width].lane; }
  const std::uint16_t* row(std::size_t i) const { return cells[i * width].lane; }
  // Cell position p counts lanes over a whole row, column 0 included.
  std::uint16_t at(std::size_t i, std::size_t p) const { return row(i)[p]; }
};

struct SimdSmithWaterman {
  SimdBackend backend = SimdBackend::Portable;
  std::string needle;
  std::vector<std::uint8_t> needle_splats;  // 32 bytes per needle byte: byte x16, case swap x16
  LaneMatrix scores;
  LaneMatrix matches;
  std::size_t columns_used = 0;
  Scoring scoring;
  // The chunks behind the matrices' columns 1..filled_count. A column
  // depends only on the chunks up to its own, so a haystack that shares
  // leading chunks with the last one resumes the fill after them. Chunks
  // that cannot change (a store's) are known by address, others by bytes;
  // `filled_by_address` says which of the two is kept.
  std::uint8_t filled[32][16] = {};
  const std::uint8_t* filled_at[32] = {};
  std::size_t filled_count = 0;
  bool filled_by_address = false;
};

// Best backend this processor supports.
SimdBackend detect_simd_backend();
bool simd_backend_supported(SimdBackend backend);

// Builds the scorer; `force` picks a backend instead of detecting one (tests
// and benchmarks). A forced backend the processor lacks falls back to Portable.
SimdSmithWaterman new_simd_smith_waterman(std::string_view needle, const Scoring& scoring,
                                          std::optional<SimdBackend> force = std::nullopt);

struct SwResult {
  std::uint16_t score = 0;
  std::uint16_t end = 0;
  friend bool operator==(const SwResult&, const SwResult&) = default;
};

// Scores a contiguous haystack. The end may lie at or past the haystack's
// length (an alignment can run into the zero lanes); callers clamp it.
std::optional<SwResult> sw_score(SimdSmithWaterman& sw, const std::uint8_t* haystack, std::size_t len,
                                 bool check_typos, std::uint16_t max_typos);

// Scores a path given as at most 32 chunk references of 16 readable bytes.
// None for an empty haystack or a zero score.
std::optional<SwResult> sw_score_chunks(SimdSmithWaterman& sw, const std::uint8_t* const* chunks,
                                        std::size_t chunk_count, std::uint16_t len, bool check_typos,
                                        std::uint16_t max_typos);

// The same for chunks that stay unchanged at their addresses from one call
// to the next (a chunk store's, while it is read), so a repeated chunk is
// known by its address. Forget them with `forget_filled_chunks` before
// chunks from elsewhere are scored this way.
std::optional<SwResult> sw_score_stored_chunks(SimdSmithWaterman& sw, const std::uint8_t* const* chunks,
                                               std::size_t chunk_count, std::uint16_t len, bool check_typos,
                                               std::uint16_t max_typos);
void forget_filled_chunks(SimdSmithWaterman& sw);

// Score plus the haystack positions of the matched needle bytes, counted
// from the uncut haystack (`skip` leading 16-byte blocks were cut off).
// Requires a non-empty haystack.
std::optional<std::pair<std::uint16_t, std::vector<std::size_t>>> sw_score_with_indices(
    SimdSmithWaterman& sw, const std::uint8_t* haystack, std::size_t len, std::size_t skip,
    bool check_typos, std::uint16_t max_typos);

namespace simd_detail {

// What a backend's matrix fill needs: the chunks as 16 readable zero-padded
// bytes each, at most 32 of them.
struct FillInput {
  const std::uint8_t* const* chunks;
  std::size_t chunk_count;
  std::size_t first = 0;              // columns 1..first already hold these chunks
  const std::uint8_t* last = nullptr;  // when set, read in place of the last chunk

  const std::uint8_t* chunk(std::size_t j) const { return last && j + 1 == chunk_count ? last : chunks[j]; }
};

// Each fills rows 1..needle_len of columns first+1..chunk_count and returns
// the best final-row score of columns 1..chunk_count.
std::uint16_t fill_avx2(SimdSmithWaterman& sw, const FillInput& in);
std::uint16_t fill_sse41(SimdSmithWaterman& sw, const FillInput& in);
std::uint16_t fill_portable(SimdSmithWaterman& sw, const FillInput& in);

}  // namespace simd_detail
}  // namespace drelm

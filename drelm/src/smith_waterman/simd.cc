// Scorer construction, backend choice and the length routing shared by the
// backends: short haystacks go on the matrices, long ones to the greedy aligner.
#include "drelm/src/smith_waterman/simd.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "drelm/src/smith_waterman/greedy.h"
#include "drelm/src/smith_waterman/simd/alignment_iter.h"

namespace drelm {
namespace {

std::uint8_t case_swap(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return c & 95;
  if (c >= 'A' && c <= 'Z') return c | 32;
  return c;
}

// How many leading chunks the matrices already hold. Chunks known by
// address are compared by address; the last one, when it is a copy, never.
std::size_t filled_prefix(SimdSmithWaterman& sw, const simd_detail::FillInput& in, bool by_address) {
  std::size_t same = 0;
  if (by_address != sw.filled_by_address) {
    sw.filled_count = 0;
    sw.filled_by_address = by_address;
  }
  const std::size_t known = std::min(in.chunk_count, sw.filled_count);
  if (by_address) {
    const std::size_t stable = in.last ? in.chunk_count - 1 : in.chunk_count;
    while (same < known && same < stable && sw.filled_at[same] == in.chunks[same]) ++same;
    for (std::size_t j = same; j < in.chunk_count; ++j) sw.filled_at[j] = j < stable ? in.chunks[j] : nullptr;
  } else {
    while (same < known && std::memcmp(sw.filled[same], in.chunk(same), 16) == 0) ++same;
    for (std::size_t j = same; j < in.chunk_count; ++j) std::memcpy(sw.filled[j], in.chunk(j), 16);
  }
  sw.filled_count = in.chunk_count;
  return same;
}

std::uint16_t fill(SimdSmithWaterman& sw, const simd_detail::FillInput& given, bool by_address) {
  simd_detail::FillInput in = given;
  // Paths of one folder share their leading chunks: their columns are
  // still in the matrices from the last fill.
  in.first = filled_prefix(sw, in, by_address);
  sw.columns_used = in.chunk_count + 1;
  switch (sw.backend) {
    case SimdBackend::Avx2:
      return simd_detail::fill_avx2(sw, in);
    case SimdBackend::Sse41:
      return simd_detail::fill_sse41(sw, in);
    case SimdBackend::Portable:
      break;
  }
  return simd_detail::fill_portable(sw, in);
}

// Chunk references for a contiguous haystack of at most 512 bytes. The
// partial last chunk is copied into `tail`, so nothing past the haystack is read.
std::size_t contiguous_chunks(const std::uint8_t* h, std::size_t len, const std::uint8_t** refs,
                              std::uint8_t (&tail)[16]) {
  const std::size_t full = len / 16;
  for (std::size_t j = 0; j < full; ++j) refs[j] = h + 16 * j;
  const std::size_t rest = len % 16;
  if (rest == 0) return full;
  std::memset(tail, 0, sizeof tail);
  std::memcpy(tail, h + 16 * full, rest);
  refs[full] = tail;
  return full + 1;
}

// Finishes a matrix pass: best cell, typo check, end position.
std::optional<SwResult> finish(SimdSmithWaterman& sw, std::uint16_t best, bool check_typos,
                               std::uint16_t max_typos) {
  const std::size_t cell = simd_detail::best_cell(sw, best);
  // Each typo the walk counts uses up a needle byte, so an allowance of the
  // needle's length can never be exceeded: short needles skip the walk.
  if (check_typos && max_typos < sw.needle.size() &&
      !simd_detail::walk_alignment(sw, cell, best, true, max_typos, 0, nullptr)) {
    return std::nullopt;
  }
  return SwResult{best, static_cast<std::uint16_t>(cell - 16)};
}

}  // namespace

bool simd_backend_supported(SimdBackend backend) {
  switch (backend) {
    case SimdBackend::Avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("sse4.1");
    case SimdBackend::Sse41:
      return __builtin_cpu_supports("sse4.1");
    case SimdBackend::Portable:
      return true;
  }
  return false;
}

SimdBackend detect_simd_backend() {
  if (simd_backend_supported(SimdBackend::Avx2)) return SimdBackend::Avx2;
  if (simd_backend_supported(SimdBackend::Sse41)) return SimdBackend::Sse41;
  return SimdBackend::Portable;
}

SimdSmithWaterman new_simd_smith_waterman(std::string_view needle, const Scoring& scoring,
                                          std::optional<SimdBackend> force) {
  SimdSmithWaterman sw;
  sw.backend = force ? *force : detect_simd_backend();
  if (!simd_backend_supported(sw.backend)) sw.backend = SimdBackend::Portable;
  sw.needle.assign(needle);
  sw.needle_splats.resize(32 * needle.size());
  for (std::size_t i = 0; i < needle.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(needle[i]);
    std::memset(sw.needle_splats.data() + 32 * i, b, 16);
    std::memset(sw.needle_splats.data() + 32 * i + 16, case_swap(b), 16);
  }
  for (LaneMatrix* m : {&sw.scores, &sw.matches}) {
    m->needle_len = needle.size();
    m->width = kMatrixWidth;
    m->cells.assign((needle.size() + 1) * kMatrixWidth, Lanes16{});
  }
  sw.columns_used = 0;
  sw.filled_count = 0;
  sw.scoring = scoring;
  return sw;
}

std::optional<SwResult> sw_score(SimdSmithWaterman& sw, const std::uint8_t* haystack, std::size_t len,
                                 bool check_typos, std::uint16_t max_typos) {
  if (len > kMaxMatrixBytes) {
    auto g = greedy_match(sw.needle, {reinterpret_cast<const char*>(haystack), len}, sw.scoring);
    if (!g) return std::nullopt;
    const std::size_t last = g->positions.empty() ? 0 : g->positions.back();
    return SwResult{g->score, static_cast<std::uint16_t>(last)};
  }
  if (len == 0) {
    // No cell to walk from; every needle byte is unmatched.
    if (check_typos && sw.needle.size() > max_typos) return std::nullopt;
    return SwResult{0, 0};
  }
  const std::uint8_t* refs[32];
  std::uint8_t tail[16];
  const std::size_t n = contiguous_chunks(haystack, len, refs, tail);
  const std::uint16_t best = fill(sw, {refs, n}, false);
  return finish(sw, best, check_typos, max_typos);
}

namespace {

std::optional<SwResult> score_chunks(SimdSmithWaterman& sw, const std::uint8_t* const* chunks, std::size_t chunk_count,
                                     std::uint16_t len, bool check_typos, std::uint16_t max_typos, bool by_address) {
  if (len == 0 || chunk_count == 0) return std::nullopt;
  std::size_t n = (std::size_t{len} + 15) / 16;
  if (n > chunk_count) n = chunk_count;
  if (n > 32) n = 32;
  simd_detail::FillInput in{chunks, n};
  // Lanes past the end must read 0: copy the live bytes of a partial last
  // chunk rather than trust its padding.
  alignas(16) std::uint8_t tail[16];
  const std::size_t rest = std::size_t{len} - 16 * (n - 1);
  if (rest < 16) {
#if defined(__SSE2__)
    // The chunk has 16 readable bytes: one masked load, no byte loop.
    static constexpr std::uint8_t kLive[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i live = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLive + 16 - rest));
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunks[n - 1]));
    _mm_store_si128(reinterpret_cast<__m128i*>(tail), _mm_and_si128(bytes, live));
#else
    std::memset(tail, 0, sizeof tail);
    std::memcpy(tail, chunks[n - 1], rest);
#endif
    in.last = tail;
  }
  const std::uint16_t best = fill(sw, in, by_address);
  if (best == 0) return std::nullopt;
  return finish(sw, best, check_typos, max_typos);
}

}  // namespace

std::optional<SwResult> sw_score_chunks(SimdSmithWaterman& sw, const std::uint8_t* const* chunks,
                                        std::size_t chunk_count, std::uint16_t len, bool check_typos,
                                        std::uint16_t max_typos) {
  return score_chunks(sw, chunks, chunk_count, len, check_typos, max_typos, false);
}

std::optional<SwResult> sw_score_stored_chunks(SimdSmithWaterman& sw, const std::uint8_t* const* chunks,
                                               std::size_t chunk_count, std::uint16_t len, bool check_typos,
                                               std::uint16_t max_typos) {
  return score_chunks(sw, chunks, chunk_count, len, check_typos, max_typos, true);
}

void forget_filled_chunks(SimdSmithWaterman& sw) { sw.filled_count = 0; }

std::optional<std::pair<std::uint16_t, std::vector<std::size_t>>> sw_score_with_indices(
    SimdSmithWaterman& sw, const std::uint8_t* haystack, std::size_t len, std::size_t skip,
    bool check_typos, std::uint16_t max_typos) {
  if (len > kMaxMatrixBytes) {
    auto g = greedy_match(sw.needle, {reinterpret_cast<const char*>(haystack), len}, sw.scoring);
    if (!g) return std::nullopt;
    for (std::size_t& p : g->positions) p += 16 * skip;
    return std::pair{g->score, std::move(g->positions)};
  }
  if (len == 0) {
    // The walk has no cell to start from; treated as an alignment with
    // every needle byte unmatched.
    if (check_typos && sw.needle.size() > max_typos) return std::nullopt;
    return std::pair{std::uint16_t{0}, std::vector<std::size_t>{}};
  }
  const std::uint8_t* refs[32];
  std::uint8_t tail[16];
  const std::size_t n = contiguous_chunks(haystack, len, refs, tail);
  const std::uint16_t best = fill(sw, {refs, n}, false);
  std::vector<std::size_t> positions;
  positions.reserve(sw.needle.size());
  const std::size_t cell = simd_detail::best_cell(sw, best);
  if (!simd_detail::walk_alignment(sw, cell, best, check_typos, max_typos, skip, &positions)) return std::nullopt;
  return std::pair{best, std::move(positions)};
}

}  // namespace drelm

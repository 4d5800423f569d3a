// Scalar prefilter backend, the table builder and the backend dispatch. The
// byte loops here also serve the vector backends for haystacks under 8 bytes.
#include <cstring>

#include "drelm/src/prefilter/prefilter.h"
#include "drelm/src/prefilter/walk.h"

namespace drelm {
namespace prefilter_detail {
namespace {

// Non-letters store the same byte twice, so the second compare repeats the first.
bool pair_has(const Prefilter& pf, std::size_t x, std::uint8_t c) { return c == pf.pairs[x][0] || c == pf.pairs[x][1]; }

bool bytes_have(const Prefilter& pf, const std::uint8_t* b, std::size_t len, std::size_t x) {
  for (std::size_t i = 0; i < len; ++i)
    if (pair_has(pf, x, b[i])) return true;
  return false;
}

}  // namespace

// Greedy in-order scan where each needle byte is sought from just past the last one found. For
// example, needle "abc", haystack "ba", allowance 1: 'a' is found at 1, 'b' is missed from 2 (one
// typo, restart at 0), then 'c' is missed too, so two typos exceed 1 and the haystack is rejected.
// Skip is always 0 here.
PrefilterResult ordered_test(const Prefilter& pf, const std::uint8_t* h, std::size_t len, std::uint16_t max_typos) {
  std::size_t pos = 0;
  std::uint16_t typos = 0;
  for (std::size_t x = 0; x < pf.pairs.size(); ++x) {
    std::size_t p = pos;
    while (p < len && !pair_has(pf, x, h[p])) ++p;
    if (p < len) {
      pos = p + 1;
    } else {
      if (++typos > max_typos) return {false, 0};
      pos = 0;
    }
  }
  return {true, 0};
}

// Routing is by length: an empty haystack passes, under 8 bytes takes the ordered scan, an
// allowance of 3 or more passes untested, 8..16 bytes only asks whether each needle byte occurs
// anywhere, and longer haystacks walk 16-byte blocks in order.
PrefilterResult scalar_haystack(const Prefilter& pf, const std::uint8_t* h, std::size_t len, std::uint16_t max_typos) {
  const std::size_t n = pf.pairs.size();
  if (len == 0) return {true, 0};
  if (len < 8) return ordered_test(pf, h, len, max_typos);
  if (max_typos >= 3) return {true, 0};
  if (len <= 16) return presence_test(n, [&](std::size_t x) { return bytes_have(pf, h, len, x); }, max_typos);
  // The last block is aligned to the haystack's end rather than running past it. For 40 bytes,
  // count is 3 and block 2 starts at 24, overlapping block 1, so no byte after the haystack is
  // read.
  const std::size_t count = (len + 15) / 16;
  auto block = [&](std::size_t w) { return w + 1 == count ? h + len - 16 : h + 16 * w; };
  auto has = [&](const std::uint8_t* b, std::size_t, std::size_t x) { return bytes_have(pf, b, 16, x); };
  return walk_test(n, count, block, has, max_typos, false);
}

PrefilterResult scalar_chunks(const Prefilter& pf, const std::uint8_t* const* chunks, std::size_t count,
                              std::uint16_t len, std::uint16_t max_typos) {
  if (count == 0 || len == 0 || max_typos >= 3) return {true, 0};
  auto block = [&](std::size_t w) { return chunks[w]; };
  auto has = [&](const std::uint8_t* b, std::size_t w, std::size_t x) {
    // Only the path's own bytes of a chunk are scanned. For len 40, chunk 2 has 8 live bytes and a
    // chunk starting at or past len has none, so padding never counts as a hit.
    const std::size_t left = std::size_t{len} > 16 * w ? std::size_t{len} - 16 * w : 0;
    return bytes_have(pf, b, left < 16 ? left : 16, x);
  };
  return walk_test(pf.pairs.size(), count, block, has, max_typos, false);
}

}  // namespace prefilter_detail

namespace {
// Flips bit 0x20 on ASCII letters only ('a' 0x61 to 'A' 0x41); every other byte is its own other
// case.
std::uint8_t other_case(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return c & 0xDF;
  if (c >= 'A' && c <= 'Z') return c | 0x20;
  return c;
}
}  // namespace

bool prefilter_backend_supported(PrefilterBackend backend) {
  switch (backend) {
    case PrefilterBackend::Avx2:
      return __builtin_cpu_supports("avx2");
    case PrefilterBackend::Sse2:
      return __builtin_cpu_supports("sse2");
    case PrefilterBackend::Scalar:
      return true;
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

PrefilterBackend detect_prefilter_backend() {
  if (prefilter_backend_supported(PrefilterBackend::Avx2)) return PrefilterBackend::Avx2;
  if (prefilter_backend_supported(PrefilterBackend::Sse2)) return PrefilterBackend::Sse2;
  return PrefilterBackend::Scalar;
}

// The pair table is built for every backend because the ordered scan for short haystacks reads it.
// The 32-byte vectors are built only for vector backends, laid out for SSE2's two 16-byte loads
// and AVX2's single 32-byte load.
Prefilter new_prefilter(std::string_view needle, std::optional<PrefilterBackend> force) {
  Prefilter pf;
  pf.backend = force ? *force : detect_prefilter_backend();
  if (!prefilter_backend_supported(pf.backend)) pf.backend = PrefilterBackend::Scalar;
  pf.pairs.reserve(needle.size());
  for (char ch : needle) {
    const auto c = static_cast<std::uint8_t>(ch);
    pf.pairs.push_back({c, other_case(c)});
  }
  if (pf.backend != PrefilterBackend::Scalar) {
    pf.vectors.resize(needle.size());
    for (std::size_t i = 0; i < needle.size(); ++i) {
      std::memset(pf.vectors[i].data(), pf.pairs[i][0], 16);
      std::memset(pf.vectors[i].data() + 16, pf.pairs[i][1], 16);
    }
  }
  return pf;
}

PrefilterResult prefilter_haystack(const Prefilter& pf, const std::uint8_t* haystack, std::size_t len,
                                   std::uint16_t max_typos) {
  // Scalar leaves the switch and shares the fallback call below with any value outside the
  // enumeration.
  switch (pf.backend) {
    case PrefilterBackend::Avx2:
      return prefilter_detail::avx2_haystack(pf, haystack, len, max_typos);
    case PrefilterBackend::Sse2:
      return prefilter_detail::sse2_haystack(pf, haystack, len, max_typos);
    case PrefilterBackend::Scalar:
      break;
  }
  return prefilter_detail::scalar_haystack(pf, haystack, len, max_typos);
}

PrefilterResult prefilter_chunks_dispatch(const Prefilter& pf, const std::uint8_t* const* chunks,
                                          std::size_t chunk_count, std::uint16_t len, std::uint16_t max_typos) {
  switch (pf.backend) {
    case PrefilterBackend::Avx2:
      return prefilter_detail::avx2_chunks(pf, chunks, chunk_count, len, max_typos);
    case PrefilterBackend::Sse2:
      return prefilter_detail::sse2_chunks(pf, chunks, chunk_count, len, max_typos);
    case PrefilterBackend::Scalar:
      break;
  }
  return prefilter_detail::scalar_chunks(pf, chunks, chunk_count, len, max_typos);
}

}  // namespace drelm

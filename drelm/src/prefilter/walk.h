// The window walks every prefilter backend runs; a backend supplies only the
// test "does this 16-byte block hold a byte of needle pair x".
#pragma once

#include <cstddef>
#include <cstdint>

#include "drelm/src/prefilter/prefilter.h"

namespace drelm::prefilter_detail {

// Ordered search for haystacks under 8 bytes; a byte not found counts as a
// typo and the next search restarts at position 0.
PrefilterResult ordered_test(const Prefilter& pf, const std::uint8_t* h, std::size_t len, std::uint16_t max_typos);

// Walk from needle byte x0 over `count` blocks; returns how far x got.
// `first_b0` gets the first block where needle byte 0 advanced.
template <class Block, class Has>
std::size_t walk_blocks(std::size_t n, std::size_t x0, std::size_t count, Block block, Has has,
                        std::size_t* first_b0) {
  std::size_t x = x0;
  for (std::size_t w = 0; w < count && x < n; ++w) {
    const std::uint8_t* b = block(w);
    while (x < n && has(b, w, x)) {
      if (x == 0 && first_b0 && *first_b0 == SIZE_MAX) *first_b0 = w;
      ++x;
    }
  }
  return x;
}

// The walk for allowance 0 (skip reported) or 1..2 (failing bytes dropped).
template <class Block, class Has>
PrefilterResult walk_test(std::size_t n, std::size_t count, Block block, Has has, std::uint16_t max_typos,
                          bool one_byte_skip_zero) {
  if (max_typos == 0) {
    std::size_t first = SIZE_MAX;
    if (walk_blocks(n, 0, count, block, has, &first) < n) return {false, 0};
    if (n == 1 && one_byte_skip_zero) return {true, 0};
    return {true, first == SIZE_MAX ? 0 : first};
  }
  // Each miss drops a byte, and the last one passes: an allowance of the
  // whole needle cannot run out.
  if (max_typos >= n) return {true, 0};
  std::size_t x = 0;
  std::uint16_t typos = 0;
  for (;;) {
    x = walk_blocks(n, x, count, block, has, nullptr);
    if (x >= n) return {true, 0};
    if (++typos > max_typos) return {false, 0};
    if (x + 1 == n) return {true, 0};
    ++x;
  }
}

// Presence test for 8..16 bytes: needle bytes found nowhere are counted.
template <class Has>
PrefilterResult presence_test(std::size_t n, Has has, std::uint16_t max_typos) {
  std::size_t missing = 0;
  for (std::size_t x = 0; x < n; ++x)
    if (!has(x) && ++missing > max_typos) return {false, 0};
  return {true, 0};
}

PrefilterResult scalar_haystack(const Prefilter& pf, const std::uint8_t* h, std::size_t len, std::uint16_t max_typos);
PrefilterResult scalar_chunks(const Prefilter& pf, const std::uint8_t* const* chunks, std::size_t count,
                              std::uint16_t len, std::uint16_t max_typos);
PrefilterResult sse2_haystack(const Prefilter& pf, const std::uint8_t* h, std::size_t len, std::uint16_t max_typos);
PrefilterResult sse2_chunks(const Prefilter& pf, const std::uint8_t* const* chunks, std::size_t count,
                            std::uint16_t len, std::uint16_t max_typos);
PrefilterResult avx2_haystack(const Prefilter& pf, const std::uint8_t* h, std::size_t len, std::uint16_t max_typos);
PrefilterResult avx2_chunks(const Prefilter& pf, const std::uint8_t* const* chunks, std::size_t count,
                            std::uint16_t len, std::uint16_t max_typos);

}  // namespace drelm::prefilter_detail

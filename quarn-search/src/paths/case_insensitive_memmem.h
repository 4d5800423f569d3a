// Substring search that folds ASCII capitals in the haystack only. The
// needle must hold no ASCII capitals; one that does is never found.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn {

// How common each byte value is in ordinary text; higher is more common.
extern const std::array<std::uint8_t, 256> byte_rank;

// True when the processor has AVX2; checked once per process.
bool cpu_has_avx2();

// The two rarest needle positions by byte_rank, p <= q; `rarest` is the
// rarer of the two. The needle has at least two bytes.
struct RarePair {
  std::size_t p = 0;
  std::size_t q = 0;
  std::size_t rarest = 0;
};
RarePair rare_pair(std::string_view needle);

// Uses the AVX2 rare-pair search when the processor has it and the haystack
// is long enough, otherwise the first-byte search.
bool case_insensitive_memmem(std::string_view haystack, std::string_view needle);

// The two forms, callable directly so that they can be compared. The AVX2
// form needs cpu_has_avx2(); it takes the first-byte path for haystacks
// shorter than q + 32. The first-byte form confirms 32 bytes at a time when
// wide_confirm is set (which also needs AVX2).
bool case_insensitive_memmem_avx2(std::string_view haystack, std::string_view needle);
bool case_insensitive_memmem_first_byte(std::string_view haystack, std::string_view needle, bool wide_confirm);

}  // namespace quarn

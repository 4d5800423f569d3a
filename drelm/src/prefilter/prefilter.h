// Cheap test run before the scorer when a typo allowance is set: rejects
// haystacks that cannot hold the needle's bytes in order, and reports how
// many leading 16-byte blocks cannot hold the start of a match.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelm {

enum class PrefilterBackend : std::uint8_t { Avx2, Sse2, Scalar };

struct Prefilter {
  PrefilterBackend backend = PrefilterBackend::Scalar;
  std::vector<std::array<std::uint8_t, 2>> pairs;     // needle byte, its other ASCII case
  std::vector<std::array<std::uint8_t, 32>> vectors;  // byte x16 then other case x16 (vector backends)
};

struct PrefilterResult {
  bool pass = false;
  std::size_t skip = 0;
  friend bool operator==(const PrefilterResult&, const PrefilterResult&) = default;
};

PrefilterBackend detect_prefilter_backend();
bool prefilter_backend_supported(PrefilterBackend backend);

// `force` picks a backend (tests, benchmarks); one the processor lacks falls
// back to Scalar.
Prefilter new_prefilter(std::string_view needle, std::optional<PrefilterBackend> force = std::nullopt);

// Requires a non-empty needle.
PrefilterResult prefilter_haystack(const Prefilter& pf, const std::uint8_t* haystack, std::size_t len,
                                   std::uint16_t max_typos);

// `chunks` are references to 16 readable bytes each; `len` is the path's length.
PrefilterResult prefilter_chunks_dispatch(const Prefilter& pf, const std::uint8_t* const* chunks,
                                          std::size_t chunk_count, std::uint16_t len, std::uint16_t max_typos);

}  // namespace drelm

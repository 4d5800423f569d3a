// Candidate starts from a fingerprint of the patterns' first bytes: allowed
// nibbles per position and bucket, tested 32 positions at a time by shuffles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace aho_corasick::detail {

class NibbleMask {
 public:
  static constexpr size_t kBuckets = 8;

  // Patterns must be non-empty. Each pattern head goes to the bucket whose
  // chance to stop grows least by it, judged by the byte frequency table.
  static NibbleMask build(std::span<const std::string_view> patterns, bool fold);

  // The estimated share of text positions where the scan stops.
  double stop_rate() const;

  // The first position in [pos, size) where an occurrence may start, or size.
  // Every occurrence at or after pos starts at or after it. Needs AVX2.
  size_t find(const uint8_t* h, size_t pos, size_t size) const;
  // The same, one position at a time: the reference for the vector loop.
  size_t find_plain(const uint8_t* h, size_t pos, size_t size) const;

  // Bytes fingerprinted: the shortest pattern's length, at most 3.
  uint32_t width() const { return width_; }

 private:
  uint8_t buckets_at(const uint8_t* p) const;
  double bucket_rate(uint8_t bit) const;

  uint32_t width_ = 0;
  // Per byte position: bucket bits by low and by high nibble, the 16 entries
  // written twice to fill both lanes of a 32-byte register.
  alignas(32) std::array<std::array<uint8_t, 32>, 3> lo_{};
  alignas(32) std::array<std::array<uint8_t, 32>, 3> hi_{};
};

}  // namespace aho_corasick::detail

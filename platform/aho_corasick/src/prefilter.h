// The skip taken while no match is in progress: a set of at most three bytes
// such that every occurrence of every pattern holds one of them near its start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace aho_corasick::detail {

class Prefilter {
 public:
  // A set for non-empty patterns: either their first bytes, or one rare byte
  // of each among its first 256 bytes. None when no such set is small and
  // rare enough to pay for the skip.
  static std::optional<Prefilter> choose(std::span<const std::string_view> patterns, bool fold);

  // Where the automaton may restart at its root: no occurrence that starts at
  // or after `pos` starts before the returned position. Also gives the
  // position of the byte found, which the search must pass before asking
  // again. None when no occurrence can start at or after `pos`.
  struct Candidate {
    size_t restart;
    size_t found;
  };
  std::optional<Candidate> next(const uint8_t* haystack, size_t pos, size_t size) const;

  std::span<const uint8_t> bytes() const { return {bytes_.data(), count_}; }
  uint32_t max_offset() const { return max_offset_; }

 private:
  std::array<uint8_t, 3> bytes_{};
  uint8_t count_ = 0;
  uint32_t max_offset_ = 0;  // largest offset of a chosen byte in its pattern
};

// A rough frequency of each byte in source code and prose, from 0 (unseen) up.
uint32_t byte_weight(uint8_t b);

}  // namespace aho_corasick::detail

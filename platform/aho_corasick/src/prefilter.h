// The skip taken while no match is in progress: up to three bytes of which each
// occurrence holds one near its start, or a fingerprint of its first bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/aho_corasick/src/nibble_mask.h"

namespace aho_corasick::detail {

class Prefilter {
 public:
  // A byte set is the patterns' first bytes, a byte all of them hold, or a
  // rare byte of each among its first 256. A set of rare bytes is taken as it
  // is; otherwise the fingerprint is preferred where the processor has AVX2,
  // the patterns are at most 64 and the table predicts few stops. None when
  // neither would pay for itself, or a pattern is empty.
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

  bool is_fingerprint() const { return fingerprint_.has_value(); }

 private:
  std::optional<NibbleMask> fingerprint_;
  std::array<uint8_t, 3> bytes_{};
  uint8_t count_ = 0;
  uint32_t max_offset_ = 0;  // largest offset of a chosen byte in its pattern
};

// A rough frequency of each byte in source code and prose, from 0 (unseen) up.
uint32_t byte_weight(uint8_t b);

}  // namespace aho_corasick::detail

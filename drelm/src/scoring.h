// Scoring weights, matcher configuration and result records shared by every
// part of the matcher; callers fill them, the matcher has no defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace drelm {

struct Scoring {
  std::uint16_t match_score = 0;
  std::uint16_t mismatch_penalty = 0;
  std::uint16_t gap_open_penalty = 0;
  std::uint16_t gap_extend_penalty = 0;
  std::uint16_t prefix_bonus = 0;
  std::uint16_t capitalization_bonus = 0;
  std::uint16_t matching_case_bonus = 0;
  std::uint16_t exact_match_bonus = 0;
  std::uint16_t delimiter_bonus = 0;
  friend bool operator==(const Scoring&, const Scoring&) = default;
};

struct MatcherConfig {
  std::optional<std::uint16_t> max_typos;
  Scoring scoring;
  bool sort = false;
};

struct Match {
  std::uint32_t index = 0;
  std::uint16_t score = 0;
  std::uint16_t end = 0;
  bool exact = false;
  friend bool operator==(const Match&, const Match&) = default;
};

struct MatchIndices {
  std::vector<std::size_t> indices;
  std::uint32_t index = 0;
  std::uint16_t score = 0;
  bool exact = false;
  friend bool operator==(const MatchIndices&, const MatchIndices&) = default;
};

}  // namespace drelm

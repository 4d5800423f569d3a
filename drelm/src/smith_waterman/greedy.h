// Left-to-right greedy alignment for haystacks too long for the score
// matrices: linear in the haystack, no backtracking and no typos.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "drelm/src/scoring.h"

namespace drelm {

struct GreedyMatch {
  std::uint16_t score = 0;
  std::vector<std::size_t> positions;  // one per needle byte, strictly increasing
};

// Places each needle byte on the first haystack byte that matches it (ASCII
// case folded for letters) while leaving room for the rest of the needle.
std::optional<GreedyMatch> greedy_match(std::string_view needle, std::string_view haystack,
                                        const Scoring& scoring);

}  // namespace drelm

// A small case-insensitive subsequence matcher for command, prompt and
// skill names: one greedy left-to-right pass, lower scores are better.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavro {

struct FuzzyMatch {
  std::vector<size_t> indices;  // character positions in the text, ascending, unique
  int32_t score;                // lower is better; -100 bonus for a match at the first character
  bool operator==(const FuzzyMatch&) const = default;
};

// A query lower-cased once, as one string, for matching against many names.
class FuzzyQuery {
 public:
  explicit FuzzyQuery(std::string_view query);
  bool empty() const { return empty_; }
  const std::vector<char32_t>& chars() const { return chars_; }

 private:
  std::vector<char32_t> chars_;
  bool empty_;
};

// Absent when the query, lower-cased as one string, is not a subsequence of
// the text lower-cased character by character. The empty query matches
// every text with score INT32_MAX.
std::optional<FuzzyMatch> fuzzy_match(std::string_view text, const FuzzyQuery& query);
std::optional<FuzzyMatch> fuzzy_match(std::string_view text, std::string_view query);

}  // namespace tavro

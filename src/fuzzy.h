// A small case-insensitive subsequence matcher for command, prompt and skill
// names: one greedy pass, lower scores better, queries and names preparable.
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

// Which characters a lowered text holds, folded into 64 bits: a text can
// only match a query whose set lies inside its own.
using CharSet = uint64_t;

// A query lower-cased once, as one string, for matching against many names.
class FuzzyQuery {
 public:
  explicit FuzzyQuery(std::string_view query);
  bool empty() const { return empty_; }
  const std::vector<char32_t>& chars() const { return chars_; }
  CharSet char_set() const { return char_set_; }

 private:
  std::vector<char32_t> chars_;
  CharSet char_set_;
  bool empty_;
};

// A name lower-cased once, character by character, for matching many
// queries against it.
class FuzzyName {
 public:
  explicit FuzzyName(std::string_view text);
  const std::vector<char32_t>& chars() const { return chars_; }
  // For each lowered character, the position of the text character it came from.
  const std::vector<size_t>& source() const { return source_; }
  CharSet char_set() const { return char_set_; }

 private:
  std::vector<char32_t> chars_;
  std::vector<size_t> source_;
  CharSet char_set_;
};

// Absent when the query, lower-cased as one string, is not a subsequence of
// the text lower-cased character by character. The empty query matches
// every text with score INT32_MAX.
std::optional<FuzzyMatch> fuzzy_match(const FuzzyName& name, const FuzzyQuery& query);
std::optional<FuzzyMatch> fuzzy_match(std::string_view text, const FuzzyQuery& query);
std::optional<FuzzyMatch> fuzzy_match(std::string_view text, std::string_view query);

}  // namespace tavro

// Patterns as trees of required byte pairs, and their evaluation against
// the content index: a set of candidate files, or none when nothing narrows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-search/src/bigram/bigram_filter.h"

namespace quarn {

// Fuzzy text samples at most this many pairs by default.
inline constexpr std::size_t kFuzzyPairLimit = 7;

struct BigramQuery {
  enum class Kind : std::uint8_t { All, Pair, SkipPair, And, Or };

  Kind kind = Kind::All;
  std::uint16_t code = 0;             // Pair, SkipPair
  std::vector<BigramQuery> members;   // And, Or

  static BigramQuery all() { return {}; }
  static BigramQuery pair(std::uint16_t code) { return {Kind::Pair, code, {}}; }
  static BigramQuery skip_pair(std::uint16_t code) { return {Kind::SkipPair, code, {}}; }
  // Drops All members and splices nested Ands; none left is All, one
  // stands for itself.
  static BigramQuery and_of(std::vector<BigramQuery> members);
  // All as soon as a member is All; splices nested Ors; none is All, one
  // stands for itself.
  static BigramQuery or_of(std::vector<BigramQuery> members);

  bool is_all() const { return kind == Kind::All; }
  bool operator==(const BigramQuery&) const = default;
};

// E.g. And(Or(Pair ab, Pair ac), SkipPair ad); bytes outside 33 to 126 as
// \xNN.
std::string debug_form(const BigramQuery& query);

// The fuzzy query of a text: an Or over the subsets of its sampled pairs
// that leave room for min(n / 3, 2) typos, each subset an And.
BigramQuery bigram_query_from_literal(std::string_view text, std::size_t max_pairs = kFuzzyPairLimit);

// The files that satisfy the query; none when no part of it narrows. A
// lone Pair comes back as a view of the filter's column.
std::optional<CandidateSet> evaluate_bigram_query(const BigramQuery& query, const BigramFilter& filter);

}  // namespace quarn

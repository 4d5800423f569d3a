// The multi-literal matcher: one Aho-Corasick automaton over every pattern,
// searched unanchored with standard match semantics.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aho_corasick/src/aho_corasick.h"
#include "quarn-grep/src/matcher/matcher.h"

namespace quarn_grep {

class MultiLiteralMatcher {
 public:
  // Folds "A".."Z" only when ignore_case is set.
  static std::expected<MultiLiteralMatcher, std::string> build(std::span<const std::string> patterns,
                                                               bool ignore_case);

  std::uint8_t line_terminator() const { return kLineTerminator; }
  std::optional<MatchRange> find_at(std::string_view hay, std::size_t from) const {
    auto m = automaton_.find(hay, from);
    if (!m) return std::nullopt;
    return MatchRange{m->start, m->end};
  }
  // Non-overlapping matches from left to right.
  void find_all(std::string_view hay, std::vector<MatchRange>& out) const;

 private:
  explicit MultiLiteralMatcher(aho_corasick::Automaton automaton) : automaton_(std::move(automaton)) {}
  aho_corasick::Automaton automaton_;
};

}  // namespace quarn_grep

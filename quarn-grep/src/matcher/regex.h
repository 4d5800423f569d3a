// The regular-expression matcher: RE2 over bytes (Latin-1, so no Unicode
// classes), multi-line anchors, the leftmost-first match from a position, and
// the literals every match holds, which let a line search skip ahead.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aho_corasick/src/aho_corasick.h"
#include "quarn-grep/src/matcher/matcher.h"

namespace re2 {
class RE2;
}

namespace quarn_grep {

class RegexMatcher {
 public:
  // "^" and "$" match at line boundaries. The error is RE2's own text for
  // the pattern as given; an empty pattern is refused with "empty pattern".
  static std::expected<RegexMatcher, std::string> compile(std::string_view pattern, bool ignore_case);

  RegexMatcher(RegexMatcher&&) noexcept;
  RegexMatcher& operator=(RegexMatcher&&) noexcept;
  ~RegexMatcher();

  std::uint8_t line_terminator() const { return kLineTerminator; }

  // The leftmost match starting at or after `from`; "^" and "\b" see the
  // bytes before `from`.
  std::optional<MatchRange> find_at(std::string_view hay, std::size_t from) const;
  // The same within hay[from, to); the bytes around it still decide "^",
  // "$" and "\b".
  std::optional<MatchRange> find_in(std::string_view hay, std::size_t from, std::size_t to) const;

  // Non-overlapping matches from left to right. An empty match right where
  // the previous one ended is not reported; the search moves one byte on.
  void find_all(std::string_view hay, std::vector<MatchRange>& out) const;

  // True when every match holds one of a few literals (each of 3 bytes or
  // more), so a line without any of them cannot match.
  bool has_required_literals() const { return required_.has_value(); }
  // Where the next of those literals starts (ASCII case ignored); only
  // when has_required_literals().
  std::optional<std::size_t> next_candidate(std::string_view hay, std::size_t from) const {
    auto m = required_->find(hay, from);
    if (!m) return std::nullopt;
    return m->start;
  }

 private:
  RegexMatcher(std::unique_ptr<re2::RE2> re, std::optional<aho_corasick::Automaton> required);
  std::unique_ptr<re2::RE2> re_;
  std::optional<aho_corasick::Automaton> required_;
};

}  // namespace quarn_grep

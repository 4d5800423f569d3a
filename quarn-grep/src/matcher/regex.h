// The regular-expression matcher: RE2 over bytes (Latin-1, so no Unicode
// classes), multi-line anchors, and the leftmost-first match from a position.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

 private:
  explicit RegexMatcher(std::unique_ptr<re2::RE2> re);
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace quarn_grep

// One gitignore pattern line and the glob matcher behind it. Matching follows
// git's rules: "*" and "?" stop at "/", "**" spans folders only as a whole segment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace walk {

// Matches text against a glob. With pathname set, wildcards never match "/"
// except a "**" that is a whole path segment. fold_case ignores ASCII case
// the way git does under core.ignorecase.
bool glob_match(std::string_view glob, std::string_view text, bool pathname, bool fold_case = false);

// Whether the glob is well formed: every character class is closed and no
// lone backslash ends it. A malformed glob simply never matches.
bool glob_is_valid(std::string_view glob);

struct Pattern {
  enum class Kind : unsigned char { Literal, Suffix, Glob };

  std::string glob;       // the pattern without "!", leading "/" or trailing "/"
  std::string literal;    // Literal: the whole text; Suffix: the text after "*"
  Kind kind = Kind::Glob;
  bool negated = false;   // "!": a match re-includes
  bool dir_only = false;  // trailing "/": folders only
  bool anchored = false;  // holds a "/": matched against the whole relative path
  bool fold_case = false; // core.ignorecase: ASCII case does not count
  // Anchored globs: the bytes before the first wildcard, compared as text.
  // The rest is matched as a glob of its own, so "a**/b" is "a" then "**/b".
  size_t literal_prefix = 0;

  // path is relative to the folder of the rule file; basename is its last segment.
  bool matches(std::string_view path, std::string_view basename, bool is_dir) const;
};

// Parses one line (without its line end). Blank lines and comments give nothing.
// Trailing spaces are dropped unless escaped with a backslash.
std::optional<Pattern> parse_pattern(std::string_view line, bool fold_case = false);

}  // namespace walk

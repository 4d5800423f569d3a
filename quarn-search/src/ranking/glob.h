// Glob patterns of search queries, translated to RE2 and matched against a
// whole relative path written with "/" separators.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quarn {

// The glob dialect. A pattern matches the whole path, case-sensitively:
//   *        any run of characters, "/" included, so *test* finds "test" in
//            any folder of the path
//   **       the same as *; in addition "**/" at the start of the pattern,
//            right after a "/", or at the start of a brace alternative in
//            such a place may match nothing at all, so **/x.c matches x.c
//            as well as a/b/x.c, and src/**/x.c matches src/x.c. Right after
//            a closing "}" it is a plain ** followed by "/"
//   ?        any one character
//   [abc]    one of the listed characters; ranges such as [a-z]; a "]" right
//            after the opening bracket (or after its "!" or "^") is literal
//   [!abc]   any one character that is not listed; [^abc] is the same
//   {a,b}    one of the comma-separated alternatives; alternatives may hold
//            *, ?, [...] and escapes but no further braces
//   \c       the character c itself, whatever it is
// Everything else is literal; a "}" or "," outside braces is literal too.
// A pattern is invalid when a "[" or "{" is never closed, a brace group
// nests another "{", a range runs backwards, or the pattern ends in a lone
// "\". An invalid pattern compiles to nothing.
class GlobMatcher {
 public:
  ~GlobMatcher();
  GlobMatcher(GlobMatcher&&) noexcept;
  GlobMatcher& operator=(GlobMatcher&&) noexcept;

  // Whether the pattern matches the whole text (valid UTF-8).
  bool matches(std::string_view path_text) const;

  // A matcher of its own for one of `copies` threads: the threads that share
  // one compiled pattern all take one lock on every match. The copies split
  // this one's memory budget, so that together they hold no more automaton
  // state than it may.
  GlobMatcher copy(std::size_t copies) const;

 private:
  explicit GlobMatcher(std::unique_ptr<re2::RE2> re);
  std::unique_ptr<re2::RE2> re_;
  friend std::optional<GlobMatcher> compile_glob(std::string_view pattern);
};

// The RE2 form of a pattern (without anchors), or nothing for a pattern the
// dialect rejects.
std::optional<std::string> glob_to_regex(std::string_view pattern);

// Compiles a pattern; nothing when the dialect or RE2 rejects it.
std::optional<GlobMatcher> compile_glob(std::string_view pattern);

// Matches path bytes: bytes that are not valid UTF-8 are read as U+FFFD.
bool glob_matches_path(const GlobMatcher& glob, std::string_view path_bytes);

}  // namespace quarn

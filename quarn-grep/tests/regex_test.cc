// The RE2 matcher: errors in the caller's terms, multi-line anchors, bytes
// rather than characters, and the rule for empty matches in a walk.
#include "quarn-grep/src/matcher/regex.h"

#include <gtest/gtest.h>

namespace quarn_grep {
namespace {

// Collects every match of one walk over the whole haystack.
std::vector<MatchRange> all(const RegexMatcher& re, std::string_view hay) {
  std::vector<MatchRange> out;
  re.find_all(hay, out);
  return out;
}

TEST(RegexMatcher, RefusesBadAndEmptyPatterns) {
  auto bad = RegexMatcher::compile("(", false);
  ASSERT_FALSE(bad.has_value());
  // The message keeps the engine's wording but must not contain "(?m)", which the caller's pattern
  // does not hold.
  EXPECT_NE(bad.error().find("missing )"), std::string::npos) << bad.error();
  EXPECT_EQ(bad.error().find("(?m)"), std::string::npos) << bad.error();
  auto empty = RegexMatcher::compile("", false);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "empty pattern");
}

TEST(RegexMatcher, AnchorsMatchAtLineBoundaries) {
  auto re = RegexMatcher::compile("^b.$", false);
  ASSERT_TRUE(re.has_value());
  // On "a\nbc\nbd", "^" and "$" hold around each line, so the first match is "bc" at 2..4 and a
  // search from 3 skips on to "bd" at 5..7.
  EXPECT_EQ(re->find_at("a\nbc\nbd", 0), (MatchRange{2, 4}));
  EXPECT_EQ(re->find_at("a\nbc\nbd", 3), (MatchRange{5, 7}));
  // "^" sees the byte before the start position.
  EXPECT_EQ(re->find_at("abc", 1), std::nullopt);
}

TEST(RegexMatcher, BoundedSearchKeepsTheContextOutsideTheBounds) {
  auto end = RegexMatcher::compile("b$", false);
  ASSERT_TRUE(end.has_value());
  // The search is bounded to "ab", yet "$" still sees the newline at byte 2; "\s+" cannot run past
  // the bound, though the unbounded search crosses the line.
  EXPECT_EQ(end->find_in("ab\ncd", 0, 2), (MatchRange{1, 2}));
  auto space = RegexMatcher::compile("b\\s+c", false);
  ASSERT_TRUE(space.has_value());
  EXPECT_EQ(space->find_in("ab\ncd", 0, 2), std::nullopt);
  EXPECT_EQ(space->find_at("ab\ncd", 0), (MatchRange{1, 4}));
}

TEST(RegexMatcher, MatchesBytesAndHonoursCase) {
  auto dot = RegexMatcher::compile("a.b", false);
  ASSERT_TRUE(dot.has_value());
  // With bytes, "." is one byte: the two-byte "é" is not matched by it.
  EXPECT_EQ(dot->find_at("a\xc3\xa9" "b", 0), std::nullopt);
  // The literals are split so that "b" is not read as part of the hex escape; "\xff" is one byte,
  // so only the second "a\xffb", at 5..8, matches.
  EXPECT_EQ(dot->find_at("a\xffz" "b a\xff" "b", 0), (MatchRange{5, 8}));
  auto ci = RegexMatcher::compile("hello", true);
  ASSERT_TRUE(ci.has_value());
  EXPECT_EQ(ci->find_at("say HeLLo", 0), (MatchRange{4, 9}));
  auto cs = RegexMatcher::compile("hello", false);
  ASSERT_TRUE(cs.has_value());
  EXPECT_EQ(cs->find_at("say HeLLo", 0), std::nullopt);
}

TEST(RegexMatcher, WalksNonOverlappingMatchesWithTheEmptyMatchRule) {
  struct Case {
    const char* pattern;
    const char* hay;
    std::vector<MatchRange> expected;
  } cases[] = {
      {"aa", "aaaaa", {{0, 2}, {2, 4}}},
      {"x*", "axxb", {{0, 0}, {1, 3}, {4, 4}}},
      {"b*", "abb", {{0, 0}, {1, 3}}},
      {"", "ab", {{0, 0}, {1, 1}, {2, 2}}},
  };
  // After "xx" ends at 3, the empty match at 3 is skipped, and "aaaaa" leaves its final "a"
  // unmatched because matches do not overlap.
  for (const Case& c : cases) {
    // The empty pattern is written as "(?:)" because compile refuses "" outright.
    auto re = c.pattern[0] == 0 ? RegexMatcher::compile("(?:)", false) : RegexMatcher::compile(c.pattern, false);
    ASSERT_TRUE(re.has_value()) << c.pattern;
    EXPECT_EQ(all(*re, c.hay), c.expected) << c.pattern << " on " << c.hay;
  }
}

}  // namespace
}  // namespace quarn_grep

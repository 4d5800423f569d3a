// Match semantics, case folding, offsets and build limits, each table run
// under every configuration of tables and prefilter.
#include "platform/aho_corasick/src/aho_corasick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/aho_corasick/src/byte_search.h"
#include "platform/aho_corasick/tests/test_util.h"

namespace aho_corasick {
namespace {

using testing::all_matches;
using testing::build_or_die;
using testing::kConfigs;
using testing::options_for;
using namespace std::string_literals;

struct Case {
  std::vector<std::string> patterns;
  std::string haystack;
  std::vector<Match> expected;
};

void run_table(const std::vector<Case>& cases, bool fold) {
  for (const auto& config : kConfigs) {
    for (const auto& c : cases) {
      const Automaton a = build_or_die(c.patterns, options_for(config, fold));
      EXPECT_EQ(all_matches(a, c.haystack), c.expected)
          << config.name << " haystack " << ::testing::PrintToString(c.haystack) << " patterns "
          << ::testing::PrintToString(c.patterns);
    }
  }
}

TEST(AhoCorasick, StandardSemanticsReportTheEarliestEnd) {
  const std::vector<std::string> hers = {"he", "she", "his", "hers"};
  run_table(
      {
          // "she" and "he" both end at 4: the longer is reported; "hers" began inside it.
          {hers, "ushers", {{1, 1, 4}}},
          // "he" ends before "hers" does, so "hers" is never seen.
          {hers, "ahishers", {{2, 1, 4}, {0, 4, 6}}},
          {hers, "hehe", {{0, 0, 2}, {0, 2, 4}}},
          {hers, "", {}},
          {hers, "xyz", {}},
          // Prefixes of each other: the shortest ends first.
          {{"abcd", "abc", "ab", "a"}, "abcd", {{3, 0, 1}}},
          // Suffixes of each other: all end together, the longest wins.
          {{"cd", "bcd", "abcd"}, "abcd", {{2, 0, 4}}},
          // An inner pattern that ends first hides the one around it.
          {{"abcde", "cd"}, "abcde", {{1, 2, 4}}},
          // Equal patterns: the lowest index.
          {{"ab", "x", "ab"}, "abab", {{0, 0, 2}, {0, 2, 4}}},
          // Non-overlapping: each search resumes at the previous end.
          {{"aa"}, "aaaaa", {{0, 0, 2}, {0, 2, 4}}},
          {{"aba"}, "ababa", {{0, 0, 3}}},
          // A failed partial match falls back to the right state.
          {{"abab", "bac"}, "ababac", {{0, 0, 4}}},
          {{"abab", "bac"}, "abac", {{1, 1, 4}}},
          {{"b", "abc"}, "abc", {{0, 1, 2}}},
          // Bytes outside ASCII and NUL are ordinary bytes.
          {{"\0\xff"s, "\xc3\xa9"}, "x\0\xff\xc3\xa9\0"s, {{0, 1, 3}, {1, 3, 5}}},
          {{"\0"s}, "\0\0"s, {{0, 0, 1}, {0, 1, 2}}},
          {{"\x80\x80"}, "\x80\x80\x80\x80\x80", {{0, 0, 2}, {0, 2, 4}}},
          // No patterns: nothing matches.
          {{}, "abc", {}},
      },
      false);
}

TEST(AhoCorasick, EmptyPatternMatchesEmptyAtEveryPosition) {
  run_table(
      {
          {{"", "a"}, "ab", {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}}},
          {{"a", "", ""}, "a", {{1, 0, 0}, {1, 1, 1}}},
          {{""}, "", {{0, 0, 0}}},
      },
      false);
}

TEST(AhoCorasick, CaseFoldingCoversAsciiLettersOnly) {
  run_table(
      {
          {{"abc"}, "xABCxAbC", {{0, 1, 4}, {0, 5, 8}}},
          {{"ABC"}, "abc", {{0, 0, 3}}},
          {{"zZ", "a"}, "ZzA", {{0, 0, 2}, {1, 2, 3}}},
          // "@[`{" differ from letters in bit 5 only, and must not fold.
          {{"@"}, "`@", {{0, 1, 2}}},
          {{"`"}, "@`", {{0, 1, 2}}},
          {{"["}, "{[", {{0, 1, 2}}},
          {{"{"}, "[{", {{0, 1, 2}}},
          {{"a["}, "A{a[", {{0, 2, 4}}},
          {{"]^_"}, "}~\x7f]^_", {{0, 3, 6}}},
          // Latin-1 and UTF-8 capitals are bytes of their own.
          {{"\xe9"}, "\xc9\xe9", {{0, 1, 2}}},
          {{"\xc3\xa9"}, "\xc3\x89\xc3\xa9", {{0, 2, 4}}},
      },
      true);
  // Without folding, case matters.
  run_table({{{"abc"}, "ABCabc", {{0, 3, 6}}}, {{"A"}, "a", {}}}, false);
}

TEST(AhoCorasick, PrefilterSkipsAndRewindsCorrectly) {
  const std::string common(5000, 'x');
  std::string qa;
  for (int i = 0; i < 3000; ++i) qa += "qa";
  run_table(
      {
          // The rare byte sits at the end of its pattern: the search rewinds.
          {{"xxxxz"}, common + "z", {{0, 4996, 5001}}},
          {{"aaz"}, "aaz", {{0, 0, 3}}},
          {{"qz", "bz"}, "qqz bbz qbz", {{0, 1, 3}, {1, 5, 7}, {1, 9, 11}}},
          // Its byte is everywhere here, so the search gives up skipping midway.
          {{"qx"}, qa + "qx" + qa + "qx", {{0, 6000, 6002}, {0, 12002, 12004}}},
          {{"the", "tea"}, "tthe tea", {{0, 1, 4}, {1, 5, 8}}},
      },
      false);
  run_table({{{"Qz"}, "qZ qz", {{0, 0, 2}, {0, 3, 5}}}, {{"xxz"}, common + "XXZ", {{0, 5000, 5003}}}}, true);
}

TEST(AhoCorasick, FindStartsAtTheOffsetGiven) {
  for (const auto& config : kConfigs) {
    const Automaton a = build_or_die({"he", "she"}, options_for(config, false));
    const std::string h = "she he";
    EXPECT_EQ(a.find(h), (Match{1, 0, 3})) << config.name;
    // From 1 the automaton never sees "s": "he" is all there is.
    EXPECT_EQ(a.find(h, 1), (Match{0, 1, 3})) << config.name;
    EXPECT_EQ(a.find(h, 2), (Match{0, 4, 6})) << config.name;
    EXPECT_EQ(a.find(h, 5), std::nullopt) << config.name;
    EXPECT_EQ(a.find(h, 6), std::nullopt) << config.name;
    EXPECT_EQ(a.find(h, 7), std::nullopt) << config.name;

    const Automaton empty = build_or_die({"x", ""}, options_for(config, false));
    EXPECT_EQ(empty.find(h, 6), (Match{1, 6, 6})) << config.name;
    EXPECT_EQ(empty.find(h, 7), std::nullopt) << config.name;
  }
}

TEST(AhoCorasick, IteratorNextAndRangeAgree) {
  const Automaton a = build_or_die({"ab", "b"}, {});
  auto it = a.find_iter("abbab");
  EXPECT_EQ(it.next(), (Match{0, 0, 2}));
  EXPECT_EQ(it.next(), (Match{1, 2, 3}));
  EXPECT_EQ(it.next(), (Match{0, 3, 5}));
  EXPECT_EQ(it.next(), std::nullopt);
  EXPECT_EQ(it.next(), std::nullopt);
  EXPECT_EQ(all_matches(a, "abbab").size(), 3u);
}

TEST(AhoCorasick, StateLimitIsAnError) {
  // Root plus "ab", "c", "d" of "abc"/"abd": five states.
  const std::vector<std::string> patterns = {"abc", "abd"};
  Options o;
  o.max_states = 5;
  ASSERT_TRUE(Automaton::build(patterns, o).has_value());
  EXPECT_EQ(Automaton::build(patterns, o)->state_count(), 5u);
  o.max_states = 4;
  const auto refused = Automaton::build(patterns, o);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::TooManyStates);
  EXPECT_FALSE(error_message(refused.error()).empty());
  o.max_states = 0;
  EXPECT_FALSE(Automaton::build(std::vector<std::string>{}, o).has_value());
}

TEST(AhoCorasick, FastPathsEngageWhereTheyShould) {
  struct Shape {
    std::vector<std::string> patterns;
    Options options;
    bool dense;
    Skip skip;
  };
  Options sparse;
  sparse.dense_limit_bytes = 0;
  Options fold;
  fold.ascii_case_insensitive = true;
  Options off;
  off.prefilter = false;
  // The fingerprint needs AVX2; without it a common byte or nothing is left.
  const bool avx2 = detail::backend::has_avx2();
  std::vector<std::string> many;
  for (char c = 'a'; c <= 'z'; ++c) many.push_back(std::string(1, c) + "e");
  std::vector<std::string> too_many;
  for (int i = 0; i < 65; ++i) too_many.push_back(std::string(1, static_cast<char>(0x30 + i)));
  const Shape shapes[] = {
      {{"quiz"}, {}, true, Skip::Bytes},               // "q" is rare
      {{"qoo", "qar", "qizz"}, {}, true, Skip::Bytes},  // one first byte
      {{"quiz"}, fold, true, Skip::Bytes},             // both cases of "q"
      {{"quiz"}, sparse, false, Skip::Bytes},
      {{"quiz"}, off, true, Skip::None},
      {{"quiz", ""}, {}, true, Skip::None},  // the empty pattern answers first
      // Its rarest byte is common: the first three bytes do better.
      {{"needle"}, {}, true, avx2 ? Skip::Fingerprint : Skip::Bytes},
      {{"ab", "cd", "ef", "gh"}, {}, true, avx2 ? Skip::Fingerprint : Skip::None},
      // Two-byte heads of every letter would stop too often: "e", in all, it is.
      {many, {}, true, Skip::Bytes},
      {too_many, {}, true, Skip::None},  // 65 bytes, too many patterns to fingerprint
  };
  for (const auto& s : shapes) {
    const Automaton a = build_or_die(s.patterns, s.options);
    EXPECT_EQ(a.is_dense(), s.dense) << ::testing::PrintToString(s.patterns);
    EXPECT_EQ(static_cast<int>(a.skip()), static_cast<int>(s.skip)) << ::testing::PrintToString(s.patterns);
  }
}

TEST(AhoCorasick, MovedAutomatonStillSearches) {
  Automaton a = build_or_die({"lo"}, {});
  Automaton b = std::move(a);
  EXPECT_EQ(b.find("hello"), (Match{0, 3, 5}));
}

}  // namespace
}  // namespace aho_corasick

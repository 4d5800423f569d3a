// Tables of patterns with their trees and byte lengths, and of patterns the
// parser must refuse, with the kind of refusal.
#include "platform/regex_syntax/src/parse.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/regex_syntax/src/match.h"

namespace regex_syntax {
namespace {

// expect_trees turns a max of kInf into an empty max_len, so no case can expect UINT64_MAX as a
// finite bound.
constexpr uint64_t kInf = UINT64_MAX;

// One expected parse: the tree as printed by to_string, and the fewest and most bytes any match
// can span.
struct TreeCase {
  const char* pattern;
  const char* tree;
  uint64_t min;
  uint64_t max;  // kInf: unbounded
};

// Parses each pattern with one shared options set and checks the printed tree and both lengths;
// every case passed here must also be able to match something.
void expect_trees(const std::vector<TreeCase>& cases, const ParseOptions& options = {}) {
  for (const TreeCase& c : cases) {
    auto tree = parse(c.pattern, options);
    ASSERT_TRUE(tree.has_value()) << c.pattern << ": " << tree.error().message;
    EXPECT_EQ(to_string(tree->root), c.tree) << c.pattern;
    EXPECT_TRUE(tree->root.can_match) << c.pattern;
    EXPECT_EQ(tree->root.min_len, c.min) << c.pattern;
    EXPECT_EQ(tree->root.max_len, c.max == kInf ? std::nullopt : std::optional<uint64_t>(c.max)) << c.pattern;
  }
}

TEST(RegexParse, LiteralsMergeAcrossNonCapturingGroups) {
  // Non-capturing groups and quoting vanish into one literal, but a capture splits it into a cat.
  // A quantifier binds to the last character only: in \Qa.b\E+ it takes b, leaving a. as text, and
  // the empty \Q\E lets * reach the a. Malformed counts stay text, so a{,5}b{2 is 8 bytes and
  // x{2}{,3} is 2 + 4 = 6. Lengths are UTF-8 bytes: é t é is 2 + 1 + 2 = 5, and U+1F600, A, A, NUL
  // give 4 + 1 + 1 + 1 = 7.
  expect_trees({
      {"", "empty", 0, 0},
      {"abc", "\"abc\"", 3, 3},
      {"a(?:bc)d", "\"abcd\"", 4, 4},
      {"a(bc)d", "cat(\"a\" cap1(\"bc\") \"d\")", 4, 4},
      {"ab*c", "cat(\"a\" rep{0,}(\"b\") \"c\")", 2, kInf},
      {"\\Qa.b\\E+", "cat(\"a.\" rep{1,}(\"b\"))", 3, kInf},
      {"a\\Q\\E*", "rep{0,}(\"a\")", 0, kInf},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\"", 5, 5},
      {"\\x{1F600}\\x41\\101\\0", "\"\xF0\x9F\x98\x80" "AA\\x00\"", 7, 7},
      {"\\.\\*\\\\\\ \\_", "\".*\\\\ _\"", 5, 5},
      {"a{,5}b{2", "\"a{,5}b{2\"", 8, 8},
      {"x{00002}", "\"x{00002}\"", 8, 8},
      {"x{2}{,3}", "cat(rep{2,2}(\"x\") \"{,3}\")", 6, 6},
  });
}

TEST(RegexParse, ClassesAndTheirUtf8Lengths) {
  // Lengths follow the UTF-8 size of the range ends: anything up to U+10FFFF spans 1 to 4 bytes,
  // U+E9 to U+17F are all 2 bytes, and U+800 and U+10000 take 3 and 4. [[:alpha] has no closing
  // ':]', so it is a plain set of members. \C prints as a byte class, and \pL and its negation
  // both print as the full range.
  expect_trees({
      {".", "[\\x00-\\x09\\x0b-\\x{10ffff}]", 1, 4},
      {"(?s).", "[\\x00-\\x{10ffff}]", 1, 4},
      {"\\d", "[0-9]", 1, 1},
      {"\\D", "[\\x00-/:-\\x{10ffff}]", 1, 4},
      {"\\s", "[\\x09-\\x0a\\x0c-\\x0d\\x20]", 1, 1},
      {"\\w", "[0-9A-Z_a-z]", 1, 1},
      {"[[:alpha:][:^ascii:]]", "[A-Za-z\\x80-\\x{10ffff}]", 1, 4},
      {"[^a]", "[\\x00-`b-\\x{10ffff}]", 1, 4},
      {"[]a-]", "[\\x2d\\x5da]", 1, 1},
      {"[a-b-c]", "[\\x2da-c]", 1, 1},
      {"[\\d-z]", "[\\x2d0-9z]", 1, 1},
      {"[\xC3\xA9-\xC5\xBF]", "[\\xe9-\\x{17f}]", 2, 2},
      {"[\\x{800}\\x{10000}]", "[\\x{800}\\x{10000}]", 3, 4},
      {"[[:alpha]", "[:[ahlp]", 1, 1},
      {"\\C", "b[\\x00-\\xff]", 1, 1},
      {"\\pL", "[\\x00-\\x{10ffff}]", 1, 4},
      {"[^\\pL]", "[\\x00-\\x{10ffff}]", 1, 4},
      {"\\p{Any}\\P{^Any}", "cat([\\x00-\\x{10ffff}] [\\x00-\\x{10ffff}])", 2, 8},
  });
}

TEST(RegexParse, CaseInsensitiveCharactersBecomeClasses) {
  // Folding can add a character of another width: k gains U+212A (3 bytes) and s gains U+17F (2
  // bytes), raising the maximum. A flag set inside a group ends at its ), but one set before |
  // carries over into the next branch.
  expect_trees({
      {"(?i)ab1", "cat([Aa] [Bb] \"1\")", 3, 3},
      {"(?i)k", "[Kk\\x{212a}]", 1, 3},
      {"(?i)s", "[Ss\\x{17f}]", 1, 2},
      {"(?i)[^k]", "[\\x00-JL-jl-\\x{2129}\\x{212b}-\\x{10ffff}]", 1, 4},
      {"(?i)\\W", "[\\x00-/:-@[-\\x5e`{-\\x{17e}\\x{180}-\\x{2129}\\x{212b}-\\x{10ffff}]", 1, 4},
      {"(?i)\\Qa\\E(?-i)a", "cat([Aa] \"a\")", 2, 2},
      {"a(?i)b|c", "alt(cat(\"a\" [Bb]) [Cc])", 1, 2},
      {"(a(?i)b)c", "cat(cap1(cat(\"a\" [Bb])) \"c\")", 3, 3},
      {"(?i:a)a", "cat([Aa] \"a\")", 2, 2},
  });
}

TEST(RegexParse, RepetitionsGroupsAndAnchors) {
  // A zero count keeps its rep node yet gives lengths 0 whatever the body. A bare flag group is
  // transparent, so a*(?i)* nests two stars, and an anchor may be repeated. Nested counts
  // multiply: 100 x 10 = 1000 bytes.
  expect_trees({
      {"a{2,3}", "rep{2,3}(\"a\")", 2, 3},
      {"(ab){2}", "rep{2,2}(cap1(\"ab\"))", 4, 4},
      {"(?:ab){2,}?", "rep{2,}?(\"ab\")", 4, kInf},
      {"x{0}", "rep{0,0}(\"x\")", 0, 0},
      {"(?:a*){0}", "rep{0,0}(rep{0,}(\"a\"))", 0, 0},
      {"(?:)*", "rep{0,}(empty)", 0, 0},
      {"a*?b+?c??", "cat(rep{0,}?(\"a\") rep{1,}?(\"b\") rep{0,1}?(\"c\"))", 1, kInf},
      {"(?U)a*b*?", "cat(rep{0,}?(\"a\") rep{0,}(\"b\"))", 0, kInf},
      {"a*(?i)*", "rep{0,}(rep{0,}(\"a\"))", 0, kInf},
      {"a|bc|", "alt(\"a\" \"bc\" empty)", 0, 2},
      {"(?:a|b)|c", "alt(\"a\" \"b\" \"c\")", 1, 1},
      {"^a$", "cat(bot \"a\" eot)", 1, 1},
      {"(?m)^a$", "cat(bol \"a\" eol)", 1, 1},
      {"\\Aa\\z", "cat(bot \"a\" eot)", 1, 1},
      {"\\bfoo\\B^*", "cat(\\b \"foo\" \\B rep{0,}(bot))", 3, 3},
      {"(?P<name>x)(y)", "cat(cap1<name>(\"x\") cap2(\"y\"))", 2, 2},
      {"(a)|(?P<n>b)((c))", "alt(cap1(\"a\") cat(cap2<n>(\"b\") cap3(cap4(\"c\"))))", 1, 2},
      {"(?:\\d{3}-){2}\\d{4}", "cat(rep{2,2}(cat(rep{3,3}([0-9]) \"-\")) rep{4,4}([0-9]))", 12, 12},
      {"(?:a{10}){100}", "rep{100,100}(rep{10,10}(\"a\"))", 1000, 1000},
  });
}

TEST(RegexParse, ShapesTheBigramQueryReads) {
  // [xy] prints as the range x-y, and a.c spans 1 + (1 to 4) + 1 = 3 to 6 bytes.
  expect_trees({
      {"ab|cd", "alt(\"ab\" \"cd\")", 2, 2},
      {"a(b|c)d", "cat(\"a\" cap1(alt(\"b\" \"c\")) \"d\")", 3, 3},
      {"a[xy]c", "cat(\"a\" [x-y] \"c\")", 3, 3},
      {"a.c", "cat(\"a\" [\\x00-\\x09\\x0b-\\x{10ffff}] \"c\")", 3, 6},
      {"a.*c", "cat(\"a\" rep{0,}([\\x00-\\x09\\x0b-\\x{10ffff}]) \"c\")", 2, kInf},
      {"x*", "rep{0,}(\"x\")", 0, kInf},
      {"(ab)+", "rep{1,}(cap1(\"ab\"))", 2, kInf},
      {"(ab){2,}", "rep{2,}(cap1(\"ab\"))", 4, kInf},
      {"[a-zA-Z]", "[A-Za-z]", 1, 1},
  });
}

TEST(RegexParse, ClassesThatMatchNothing) {
  auto empty = parse("[^\\x00-\\x{10FFFF}]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->root.can_match);
  EXPECT_EQ(to_string(empty->root), "[]");

  auto alt = parse("a[^\\x00-\\x{10FFFF}]|bc");
  ASSERT_TRUE(alt.has_value());
  EXPECT_TRUE(alt->root.can_match);
  EXPECT_EQ(alt->root.min_len, 2u);  // only "bc" counts
  EXPECT_EQ(alt->root.max_len, 2u);

  // A star may run zero times, so an unmatchable body still leaves y with lengths of 1; a plus
  // needs one pass through the body, so it can never match.
  auto star = parse("(?:x\\P{Any})*y");
  ASSERT_TRUE(star.has_value());
  EXPECT_TRUE(star->root.can_match);
  EXPECT_EQ(star->root.min_len, 1u);
  EXPECT_EQ(star->root.max_len, 1u);

  auto plus = parse("(?:x\\P{Any})+");
  ASSERT_TRUE(plus.has_value());
  EXPECT_FALSE(plus->root.can_match);
}

TEST(RegexParse, Latin1PatternsAreBytes) {
  // Under Latin1 each byte is one character: é stays two literal bytes, . and \pN become byte
  // classes ending at 0xFF, and (?i) folds 0xE9 to 0xC9.
  ParseOptions latin1{.encoding = Encoding::Latin1};
  expect_trees(
      {
          {"\xC3\xA9", "\"\xC3\xA9\"", 2, 2},
          {".", "b[\\x00-\\x09\\x0b-\\xff]", 1, 1},
          {"\\xff\\377", "\"\\xff\\xff\"", 2, 2},
          {"(?i)k", "b[Kk]", 1, 1},
          {"(?i)\xE9", "b[\\xc9\\xe9]", 1, 1},
          {"[^a]", "b[\\x00-`b-\\xff]", 1, 1},
          {"\\pN", "b[\\x00-\\xff]", 1, 1},
      },
      latin1);
}

TEST(RegexParse, OptionsSetTheStartingFlags) {
  // Options only set the starting flags: (?-i) can still clear case folding, and literal mode
  // quotes every metacharacter yet still folds case.
  expect_trees({{"a(?-i)a", "cat([Aa] \"a\")", 2, 2}}, {.case_insensitive = true});
  expect_trees({{"^.$", "cat(bol [\\x00-\\x{10ffff}] eol)", 1, 4}}, {.multi_line = true, .dot_nl = true});
  expect_trees({{"a.(b", "\"a.(b\"", 4, 4}}, {.literal = true});
  expect_trees({{"a.", "cat([Aa] \".\")", 2, 2}}, {.case_insensitive = true, .literal = true});
}

TEST(RegexParse, CountsCaptures) {
  // The captures are (a), (?P<c>c) and the two groups of ((d)); (?:b) does not count.
  auto tree = parse("(a)(?:b)(?P<c>c)(?i)((d))");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->capture_count, 4u);
}

struct FailCase {
  const char* pattern;
  FailureKind kind;
};

TEST(RegexParse, RefusesWhatTheEngineRefuses) {
  // Lookarounds, (?<n>, backreferences, \Z and \e are Invalid, and unknown property names are
  // Unsupported. Counts are held to 1000 including products of nested counts, so (a{2}){501} at
  // 1002 and ((a{10}){10}){11} at 1100 are Invalid, while \pL{1000} fits the count but is
  // TooLarge.
  const FailCase cases[] = {
      {"(", FailureKind::Invalid},          {")", FailureKind::Invalid},
      {"a)", FailureKind::Invalid},         {"(?", FailureKind::Invalid},
      {"(?x)", FailureKind::Invalid},       {"(?=a)", FailureKind::Invalid},
      {"(?<!a)", FailureKind::Invalid},     {"(?<n>a)", FailureKind::Invalid},
      {"(?P<>a)", FailureKind::Invalid},    {"(?P<n!>a)", FailureKind::Invalid},
      {"(?P<n", FailureKind::Invalid},      {"(?P=n)", FailureKind::Invalid},
      {"(?-)", FailureKind::Invalid},       {"(?i-)", FailureKind::Invalid},
      {"(?--i)", FailureKind::Invalid},     {"(?i-:a)", FailureKind::Invalid},
      {"*", FailureKind::Invalid},          {"a**", FailureKind::Invalid},
      {"a*??", FailureKind::Invalid},       {"a{2}{3}", FailureKind::Invalid},
      {"a{2}*", FailureKind::Invalid},      {"{2}", FailureKind::Invalid},
      {"a|*", FailureKind::Invalid},        {"(?i)*", FailureKind::Invalid},
      {"\\Q\\E*", FailureKind::Invalid},    {"a{1001}", FailureKind::Invalid},
      {"a{0,1001}", FailureKind::Invalid},  {"a{2,1}", FailureKind::Invalid},
      {"a{100000000}", FailureKind::Invalid}, {"(a{2}){501}", FailureKind::Invalid},
      {"((a{10}){10}){11}", FailureKind::Invalid}, {"(?:a{0,2}+){600}", FailureKind::Invalid},
      {"[a", FailureKind::Invalid},         {"[]", FailureKind::Invalid},
      {"[^]", FailureKind::Invalid},        {"[a\\]", FailureKind::Invalid},
      {"[z-a]", FailureKind::Invalid},      {"[a--]", FailureKind::Invalid},
      {"[a-\\d]", FailureKind::Invalid},    {"[[:foo:]]", FailureKind::Invalid},
      {"[[::]]", FailureKind::Invalid},     {"[[:a]b:]]", FailureKind::Invalid},
      {"[\\b]", FailureKind::Invalid},      {"[\\Q]\\E]", FailureKind::Invalid},
      {"\\", FailureKind::Invalid},         {"\\1", FailureKind::Invalid},
      {"\\18", FailureKind::Invalid},       {"\\8", FailureKind::Invalid},
      {"\\e", FailureKind::Invalid},        {"\\Z", FailureKind::Invalid},
      {"\\E", FailureKind::Invalid},        {"\\Qa\\E\\E", FailureKind::Invalid},
      {"\\x{110000}", FailureKind::Invalid}, {"\\x{}", FailureKind::Invalid},
      {"\\x4", FailureKind::Invalid},       {"\\x{41", FailureKind::Invalid},
      {"\\\xC3\xA9", FailureKind::Invalid}, {"\\pX", FailureKind::Unsupported},
      {"\\p{}", FailureKind::Invalid},      {"\\p{Cn}", FailureKind::Unsupported},
      {"\\p{L&}", FailureKind::Invalid},    {"\xFF", FailureKind::Invalid},
      {"a\xC0\x80", FailureKind::Invalid},  {"\xF4\x90\x80\x80", FailureKind::Invalid},
      {"\\p{Greek}", FailureKind::Unsupported}, {"[\\p{Han}]", FailureKind::Unsupported},
      {"(?P<\xC3\xA9>a)", FailureKind::Unsupported}, {"\\pL{1000}", FailureKind::TooLarge},
  };
  for (const FailCase& c : cases) {
    auto tree = parse(c.pattern);
    // The streamed text is built only when the assertion fails, which is when a tree exists, so
    // tree->root is present there.
    ASSERT_FALSE(tree.has_value()) << c.pattern << " gave " << to_string(tree->root);
    EXPECT_EQ(tree.error().kind, c.kind) << c.pattern << ": " << tree.error().message;
  }
}

TEST(RegexParse, Latin1RefusesEscapesAboveAByte) {
  ParseOptions latin1{.encoding = Encoding::Latin1};
  // Each escape names a value above 0xFF; octal 777 is 511. A raw 0xFF byte is still accepted.
  for (const char* p : {"\\x{100}", "\\777", "[\\x{100}]"}) {
    auto tree = parse(p, latin1);
    ASSERT_FALSE(tree.has_value()) << p;
    EXPECT_EQ(tree.error().kind, FailureKind::Invalid) << p;
  }
  EXPECT_TRUE(parse("\xFF", latin1).has_value());
}

TEST(RegexParse, FailureGivesTheOffsetOfTheFault) {
  // The offset is the byte index where the fault begins: the unclosed ( at 2 in ab(cd, and the
  // range's z at 4 in abc[z-a], not its bracket.
  auto tree = parse("ab(cd");
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().message, "missing )");
  EXPECT_EQ(tree.error().offset, 2u);
  EXPECT_EQ(parse("abc[z-a]").error().offset, 4u);
}

TEST(RegexMatch, FollowsAnchorsAndWordBoundaries) {
  // Without (?m), $ matches only at the very end, so a$ rejects a\n. \b sees only ASCII word
  // characters, so é\b fails. abcd matches only as a + bcd, since ab + c leaves d over, and .
  // accepts the 3- and 4-byte sequences shown but not a lone 0xFF.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"a$", "a\n", false},         {"(?m)a$\n", "a\n", true},
      {"(?m)a\n^", "a\n", true},    {"\\bab\\b", "ab", true},
      {"a\\b", "a", true},          {"\xC3\xA9\\b", "\xC3\xA9", false},
      {"a\\Bb", "ab", true},        {"\\B", "", true},
      {"\\b", "", false},           {"(?:a|ab)(?:c|bcd)", "abcd", true},
      {"(?:a{2,3}){2}", "aaaaa", true}, {"(?:a{2,3}){2}", "aaa", false},
      {"(?:a?){3}b", "ab", true},   {".", "\xED\xA0\x80", true},
      {".", "\xF0\x80\x80\x80", true}, {"[\\x{100}-\\x{10FFFF}]", "\xF0\x80\x80\x80", false},
      {".", "\xFF", false},         {"\\C\\C", "\xC3\xA9", true},
  };
  for (const Case& c : cases) {
    auto tree = parse(c.pattern);
    ASSERT_TRUE(tree.has_value()) << c.pattern;
    EXPECT_EQ(full_match(tree->root, c.text), c.match)
        << c.pattern << " on " << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace regex_syntax

// Hostile patterns: deep nesting, huge counts and sizes, and inputs that
// would make a naive reader quadratic. Each must end in a failure or a
// small tree, never a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/regex_syntax/src/parse.h"

namespace regex_syntax {
namespace {

// Concatenates n copies of s, reserving the full size first so the 100,000-copy patterns are built
// without regrowing the buffer.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RegexHostile, DeepNestingGivesTooDeep) {
  // The last case has no parentheses: each (?i)* wraps the repetition before it in another, so
  // depth grows with the count.
  const std::string cases[] = {
      repeat("(", 100'000),
      repeat("(", 100'000) + "a" + repeat(")", 100'000),
      repeat("(?:", 100'000) + "a" + repeat(")", 100'000),
      repeat("(?i:", 100'000),
      "a" + repeat("(?i)*", 100'000),
  };
  for (const std::string& p : cases) {
    auto tree = parse(p);
    ASSERT_FALSE(tree.has_value()) << p.substr(0, 20);
    EXPECT_EQ(tree.error().kind, FailureKind::TooDeep) << p.substr(0, 20);
  }
  // A caller's limit above the cap is held to the cap.
  auto capped = parse(repeat("(", 5000) + repeat(")", 5000), {.nest_limit = 1'000'000});
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().kind, FailureKind::TooDeep);
}

TEST(RegexHostile, NestingAtTheLimitParses) {
  // 250 groups parse with 250 captures while 251 fail, so the default depth limit lies exactly
  // between them.
  auto tree = parse(repeat("(", 250) + "a" + repeat(")", 250));
  ASSERT_TRUE(tree.has_value()) << tree.error().message;
  EXPECT_EQ(tree->capture_count, 250u);
  EXPECT_EQ(tree->root.min_len, 1u);
  EXPECT_FALSE(parse(repeat("(", 251) + "a" + repeat(")", 251)).has_value());
}

TEST(RegexHostile, HugeCountsAreRefusedOrLiteral) {
  // The count has 11 digits, and with a, { and } that makes 14 bytes of text.
  auto literal = parse("a{99999999999}");
  ASSERT_TRUE(literal.has_value());
  EXPECT_EQ(literal->root.min_len, 14u);  // the braces are text
  // Each count or product of nested counts passes 1000 (2^32, 10^6, 10^9, 2 x 1000 = 2000), so
  // none may expand into a large tree.
  for (const char* p : {"a{4294967296}", "a{1000}{1000}", "(?:(?:a{1000}){1000}){1000}", "(?:a{1000}){2}"}) {
    auto tree = parse(p);
    if (tree) {
      EXPECT_EQ(tree->root.kind, NodeKind::Literal) << p;
    } else {
      EXPECT_EQ(tree.error().kind, FailureKind::Invalid) << p;
    }
  }
}

TEST(RegexHostile, LargePatternsGiveTooLarge) {
  const std::string cases[] = {
      repeat("a", 1'000'000),
      repeat("[a-z]", 300'000),
      "(?:" + repeat("x", 300) + "){1000}",
      repeat("(?:.{1000})", 10),
      "(?:\\pL){600}",
  };
  for (const std::string& p : cases) {
    auto tree = parse(p);
    ASSERT_FALSE(tree.has_value()) << p.substr(0, 30);
    EXPECT_EQ(tree.error().kind, FailureKind::TooLarge) << p.substr(0, 30);
  }
  // One .{1000} fits while ten in a row fail, so the size is summed over the whole pattern.
  EXPECT_TRUE(parse(".{1000}").has_value());
}

TEST(RegexHostile, WideInputsStayLinear) {
  // Each "[:" looks ahead for ":]"; one remembered answer keeps this linear.
  auto posix = parse("[" + repeat("[:", 200'000) + "x]");
  // No ':]' ever follows, so each '[:' is just two plain members of one class.
  ASSERT_TRUE(posix.has_value());
  EXPECT_EQ(posix->root.kind, NodeKind::Class);

  auto classes = parse(repeat("[", 100'000));
  // Brackets inside a class are members, so this is one unclosed class rather than deep nesting.
  ASSERT_FALSE(classes.has_value());
  EXPECT_EQ(classes.error().kind, FailureKind::Invalid);

  std::string scattered = "[";
  // Code points step by 2 from 0x100, so none are adjacent and none merge into ranges; the size
  // limit is lifted so only that count is tested.
  for (uint32_t c = 0x100; c < 0x100 + 2 * 60'000; c += 2) {
    char escape[16];
    snprintf(escape, sizeof escape, "\\x{%X}", c);
    scattered += escape;
  }
  auto many = parse(scattered + "]", {.size_limit = UINT64_MAX});
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->root.char_class.ranges().size(), 60'000u);

  auto alternation = parse("a" + repeat("|a", 50'000));
  ASSERT_TRUE(alternation.has_value());
  EXPECT_EQ(alternation->root.children.size(), 50'001u);

  // Each class excludes every code point, so the concatenation can never match, and folding 2,000
  // of them must still finish.
  auto folded = parse("(?i)" + repeat("[^\\x00-\\x{10FFFF}k]", 2'000));
  ASSERT_TRUE(folded.has_value());
  EXPECT_FALSE(folded->root.can_match);
}

}  // namespace
}  // namespace regex_syntax

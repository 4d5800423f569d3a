// The line and block searchers through the search entry: which lines reach
// the sink, with which numbers, and how stop and errors end a search.
#include "quarn-grep/src/searcher/glue.h"

#include <gtest/gtest.h>

#include <random>

#include <string>
#include <vector>

namespace quarn_grep {
namespace {

struct Seen {
  std::string bytes;
  std::uint64_t line;
  std::uint64_t offset;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{" << testing::PrintToString(s.bytes) << ", " << s.line << ", " << s.offset << "}";
}

std::vector<Seen> run(AnyMatcher matcher, std::string_view buf, SearcherConfig config = {}) {
  std::vector<Seen> seen;
  auto result = search(config, matcher, buf, [&](const SinkLine& line) -> SinkResult {
    seen.push_back({std::string(line.bytes()), *line.line_number, line.absolute_byte_offset});
    return true;
  });
  EXPECT_TRUE(result.has_value());
  return seen;
}

TEST(LineSearcher, ReportsEachMatchingLineOnce) {
  LiteralMatcher lit("ab", false);
  std::vector<Seen> expected = {{"ab ab\n", 1, 0}, {"xab", 4, 12}};
  EXPECT_EQ(run(&lit, "ab ab\nzz\nzz\nxab"), expected);
}

TEST(LineSearcher, FoldsCaseForTheLiteralWhenAsked) {
  LiteralMatcher lit("hello", true);
  std::vector<Seen> expected = {{"HeLLo\n", 2, 2}};
  EXPECT_EQ(run(&lit, "a\nHeLLo\nhel lo\n"), expected);
}

TEST(LineSearcher, ReportsAMatchThatRunsAcrossALineOnItsFirstLine) {
  LiteralMatcher lit("a\nb", false);
  std::vector<Seen> expected = {{"xa\n", 1, 0}};
  EXPECT_EQ(run(&lit, "xa\nbc\n"), expected);
}

TEST(LineSearcher, RegexAndMultiLiteralMatchersFindTheirLines) {
  auto re = RegexMatcher::compile("^[0-9]+$", false);
  ASSERT_TRUE(re.has_value());
  std::vector<Seen> numbers = {{"12\n", 2, 2}, {"7", 4, 8}};
  EXPECT_EQ(run(&*re, "a\n12\nb1\n7"), numbers);

  std::vector<std::string> patterns = {"foo", "bar"};
  auto ac = MultiLiteralMatcher::build(patterns, true);
  ASSERT_TRUE(ac.has_value());
  std::vector<Seen> lines = {{"BAR\n", 1, 0}, {"xfoo\n", 3, 9}};
  EXPECT_EQ(run(&*ac, "BAR\nnone\nxfoo\n"), lines);
}

TEST(LineSearcher, RegexLinesMustMatchOnTheirOwn) {
  // "\s*" could run from the empty line into the next; only line 3 matches
  // by itself.
  auto re = RegexMatcher::compile("^\\s*pub", false);
  ASSERT_TRUE(re.has_value());
  std::vector<Seen> expected = {{"  pub x\n", 3, 3}};
  EXPECT_EQ(run(&*re, "a\n\n  pub x\n"), expected);
  // No phantom line after the final terminator.
  auto empty = RegexMatcher::compile("^$", false);
  ASSERT_TRUE(empty.has_value());
  std::vector<Seen> blank = {{"\n", 2, 2}};
  EXPECT_EQ(run(&*empty, "a\n\nb\n"), blank);
  std::vector<Seen> unterminated = {{"\n", 2, 2}};
  EXPECT_EQ(run(&*empty, "a\n\nb"), unterminated);
}

TEST(LineSearcher, StopsQuietlyOrWithTheSinksError) {
  LiteralMatcher lit("a", false);
  int calls = 0;
  auto stopped = search(SearcherConfig{}, &lit, "a\na\na\n", [&](const SinkLine&) -> SinkResult {
    ++calls;
    return calls < 2;
  });
  EXPECT_TRUE(stopped.has_value());
  EXPECT_EQ(calls, 2);
  auto failed = search(SearcherConfig{}, &lit, "a\na\n",
                       [&](const SinkLine&) -> SinkResult { return std::unexpected(std::string("boom")); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "boom");
}

TEST(LineSearcher, RefusesAMismatchedTerminator) {
  LiteralMatcher lit("a", false);
  SearcherConfig config;
  config.line_terminator = 0;
  auto result = search(config, &lit, "a\n", [](const SinkLine&) -> SinkResult { return true; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "grep config error: mismatched line terminators, matcher has 10 but searcher has 0");
  // A multi-line expression search is exempt.
  auto re = RegexMatcher::compile("a", false);
  ASSERT_TRUE(re.has_value());
  config.multi_line = true;
  EXPECT_TRUE(search(config, &*re, "a\n", [](const SinkLine&) -> SinkResult { return true; }).has_value());
}

TEST(BlockSearcher, WidensMatchesToWholeLinesAndMergesTouchingBlocks) {
  SearcherConfig multi;
  multi.multi_line = true;
  struct Case {
    const char* pattern;
    const char* buf;
    std::vector<Seen> expected;
  } cases[] = {
      // A match across a line end covers both lines.
      {"b\nc", "a\nxb\ncy\nz\n", {{"xb\ncy\n", 2, 2}}},
      // A match ending in the terminator ends its block there.
      {"b\n", "a\nb\nc\n", {{"b\n", 2, 2}}},
      // Matches on neighbouring lines merge; a gap keeps blocks apart.
      {"x", "x\nx\ny\nx", {{"x\nx\n", 1, 0}, {"x", 4, 6}}},
      // The last line without a terminator runs to the buffer's end.
      {"c$", "ab\nc", {{"c", 2, 3}}},
  };
  for (const Case& c : cases) {
    auto re = RegexMatcher::compile(c.pattern, false);
    ASSERT_TRUE(re.has_value()) << c.pattern;
    EXPECT_EQ(run(&*re, c.buf, multi), c.expected) << testing::PrintToString(std::string(c.pattern));
  }
}

TEST(BlockSearcher, EmptyMatchesMoveOnByOneByte) {
  SearcherConfig multi;
  multi.multi_line = true;
  auto re = RegexMatcher::compile("z*", false);
  ASSERT_TRUE(re.has_value());
  // Every line holds an empty match; touching blocks merge into one.
  std::vector<Seen> expected = {{"ab\ncd\n", 1, 0}};
  EXPECT_EQ(run(&*re, "ab\ncd\n", multi), expected);
}

}  // namespace
}  // namespace quarn_grep

namespace quarn_grep {
namespace {

// Every line that matches by itself, tested one line at a time.
std::vector<std::uint64_t> lines_matching_alone(const RegexMatcher& re, std::string_view buf) {
  std::vector<std::uint64_t> out;
  std::uint64_t number = 1;
  std::size_t pos = 0;
  while (pos < buf.size()) {
    std::size_t end = line_end(buf, pos, '\n');
    std::size_t content = end > pos && buf[end - 1] == '\n' ? end - 1 : end;
    if (re.find_in(buf, pos, content)) out.push_back(number);
    ++number;
    pos = end;
  }
  return out;
}

// Both ways of searching by line (whole-buffer matches, and candidate lines
// from the required literals) agree with testing each line alone.
TEST(LineSearcher, RegexLineSearchAgreesWithTestingEachLineAlone) {
  struct Pattern {
    const char* text;
    bool literals;
  } patterns[] = {
      {"foo\\w*bar", true},   {"^\\s*baz", true},      {"(foo|qux)\\d", true},  {"[a-z]+\\s+[0-9]", false},
      {"bar$", true},         {"\\bqux\\b", true},     {"x\\s*y", false},        {"(?i)FOO", true},
  };
  std::mt19937 rng(7);
  const char* pieces[] = {"foo", "bar", "baz", "qux", "x", "y", " ", "\n", "\n", "1", "_", "FoO", "\t"};
  for (const Pattern& p : patterns) {
    auto re = RegexMatcher::compile(p.text, false);
    ASSERT_TRUE(re.has_value()) << p.text;
    EXPECT_EQ(re->has_required_literals(), p.literals) << p.text;
    for (int round = 0; round < 200; ++round) {
      std::string buf;
      int n = static_cast<int>(rng() % 40);
      for (int i = 0; i < n; ++i) buf += pieces[rng() % std::size(pieces)];
      std::vector<std::uint64_t> got;
      auto r = search(SearcherConfig{}, &*re, std::string_view(buf), [&](const SinkLine& line) -> SinkResult {
        got.push_back(*line.line_number);
        return true;
      });
      ASSERT_TRUE(r.has_value());
      ASSERT_EQ(got, lines_matching_alone(*re, buf)) << p.text << " on " << testing::PrintToString(buf);
    }
  }
}

}  // namespace
}  // namespace quarn_grep

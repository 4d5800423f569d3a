// The sinks through the real searchers: overlapping literal ranges, CR
// handling, the 512-byte cut, lossy text, context lines and the maximum.
#include "quarn-search/src/grep/sinks.h"

#include <gtest/gtest.h>

#include "quarn-grep/src/searcher/glue.h"

namespace quarn {
namespace {

using quarn_grep::LiteralMatcher;
using quarn_grep::SinkLine;

// Runs a LiteralMatcher over the whole buffer with the default searcher config. Every line the
// searcher reports goes to collect_literal_matches, which fills sink.matches. The options carry
// the context counts and the per-file maximum through to the sink. A failed search is only an
// EXPECT failure, so the caller still gets whatever was collected.
std::vector<GrepMatch> literal_search(std::string_view buf, const std::string& text, bool ignore_case,
                                      GrepOptions options = {}) {
  LiteralMatcher m(text, ignore_case);
  GrepSink sink(options);
  auto r = quarn_grep::search(quarn_grep::SearcherConfig{}, &m, buf,
                              [&](const SinkLine& line) { return collect_literal_matches(sink, m, line); });
  EXPECT_TRUE(r.has_value());
  return sink.matches;
}

TEST(GrepSinks, LiteralRangesMayOverlap) {
  auto found = literal_search("xaaa\n", "aa", false);
  ASSERT_EQ(found.size(), 1u);
  // In "xaaa" the pattern starts at bytes 1 and 2, so the two ranges share byte 2, and col is the
  // first range's start.
  EXPECT_EQ(found[0].match_byte_offsets, (MatchRanges{{1, 3}, {2, 4}}));
  EXPECT_EQ(found[0].col, 1u);
  // Folded search finds the same ranges in other case, more than 4 of them.
  auto many = literal_search("AaAaAaA\n", "aa", true);
  ASSERT_EQ(many.size(), 1u);
  // Starts at bytes 0 through 5 of the 7-byte line give six ranges, the last being {5, 7}.
  EXPECT_EQ(many[0].match_byte_offsets.size(), 6u);
  EXPECT_TRUE(many[0].match_byte_offsets.spilled());
  EXPECT_EQ(many[0].match_byte_offsets[5], (ByteRange{5, 7}));
}

TEST(GrepSinks, DropsTrailingCarriageReturnsButAContextLineKeepsAllButOne) {
  GrepOptions options;
  options.before_context = 1;
  options.after_context = 1;
  // With one context line on each side, the match line loses both of its carriage returns, while
  // "b\r\r" and "c\r\r" keep one each.
  auto found = literal_search("b\r\r\nmatch\r\r\nc\r\r\n", "match", false, options);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line_content, "match");
  EXPECT_EQ(found[0].context_before, (std::vector<std::string>{"b\r"}));
  EXPECT_EQ(found[0].context_after, (std::vector<std::string>{"c\r"}));
}

TEST(GrepSinks, CutsLongLinesAtACharacterBoundary) {
  std::string ascii = std::string(600, 'a') + "\n";
  // Every byte starts an overlapping "aaa" range; the maximum of one keeps the single line, whose
  // text is cut to 512 bytes.
  auto plain = literal_search(ascii, "aaa", false, [] {
    GrepOptions o;
    o.max_matches_per_file = 1;
    return o;
  }());
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].line_content.size(), 512u);
  // The last range is cut at the line's end.
  EXPECT_EQ(plain[0].match_byte_offsets[plain[0].match_byte_offsets.size() - 1], (ByteRange{509, 512}));

  // The two-byte é sits at bytes 511 and 512, so a cut at 512 would split it; the text stops at
  // 511 bytes instead.
  std::string multi = std::string(511, 'a') + "\xc3\xa9" + std::string(80, 'b') + "\n";
  auto cut = literal_search(multi, "a", false);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].line_content, std::string(511, 'a'));
}

TEST(GrepSinks, RecordsALineWhoseOnlyMatchLiesPastTheCut) {
  // The needle begins at byte 600, past the 512-byte cut, so the line is still recorded but has no
  // ranges and col 0.
  std::string line = std::string(600, 'x') + "needle\n";
  auto found = literal_search(line, "needle", false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].match_byte_offsets.empty());
  EXPECT_EQ(found[0].col, 0u);
}

TEST(GrepSinks, ConvertsInvalidUtf8LossilyWhileRangesCountRawBytes) {
  // Each of the two invalid bytes becomes the three-byte replacement character. The range {3, 6}
  // still counts the raw input, where "key" starts after 0xff, 0xfe and the space.
  auto found = literal_search("\xff\xfe key\n", "key", false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line_content, "\xef\xbf\xbd\xef\xbf\xbd key");
  EXPECT_EQ(found[0].match_byte_offsets, (MatchRanges{{3, 6}}));
}

TEST(GrepSinks, KeepsAtMostTheFilesMaximum) {
  GrepOptions options;
  options.max_matches_per_file = 1;
  // A maximum of 1 keeps "a1" and drops "a2"; 0 sets no maximum, so both matching lines come back.
  auto found = literal_search("a1\nb\na2\n", "a", false, options);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line_content, "a1");
  options.max_matches_per_file = 0;
  EXPECT_EQ(literal_search("a1\nb\na2\n", "a", false, options).size(), 2u);
}

TEST(GrepSinks, ContextLinesStopAtTheBufferEdges) {
  // Line starts are 0, 3, 6 and 9, and the last line has no newline and ends at 11. Each case
  // passes one line's byte span and asks for two lines on each side, which the buffer's start or
  // end shortens.
  const std::string buf = "l1\nl2\nl3\nl4";
  struct Case {
    std::size_t start, end;
    std::vector<std::string> before, after;
  } cases[] = {
      {0, 3, {}, {"l2", "l3"}},
      {3, 6, {"l1"}, {"l3", "l4"}},
      {6, 9, {"l1", "l2"}, {"l4"}},
      {9, 11, {"l2", "l3"}, {}},
  };
  for (const Case& c : cases) {
    ContextLines ctx = collect_context_lines(buf, c.start, c.end, 2, 2);
    EXPECT_EQ(ctx.before, c.before) << c.start;
    EXPECT_EQ(ctx.after, c.after) << c.start;
  }
  EXPECT_TRUE(collect_context_lines(buf, 6, 9, 0, 0).before.empty());
}

TEST(GrepSinks, RegexAndMultiLiteralSinksListNonOverlappingRanges) {
  auto re = quarn_grep::RegexMatcher::compile("a+", false);
  ASSERT_TRUE(re.has_value());
  GrepSink sink{GrepOptions{}};
  auto r = quarn_grep::search(quarn_grep::SearcherConfig{}, &*re, std::string_view("aa b aaa\n"),
                              [&](const SinkLine& line) { return collect_regex_matches(sink, *re, line); });
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(sink.matches.size(), 1u);
  // For "a+" the runs "aa" and "aaa" come back as whole ranges {0, 2} and {5, 8}, not as one range
  // per position.
  EXPECT_EQ(sink.matches[0].match_byte_offsets, (MatchRanges{{0, 2}, {5, 8}}));

  std::vector<std::string> patterns = {"ab", "b", "bc"};
  auto ac = quarn_grep::MultiLiteralMatcher::build(patterns, false);
  ASSERT_TRUE(ac.has_value());
  GrepSink multi{GrepOptions{}};
  r = quarn_grep::search(quarn_grep::SearcherConfig{}, &*ac, std::string_view("abc bc\n"),
                         [&](const SinkLine& line) { return collect_multi_literal_matches(multi, *ac, line); });
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(multi.matches.size(), 1u);
  // The first range is "ab" at {0, 2}, and "b" and "bc" starting at byte 1 overlap it and are
  // skipped. At byte 4 the expected range is {4, 5}, the pattern "b", not the longer "bc".
  EXPECT_EQ(multi.matches[0].match_byte_offsets, (MatchRanges{{0, 2}, {4, 5}}));
}

TEST(GrepSinks, TrimmingMovesRangesBackByTheRemovedWhiteSpace) {
  GrepMatch m;
  m.line_content = " \t\xe2\x80\x83x = 1";  // an em space is white space too
  m.col = 5;
  m.match_byte_offsets = {{5, 6}, {1, 3}};
  m.context_before = {"  before"};
  m.context_after = {"\tafter"};
  // A space, a tab and the three-byte em space make five bytes removed. So col 5 becomes 0, {5, 6}
  // becomes {0, 1}, and {1, 3}, lying wholly in the removed part, becomes {0, 0}; the context
  // lines also lose their leading white space.
  trim_match_leading_whitespace(m);
  EXPECT_EQ(m.line_content, "x = 1");
  EXPECT_EQ(m.col, 0u);
  EXPECT_EQ(m.match_byte_offsets, (MatchRanges{{0, 1}, {0, 0}}));
  EXPECT_EQ(m.context_before, (std::vector<std::string>{"before"}));
  EXPECT_EQ(m.context_after, (std::vector<std::string>{"after"}));
}

}  // namespace
}  // namespace quarn

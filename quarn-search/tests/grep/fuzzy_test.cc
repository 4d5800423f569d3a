// The fuzzy grep's derived parameters as a table, the closeness test, the
// character ranges of matched positions, and the worker on real lines.
#include "quarn-search/src/grep/fuzzy.h"

#include <gtest/gtest.h>

#include "quarn-search/tests/grep/grep_fixture.h"

namespace quarn {
namespace {

// The rows fix each field against the length: max_span is three times the length (6 gives 18),
// max_gaps is the length over three but never under two (9 gives 3, 100 gives 33, 6 and below give
// 2), and max_typos goes from 0 at one or two bytes to 1 at three and 2 from six on.
TEST(FuzzyGrepParams, DerivedFromTheTextLength) {
  struct Case {
    std::size_t len;
    std::size_t max_typos;
    std::uint16_t min_score;
    std::size_t max_span;
    std::size_t max_gaps;
  } cases[] = {
      {1, 0, 8, 3, 2},     {2, 0, 16, 6, 2},    {3, 1, 24, 9, 2},   {6, 2, 48, 18, 2},
      {9, 2, 72, 27, 3},   {81, 2, 648, 243, 27},
      // The 16-bit product wraps from 82 bytes on.
      {82, 2, 0, 246, 27}, {100, 2, 144, 300, 33},
  };
  for (const Case& c : cases) {
    FuzzyGrepParams p = fuzzy_grep_params(std::string(c.len, 'q'));
    EXPECT_EQ(p.needle_len, c.len);
    EXPECT_EQ(p.max_typos, c.max_typos) << c.len;
    EXPECT_EQ(p.min_score, c.min_score) << c.len;
    EXPECT_EQ(p.max_span, c.max_span) << c.len;
    EXPECT_EQ(p.max_gaps, c.max_gaps) << c.len;
  }
}

TEST(FuzzyGrepParams, NeedleBytesAndDistinctCount) {
  FuzzyGrepParams abc = fuzzy_grep_params("abc");
  // Each letter appears as its lower then its upper case, in order of first appearance; the 'A' of
  // "aA_1" adds nothing because 'a' already brought it, and '_' and digits appear once.
  EXPECT_EQ(abc.needle_bytes, (std::vector<unsigned char>{'a', 'A', 'b', 'B', 'c', 'C'}));
  // Three distinct letters less the one typo allowed at length three give 2.
  EXPECT_EQ(abc.min_distinct, 2u);
  FuzzyGrepParams mixed = fuzzy_grep_params("aA_1");
  EXPECT_EQ(mixed.needle_bytes, (std::vector<unsigned char>{'a', 'A', '_', '1'}));
  EXPECT_EQ(mixed.min_distinct, 2u);  // a, _, 1 less one typo
  // One byte allows no typo, so its single distinct byte is required.
  EXPECT_EQ(fuzzy_grep_params("x").min_distinct, 1u);
}

TEST(FuzzyGrepParams, MatcherConfiguration) {
  drelm::MatcherConfig c = fuzzy_grep_matcher_config("abcdef", false);
  EXPECT_EQ(c.max_typos, std::optional<std::uint16_t>(2));
  drelm::Scoring expected{12, 6, 5, 1, 0, 4, 4, 100, 4};
  EXPECT_EQ(c.scoring, expected);
  EXPECT_FALSE(c.sort);
  // Passing true zeroes the capitalization bonus; the worker fixture below builds its matcher this
  // way.
  EXPECT_EQ(fuzzy_grep_matcher_config("abcdef", true).scoring.capitalization_bonus, 0);
}

// Six bytes give max_typos 2, max_span 18 and max_gaps 2, so at least four positions are needed;
// the span is last minus first plus one, and density is positions times 100 over span, so 400 / 9
// gives 44.
TEST(FuzzyGrepAcceptance, SpanDensityAndGaps) {
  FuzzyGrepParams six = fuzzy_grep_params("abcdef");
  struct Case {
    std::vector<std::size_t> positions;
    bool accepted;
  } cases[] = {
      {{0, 1, 2, 3, 4, 5}, true},
      // 4 positions over 9 bytes: density 44 is below 65.
      {{0, 3, 6, 8}, false},
      // 4 positions over 6 bytes: density 66, two gaps.
      {{0, 1, 3, 5}, true},
      // Three gaps are one too many.
      {{0, 2, 4, 5, 7, 8}, false},
      // Fewer than needle length less typos.
      {{0, 1, 2}, false},
      // A span over 3 times the length.
      {{0, 1, 2, 3, 4, 19}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fuzzy_line_accepted(c.positions, six), c.accepted) << testing::PrintToString(c.positions);
  FuzzyGrepParams one = fuzzy_grep_params("x");
  // A single position has a span of one and no gap, so the one-byte needle passes at offset 4.
  EXPECT_TRUE(fuzzy_line_accepted(std::vector<std::size_t>{4}, one));
}

TEST(FuzzyGrepRanges, CoverWholeCharactersAndMerge) {
  // Ranges are half-open byte pairs; positions 0, 1 and 2 are adjacent and merge into {0, 3},
  // while 4 stands alone as {4, 5}.
  EXPECT_EQ(fuzzy_match_ranges("abcdef", std::vector<std::size_t>{0, 1, 2, 4}), (MatchRanges{{0, 3}, {4, 5}}));
  // "é" is bytes 1 and 2: a position on either names the whole character.
  EXPECT_EQ(fuzzy_match_ranges("a\xc3\xa9z", std::vector<std::size_t>{2, 3}), (MatchRanges{{1, 4}}));
  // Position 9 lies past the two-byte text and yields no range.
  EXPECT_EQ(fuzzy_match_ranges("ab", std::vector<std::size_t>{1, 9}), (MatchRanges{{1, 2}}));
  // Each character's half-open byte range: 'a' is {0, 1} and the two-byte character is {1, 3}.
  EXPECT_EQ(collect_char_ranges("a\xc3\xa9"),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 3}}));
}

class FuzzyWorkerTest : public testing::Test {
 protected:
  // Each call replaces the table, so one test can run several contents; the options are copied
  // into options_ because WorkerShared keeps only their address.
  std::optional<FileGrepResult> run(const std::string& text, const std::string& content, GrepOptions options = {}) {
    table_ = std::make_unique<greptest::GrepTable>();
    table_->add("f.txt", content);
    table_->finish();
    auto matcher = drelm::new_matcher(text, fuzzy_grep_matcher_config(text, true));
    EXPECT_TRUE(matcher.has_value());
    FuzzyWorker worker{*matcher, ReadBuffer()};
    SearchControl control(0, nullptr);
    options_ = options;
    WorkerShared shared{&options_, table_->inputs().stores, table_->inputs().base, &table_->budget()};
    return fuzzy_grep_file(table_->file("f.txt"), 0, 0, worker, control, fuzzy_grep_params(text), shared);
  }
  std::unique_ptr<greptest::GrepTable> table_;
  GrepOptions options_;
};

TEST_F(FuzzyWorkerTest, KeepsLinesWhoseMatchIsCloseTogether) {
  // Five lines: the exact match, a lone carriage return, the spread-out letters, a one-typo match,
  // and a line with no match. The spread line has seven gaps, far over the two allowed at eight
  // bytes.
  auto r = run("greeting", "let greeting = 1;\n\r\ng r e e t i n g spread out\nlet greting = 2;\nnothing\n");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->matches.size(), 2u);
  const GrepMatch& exact = r->matches[0];
  EXPECT_EQ(exact.line_number, 1u);
  EXPECT_EQ(exact.byte_offset, 0u);
  // The range covers "greeting" at bytes 4 to 12 of the line, and col is the start of that range.
  EXPECT_EQ(exact.match_byte_offsets, (MatchRanges{{4, 12}}));
  EXPECT_EQ(exact.col, 4u);
  ASSERT_TRUE(exact.fuzzy_score.has_value());
  EXPECT_TRUE(exact.context_before.empty());
  // The line of a lone carriage return is left out but still numbered.
  const GrepMatch& typo = r->matches[1];
  EXPECT_EQ(typo.line_number, 4u);
  EXPECT_EQ(typo.line_content, "let greting = 2;");
  ASSERT_TRUE(typo.fuzzy_score.has_value());
  // The missing 'e' costs score, so the typo match ranks below the exact one.
  EXPECT_LT(*typo.fuzzy_score, *exact.fuzzy_score);
}

TEST_F(FuzzyWorkerTest, DropsALongLineWhoseMatchLiesPastTheCut) {
  // 600 filler bytes put the needle past byte 512, where the line is cut, so the file yields
  // nothing.
  EXPECT_FALSE(run("needle", std::string(600, 'x') + "needle\n").has_value());
  auto r = run("needle", "needle " + std::string(600, 'x') + "\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->matches[0].line_content.size(), 512u);
}

TEST_F(FuzzyWorkerTest, StopsAtTheFilesMaximumAndOnTheBytePrefilter) {
  GrepOptions one;
  one.max_matches_per_file = 1;
  // Both lines match, but max_matches_per_file of 1 keeps only the first.
  auto r = run("alpha", "alpha\nalpha\n", one);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->matches.size(), 1u);
  // No byte of the text in the file at all.
  EXPECT_FALSE(run("xyz", "aaaa\nbbbb\n").has_value());
}

TEST_F(FuzzyWorkerTest, PassesOverInvalidLinesOfAnInvalidFile) {
  // Byte 0xff is not valid UTF-8, so the first line is passed over even though it holds "token";
  // the second line is still found and keeps its number 2.
  auto r = run("token", "tok\xff" "en token\ntoken ok\n");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->matches.size(), 1u);
  EXPECT_EQ(r->matches[0].line_number, 2u);
}

}  // namespace
}  // namespace quarn

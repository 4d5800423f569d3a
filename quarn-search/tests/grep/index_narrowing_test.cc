// Narrowing by a real bigram index built over real files: plain, fuzzy and
// regex queries, the overlay's tombstones and changed files, and patterns.
#include "quarn-search/src/grep/index_narrowing.h"

#include <gtest/gtest.h>

#include <bit>

#include "quarn-search/src/bigram/bigram_filter.h"
#include "quarn-search/src/bigram/bigram_overlay.h"
#include "quarn-search/tests/grep/grep_fixture.h"

namespace quarn {
namespace {

// 64 files of filler whose pairs are in every file (so they get no
// column); "zebra" in files 0..7 and "lemur" in files 8..13.
class IndexNarrowing : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 64; ++i) {
      std::string content = "xxxx yyyy\nxxxx yyyy\n";
      if (i < 8) content += "a zebra here\n";
      if (i >= 8 && i < 14) content += "one lemur\n";
      table_.add("f" + std::to_string(i) + ".txt", content);
    }
    table_.finish();
    filter_ = build_bigram_index(table_.files(), table_.base().string(), table_.store());
    ASSERT_EQ(filter_.populated, 64u);
  }

  // Bit i lives in word i / 64 at bit i % 64 (file 70 is bit 6 of word 1). Only bits below base
  // are read, and no narrowing gives an empty list.
  static std::vector<std::size_t> files_of(const std::optional<CandidateBits>& bits) {
    std::vector<std::size_t> out;
    if (!bits) return out;
    for (std::size_t i = 0; i < bits->base; ++i)
      if ((bits->words[i / 64] >> (i % 64)) & 1) out.push_back(i);
    return out;
  }
  static std::vector<std::size_t> range(std::size_t from, std::size_t to) {
    std::vector<std::size_t> out;
    for (std::size_t i = from; i < to; ++i) out.push_back(i);
    return out;
  }

  greptest::GrepTable table_;
  BigramFilter filter_;
};

TEST_F(IndexNarrowing, PlainTextKeepsOnlyFilesWithEveryPair) {
  GrepIndex index{&filter_, nullptr};
  // Upper-case text still finds the lower-case files 0..7, so pairs are compared without case.
  auto bits = narrow_by_index(index, NarrowingQuery::PlainText, "ZEBRA", 64);
  ASSERT_TRUE(bits.has_value());
  EXPECT_EQ(bits->base, 64u);
  EXPECT_EQ(files_of(bits), range(0, 8));
  // Pairs the index has no column for narrow nothing.
  EXPECT_FALSE(narrow_by_index(index, NarrowingQuery::PlainText, "xxxx", 64).has_value());
  // One byte holds no pair at all, so there is nothing to narrow by.
  EXPECT_FALSE(narrow_by_index(index, NarrowingQuery::PlainText, "z", 64).has_value());
}

TEST_F(IndexNarrowing, NothingNarrowsWithoutAnIndexOrWithAnEmptyOne) {
  EXPECT_FALSE(narrow_by_index(GrepIndex{}, NarrowingQuery::PlainText, "zebra", 64).has_value());
  BigramFilter empty;
  // A default filter has populated 0, which counts as having no index.
  EXPECT_EQ(empty.populated, 0u);
  EXPECT_FALSE(narrow_by_index(GrepIndex{&empty, nullptr}, NarrowingQuery::PlainText, "zebra", 64).has_value());
}

TEST_F(IndexNarrowing, FuzzyAndRegexQueriesNarrowToo) {
  GrepIndex index{&filter_, nullptr};
  auto fuzzy = narrow_by_index(index, NarrowingQuery::Fuzzy, "zebra", 64);
  ASSERT_TRUE(fuzzy.has_value());
  std::vector<std::size_t> fuzzy_files = files_of(fuzzy);
  // Fuzzy narrowing must keep every exact file but may keep more, so only inclusion and a count
  // under 64 are checked.
  for (std::size_t f : range(0, 8)) EXPECT_NE(std::find(fuzzy_files.begin(), fuzzy_files.end(), f), fuzzy_files.end());
  EXPECT_LT(fuzzy_files.size(), 64u);
  auto regex = narrow_by_index(index, NarrowingQuery::Regex, "zebra|lemur", 64);
  // An alternation unites the sets of its branches: 0..7 and 8..13.
  EXPECT_EQ(files_of(regex), range(0, 14));
  // A wildcard between z and a leaves no pair that every match must hold.
  EXPECT_FALSE(narrow_by_index(index, NarrowingQuery::Regex, "z.*a", 64).has_value());
}

TEST_F(IndexNarrowing, OverlayClearsTombstonesAndAddsChangedFiles) {
  BigramOverlay overlay = bigram_overlay_new(64);
  overlay_mark_removed(overlay, 3);
  overlay_update_file(overlay, 20, "now a zebra too");
  overlay_update_file(overlay, 21, "something else");
  GrepIndex index{&filter_, &overlay};
  // File 3 holds zebra but is removed, file 20 now holds it through the overlay, and file 21
  // changed without it.
  std::vector<std::size_t> expected = {0, 1, 2, 4, 5, 6, 7, 20};
  EXPECT_EQ(files_of(narrow_by_index(index, NarrowingQuery::PlainText, "zebra", 64)), expected);
  // Changed files join every fuzzy or regex search.
  std::vector<std::size_t> regex = files_of(narrow_by_index(index, NarrowingQuery::Regex, "zebra", 64));
  // File 21 lacks the text yet is kept for regex, while removed file 3 is still dropped.
  EXPECT_NE(std::find(regex.begin(), regex.end(), 21u), regex.end());
  EXPECT_EQ(std::find(regex.begin(), regex.end(), 3u), regex.end());
}

TEST_F(IndexNarrowing, FilesPastTheIndexAreAlwaysCandidates) {
  GrepIndex index{&filter_, nullptr};
  auto bits = narrow_by_index(index, NarrowingQuery::PlainText, "zebra", 70);
  ASSERT_TRUE(bits.has_value());
  // base stays at the index's 64 files even for 70 candidates, so files 64..69 are not described
  // by the bits.
  EXPECT_EQ(bits->base, 64u);
}

TEST_F(IndexNarrowing, PatternsUniteAndAnyUnnarrowablePatternNarrowsNothing) {
  GrepIndex index{&filter_, nullptr};
  std::vector<std::string> both = {"zebra", "lemur"};
  EXPECT_EQ(files_of(narrow_patterns_by_index(index, both, 64)), range(0, 14));
  std::vector<std::string> with_short = {"zebra", "x"};
  // "x" alone cannot narrow, and one unnarrowable pattern makes the whole union impossible.
  EXPECT_FALSE(narrow_patterns_by_index(index, with_short, 64).has_value());
  // Removed files are not cleared here; the candidate test drops them.
  BigramOverlay overlay = bigram_overlay_new(64);
  overlay_mark_removed(overlay, 0);
  std::vector<std::string> one = {"zebra"};
  // File 0 is removed but is still set in the bits.
  EXPECT_EQ(files_of(narrow_patterns_by_index(GrepIndex{&filter_, &overlay}, one, 64)), range(0, 8));
}

TEST_F(IndexNarrowing, TheDriverReadsOnlyTheNarrowedFiles) {
  GrepInputs inputs = table_.inputs();
  inputs.index = GrepIndex{&filter_, nullptr};
  std::string text = "zebra";
  GrepResult r = grep_search(inputs, query::parse_grep_query(text), greptest::all_matches(GrepMode::PlainText));
  // Eight files pass the narrowing and all eight hold a match, while total_files still counts all
  // 64.
  EXPECT_EQ(r.filtered_file_count, 8u);
  EXPECT_EQ(r.files.size(), 8u);
  EXPECT_EQ(r.total_files, 64u);
}

}  // namespace
}  // namespace quarn

// The drivers on a fixture of two files, in every mode: exact lines,
// offsets, columns and ranges, the regex fallback, multi-line search,
// context, smart case, page limits and the size limit.
#include "quarn-search/src/grep/driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quarn-search/tests/grep/grep_fixture.h"

namespace quarn {
namespace {

using greptest::all_matches;

// Offsets: main.rs lines start at 0, 13, 14, 30, 65, 97; notes.md lines at
// 0, 8, 26, 47.
constexpr std::string_view kMain =
    "use std::io;\n"
    "\n"
    "pub fn main() {\n"
    "    let greeting = \"Hello, World\";\n"
    "    println!(\"{}\\n\", greeting);\n"
    "}\n";
// The last line has no trailing newline, so the final line must be found up to the end of the
// file.
constexpr std::string_view kNotes =
    "# Notes\n"
    "hello world again\n"
    "HELLO WORLD shouting\n"
    "last line, no newline";

// One match flattened for comparison: the 1-based line number, the byte offset where that line
// starts in the file, and the column and ranges as byte positions within the line. The defaulted
// equality lets whole vectors be compared.
struct Row {
  std::string file;
  std::uint64_t line;
  std::uint64_t offset;
  std::uint64_t col;
  std::vector<ByteRange> ranges;
  friend bool operator==(const Row&, const Row&) = default;
};

// Lets gtest print a mismatched row readably, with its ranges as (start,end) pairs.
std::ostream& operator<<(std::ostream& out, const Row& r) {
  out << r.file << ":" << r.line << " @" << r.offset << " col " << r.col << " [";
  for (auto [s, e] : r.ranges) out << "(" << s << "," << e << ")";
  return out << "]";
}

class GrepDriver : public testing::Test {
 protected:
  void SetUp() override {
    table_.add("src/main.rs", kMain);
    table_.add("docs/notes.md", kNotes);
    table_.finish();
  }

  // The query text is kept in the fixture rather than in a temporary, so it lasts as long as the
  // test.
  GrepResult search(const char* query, GrepOptions options) {
    query_text_ = query;
    return grep_search(table_.inputs(), query::parse_grep_query(query_text_), options);
  }

  // at() throws on a file_index outside r.files, so a bad index fails the test instead of reading
  // past the vector.
  std::vector<Row> rows(const GrepResult& r) const {
    std::vector<Row> out;
    for (const GrepMatch& m : r.matches)
      out.push_back(Row{table_.path_of(r.files.at(m.file_index)), m.line_number, m.byte_offset, m.col,
                        m.match_byte_offsets.to_vector()});
    return out;
  }

  greptest::GrepTable table_;
  std::string query_text_;
};

// all_matches for the mode, with smart case switched on.
GrepOptions smart(GrepMode mode) {
  GrepOptions o = all_matches(mode);
  o.smart_case = true;
  return o;
}

TEST_F(GrepDriver, PlainTextWithSmartCase) {
  GrepResult r = search("hello", smart(GrepMode::PlainText));
  std::vector<Row> expected = {
      {"src/main.rs", 4, 30, 20, {{20, 25}}},
      {"docs/notes.md", 2, 8, 0, {{0, 5}}},
      {"docs/notes.md", 3, 26, 0, {{0, 5}}},
  };
  EXPECT_EQ(rows(r), expected);
  EXPECT_EQ(r.matches[0].line_content, "    let greeting = \"Hello, World\";");
  EXPECT_EQ(r.matches[2].line_content, "HELLO WORLD shouting");
  EXPECT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files_with_matches, 2u);
  EXPECT_EQ(r.total_files, 2u);
  EXPECT_EQ(r.filtered_file_count, 2u);
  EXPECT_EQ(r.total_files_searched, 2u);
  EXPECT_EQ(r.next_file_offset, 0u);
  EXPECT_FALSE(r.regex_fallback_error.has_value());
  EXPECT_FALSE(r.matches[0].fuzzy_score.has_value());

  // One capital makes case matter.
  std::vector<Row> exact = {{"src/main.rs", 4, 30, 20, {{20, 25}}}};
  EXPECT_EQ(rows(search("Hello", smart(GrepMode::PlainText))), exact);
}

TEST_F(GrepDriver, RegexMatchesWithRangesAndCase) {
  std::vector<Row> fn = {{"src/main.rs", 3, 14, 0, {{0, 11}}}};
  // The range covers the whole match, "pub fn main" (0 to 11), not only the captured name.
  EXPECT_EQ(rows(search("^\\s*pub fn (\\w+)", all_matches(GrepMode::Regex))), fn);
  std::vector<Row> words = {
      {"src/main.rs", 4, 30, 27, {{27, 32}}},
      {"docs/notes.md", 3, 26, 6, {{6, 11}}},
  };
  // The capital W keeps case, so "World" in main.rs (27 to 32) and "WORLD" in notes.md match, and
  // the lowercase "world" does not.
  EXPECT_EQ(rows(search("W\\w+", smart(GrepMode::Regex))), words);
}

TEST_F(GrepDriver, RegexThatDoesNotCompileFallsBackToPlainText) {
  GrepResult r = search("(", all_matches(GrepMode::Regex));
  ASSERT_TRUE(r.regex_fallback_error.has_value());
  // The error text from the regex compile is kept, and "(" is then searched literally. It appears
  // after "pub fn main" at column 11 and after "    println!" at column 12.
  EXPECT_NE(r.regex_fallback_error->find("missing )"), std::string::npos) << *r.regex_fallback_error;
  std::vector<Row> expected = {
      {"src/main.rs", 3, 14, 11, {{11, 12}}},
      {"src/main.rs", 5, 65, 12, {{12, 13}}},
  };
  EXPECT_EQ(rows(r), expected);
}

TEST_F(GrepDriver, NewlineEscapeSearchesAcrossLines) {
  GrepResult block = search("greeting = .*\\n\\s+println", all_matches(GrepMode::Regex));
  std::vector<Row> expected = {{"src/main.rs", 4, 30, 8, {{8, 46}}}};
  EXPECT_EQ(rows(block), expected);
  EXPECT_EQ(block.matches[0].line_content,
            "    let greeting = \"Hello, World\";\n    println!(\"{}\\n\", greeting);");
  // In plain text the match is reported on its first line, without a range.
  std::vector<Row> plain = {{"docs/notes.md", 2, 8, 0, {}}};
  EXPECT_EQ(rows(search("again\\nHELLO", smart(GrepMode::PlainText))), plain);
}

TEST_F(GrepDriver, ContextLinesAndTrimming) {
  GrepOptions o = all_matches(GrepMode::PlainText);
  o.before_context = 1;
  o.after_context = 1;
  GrepResult r = search("again", o);
  ASSERT_EQ(r.matches.size(), 1u);
  EXPECT_EQ(r.matches[0].context_before, (std::vector<std::string>{"# Notes"}));
  EXPECT_EQ(r.matches[0].context_after, (std::vector<std::string>{"HELLO WORLD shouting"}));

  o.trim_whitespace = true;
  o.before_context = 0;
  o.after_context = 0;
  GrepResult trimmed = search("greeting", o);
  ASSERT_EQ(trimmed.matches.size(), 2u);
  EXPECT_EQ(trimmed.matches[0].line_content, "let greeting = \"Hello, World\";");
  EXPECT_EQ(trimmed.matches[0].col, 4u);
  EXPECT_EQ(trimmed.matches[0].match_byte_offsets, (MatchRanges{{4, 12}}));
}

TEST_F(GrepDriver, MultiLiteralWithSmartCase) {
  GrepOptions o = smart(GrepMode::PlainText);
  std::vector<std::string> cased = {"greeting", "WORLD"};
  std::vector<Row> expected = {
      {"src/main.rs", 4, 30, 8, {{8, 16}}},
      {"src/main.rs", 5, 65, 21, {{21, 29}}},
      {"docs/notes.md", 3, 26, 6, {{6, 11}}},
  };
  EXPECT_EQ(rows(grep_files(table_.inputs(), cased, {}, o)), expected);

  std::vector<std::string> folded = {"hello", "notes", ""};
  std::vector<Row> any_case = {
      {"src/main.rs", 4, 30, 20, {{20, 25}}},
      {"docs/notes.md", 1, 0, 2, {{2, 7}}},
      {"docs/notes.md", 2, 8, 0, {{0, 5}}},
      {"docs/notes.md", 3, 26, 0, {{0, 5}}},
  };
  // All literals are lowercase, so case is ignored. "notes" finds "# Notes" at column 2. The empty
  // literal matches no line by itself, so only the four lines with a real hit are returned.
  EXPECT_EQ(rows(grep_files(table_.inputs(), folded, {}, o)), any_case);

  std::vector<std::string> only_empty = {"", ""};
  // With only empty literals nothing matches, yet the totals still count both files.
  GrepResult none = grep_files(table_.inputs(), only_empty, {}, o);
  EXPECT_TRUE(none.matches.empty());
  EXPECT_EQ(none.total_files, 2u);
  EXPECT_EQ(none.filtered_file_count, 2u);
}

TEST_F(GrepDriver, FuzzyModeFindsTheTextWithATypo) {
  GrepResult r = search("greting", smart(GrepMode::Fuzzy));
  ASSERT_EQ(r.matches.size(), 2u);
  EXPECT_EQ(r.matches[0].line_number, 4u);
  EXPECT_EQ(r.matches[1].line_number, 5u);
  for (const GrepMatch& m : r.matches) {
    EXPECT_EQ(table_.path_of(r.files.at(m.file_index)), "src/main.rs");
    EXPECT_TRUE(m.fuzzy_score.has_value());
    ASSERT_FALSE(m.match_byte_offsets.empty());
    std::string_view hit = std::string_view(m.line_content).substr(m.match_byte_offsets[0].first);
    EXPECT_EQ(hit.substr(0, 2), "gr");
  }
  EXPECT_EQ(r.total_files_searched, 1u);
}

// Each match is checked, so any fuzzy hit on a line other than the fn line must stay unmarked.
// With the option off, no line is marked at all.
TEST_F(GrepDriver, MarksDefinitionLinesWhenAsked) {
  for (GrepMode mode : {GrepMode::PlainText, GrepMode::Fuzzy}) {
    GrepOptions o = all_matches(mode);
    o.classify_definitions = true;
    GrepResult r = search("main", o);
    ASSERT_FALSE(r.matches.empty()) << static_cast<int>(mode);
    for (const GrepMatch& m : r.matches)
      EXPECT_EQ(m.is_definition, m.line_content == "pub fn main() {") << m.line_content;
    o.classify_definitions = false;
    for (const GrepMatch& m : search("main", o).matches) EXPECT_FALSE(m.is_definition);
  }
}

// The budget is spent here. With the second argument true, stopping waits until two matches are
// collected; with false, it stops at once. A zero budget with an abort flag ignores elapsed time,
// and only setting the flag stops it.
TEST(GrepSearchControl, BudgetAppliesAfterTwoMatchesExceptInFuzzyMode) {
  SearchControl control(1, nullptr);
  control.start -= std::chrono::seconds(10);  // the budget is long spent
  EXPECT_FALSE(control.check_stop(8, true));
  EXPECT_FALSE(control.stopped());
  EXPECT_TRUE(control.check_stop(8, false));
  EXPECT_TRUE(control.stopped());
  SearchControl counted(1, nullptr);
  counted.start -= std::chrono::seconds(10);
  counted.matches_collected = 2;
  EXPECT_TRUE(counted.check_stop(8, true));
  SearchControl unbounded(0, std::make_shared<std::atomic<bool>>(false));
  unbounded.start -= std::chrono::seconds(10);
  unbounded.matches_collected = 5;
  EXPECT_FALSE(unbounded.check_stop(8, true));
  unbounded.abort->store(true);
  EXPECT_TRUE(unbounded.check_stop(8, true));
}

// The searched prefix ends at the lowest skipped position, whatever order
// the workers skipped in. A spent budget still searches the first
// candidate; an abort does not.
TEST(GrepSearchControl, SkipsEndTheSearchedPrefix) {
  // Position 0 is not stopped even with the budget spent. With no skip, searched_before(100)
  // returns 100. After skips at 40, 16 and 24 the lowest, 16, is kept. searched_before(8) stays 8
  // because it is below that.
  SearchControl control(1, nullptr);
  control.start -= std::chrono::seconds(10);
  EXPECT_FALSE(control.check_stop(0, false));
  EXPECT_EQ(control.searched_before(100), 100u);
  for (std::size_t position : {40, 16, 24}) EXPECT_TRUE(control.check_stop(position, false));
  EXPECT_EQ(control.searched_before(100), 16u);
  EXPECT_EQ(control.searched_before(8), 8u);

  // An abort stops even position 0, so nothing counts as searched.
  SearchControl aborted(0, std::make_shared<std::atomic<bool>>(true));
  EXPECT_TRUE(aborted.check_stop(0, true));
  EXPECT_EQ(aborted.searched_before(10), 0u);
}

// Workers of one batch skip at once: whatever the interleaving, the
// smallest skipped position is kept.
TEST(GrepSearchControl, ConcurrentSkipsKeepTheSmallestPosition) {
  // Positions are 100 + i * 8 + t. Thread 0 at i = 0 gives 100, the lowest, and every thread's
  // last call is its own minimum. A lost lowering would leave a value above 100.
  constexpr std::size_t kThreads = 8, kPerThread = 2000;
  for (int round = 0; round < 100; ++round) {
    SearchControl control(0, std::make_shared<std::atomic<bool>>(true));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // The spin holds every thread until all are started, so that their stores overlap.
        while (!go.load()) {
        }
        // Each thread goes downwards over its own positions, so that every
        // store lowers the value and a lost update shows.
        for (std::size_t i = kPerThread; i-- > 0;) control.check_stop(100 + i * kThreads + t, false);
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(control.searched_before(1u << 20), 100u) << "round " << round;
  }
}

TEST_F(GrepDriver, FuzzyTextOverTheMatchersBoundGivesAnEmptyPage) {
  // A 4000-byte fuzzy pattern is too long for the matcher. The page comes back empty, but the file
  // counts are still filled in.
  query_text_ = std::string(4000, 'e');
  GrepResult r = grep_search(table_.inputs(), query::parse_grep_query(query_text_), all_matches(GrepMode::Fuzzy));
  EXPECT_TRUE(r.matches.empty());
  EXPECT_EQ(r.total_files, 2u);
  EXPECT_EQ(r.filtered_file_count, 2u);
}

// page_limit 0 returns exactly one file with all of its matches ("e" and "greeting" each hit
// several main.rs lines). next_file_offset 1 points at notes.md for the next page.
TEST_F(GrepDriver, PageLimitZeroTakesOneFileWhole) {
  for (GrepMode mode : {GrepMode::PlainText, GrepMode::Fuzzy}) {
    GrepOptions o = all_matches(mode);
    o.page_limit = 0;
    GrepResult r = search(mode == GrepMode::Fuzzy ? "greeting" : "e", o);
    ASSERT_EQ(r.files.size(), 1u) << static_cast<int>(mode);
    EXPECT_EQ(table_.path_of(r.files[0]), "src/main.rs");
    EXPECT_GE(r.matches.size(), 2u);
    EXPECT_EQ(r.total_files_searched, 1u);
    EXPECT_EQ(r.next_file_offset, 1u);
  }
}

TEST_F(GrepDriver, MaxFileSizeLeavesLargerFilesOut) {
  GrepOptions o = all_matches(GrepMode::PlainText);
  // One byte under main.rs's size leaves it out. At exactly its size it is kept again, so this
  // limit is inclusive as well.
  o.max_file_size = kMain.size() - 1;
  GrepResult r = search("l", o);
  ASSERT_FALSE(r.files.empty());
  for (const FileItem* f : r.files) EXPECT_EQ(table_.path_of(f), "docs/notes.md");
  EXPECT_EQ(r.filtered_file_count, 1u);
  EXPECT_EQ(r.total_files, 2u);
  o.max_file_size = kMain.size();
  EXPECT_EQ(search("l", o).filtered_file_count, 2u);
}

TEST_F(GrepDriver, EmptyQueriesAndPagesPastTheEnd) {
  // A query of only spaces finds nothing, but the file totals are still reported.
  GrepResult empty = search("   ", all_matches(GrepMode::PlainText));
  EXPECT_TRUE(empty.matches.empty());
  EXPECT_EQ(empty.total_files, 2u);
  EXPECT_EQ(empty.filtered_file_count, 2u);

  GrepOptions o = all_matches(GrepMode::PlainText);
  // Offset 2 lies past both files. next_file_offset 0 then means there is no further page.
  o.file_offset = 2;
  GrepResult past = search("hello", o);
  EXPECT_TRUE(past.matches.empty());
  EXPECT_EQ(past.filtered_file_count, 2u);
  EXPECT_EQ(past.next_file_offset, 0u);

  // Both files are searched and neither matches, so no files are returned and no page follows.
  GrepResult nothing = search("absent", all_matches(GrepMode::PlainText));
  EXPECT_TRUE(nothing.files.empty());
  EXPECT_EQ(nothing.total_files_searched, 2u);
  EXPECT_EQ(nothing.next_file_offset, 0u);
}

TEST_F(GrepDriver, AbortedSearchCountsNoFileItSkipped) {
  GrepOptions o = all_matches(GrepMode::PlainText);
  o.abort_signal = std::make_shared<std::atomic<bool>>(true);
  // The first file sees the flag and is skipped. The second is searched
  // (only every 8th file checks) and holds the text too, but it lies past
  // the skipped one: the page ends before both, to be resumed there.
  GrepResult r = search("hello", o);
  EXPECT_TRUE(r.files.empty());
  EXPECT_TRUE(r.matches.empty());
  EXPECT_EQ(r.total_files_searched, 0u);
  EXPECT_EQ(r.next_file_offset, 0u);

  o.file_offset = 1;
  // Starting at notes.md, the file is skipped again. next_file_offset stays 1, so resuming starts
  // at that same file.
  GrepResult later = search("hello", o);
  EXPECT_TRUE(later.files.empty());
  EXPECT_EQ(later.total_files_searched, 0u);
  EXPECT_EQ(later.next_file_offset, 1u);
}

TEST(GrepDriverEscapes, DoubledBackslashSearchesForTheBackslashAndN) {
  greptest::GrepTable t;
  t.add("a.txt", "a\\\\nb\na\nb\n");  // a\\nb, a, b: the first line holds two backslashes
  t.finish();
  std::string doubled = "a\\\\nb";  // the query a\\nb
  // The match range (0,5) spans all five bytes of the first line, so both backslashes of the query
  // are matched literally rather than turned into a line break.
  GrepResult r = grep_search(t.inputs(), query::parse_grep_query(doubled), all_matches(GrepMode::PlainText));
  ASSERT_EQ(r.matches.size(), 1u);
  EXPECT_EQ(r.matches[0].line_number, 1u);
  EXPECT_EQ(r.matches[0].match_byte_offsets, (MatchRanges{{0, 5}}));
  std::string single = "a\\nb";  // the query a\nb: a line feed between a and b
  GrepResult multi = grep_search(t.inputs(), query::parse_grep_query(single), all_matches(GrepMode::PlainText));
  ASSERT_EQ(multi.matches.size(), 1u);
  EXPECT_EQ(multi.matches[0].line_number, 2u);
  EXPECT_TRUE(multi.matches[0].match_byte_offsets.empty());
}

}  // namespace
}  // namespace quarn

// Candidate selection: size limits, flags, constraints with the retry
// without FilePath, the frecency order, the page cut and index bits.
#include "quarn-search/src/grep/candidates.h"

#include <gtest/gtest.h>

#include "quarn-search/tests/grep/grep_fixture.h"

namespace quarn {
namespace {

using greptest::GrepTable;

// Maps each file on a page back to its relative path through the table, so that expectations
// compare plain strings in page order.
std::vector<std::string> names(const GrepTable& t, const CandidatePage& page) {
  std::vector<std::string> out;
  for (const FileItem* f : page.files) out.push_back(t.path_of(f));
  return out;
}

// Every test goes through select_page_with_retry, with the table's file list and stores, so a
// FilePath constraint that leaves nothing is dropped and the selection is tried again.
CandidatePage select(const GrepTable& t, std::span<const Constraint> constraints, const CandidateBits* bits,
                     std::uint64_t max_size, std::uint64_t offset) {
  return select_page_with_retry(t.inputs().files, constraints, bits, max_size, offset, t.inputs().stores);
}

// The size limit is inclusive: exact.txt at 10 bytes is kept under a limit of 10, and over.txt at
// 11 is not. Empty, binary and removed files are never candidates. Of the six records,
// count_live_files counts five, leaving out only the removed one.
TEST(GrepCandidates, TestsSizeAndFlagsBeforeAnythingElse) {
  GrepTable t;
  t.add_record("exact.txt", 10);
  t.add_record("over.txt", 11);
  t.add_record("empty.txt", 0);
  t.add_record("binary.txt", 5).set_flag(file_flags::kBinary);
  t.add_record("removed.txt", 5).set_flag(file_flags::kRemoved);
  t.add_record("small.txt", 1);
  t.finish();
  CandidatePage page = select(t, {}, nullptr, 10, 0);
  EXPECT_EQ(names(t, page), (std::vector<std::string>{"exact.txt", "small.txt"}));
  EXPECT_EQ(page.total, 2u);
  EXPECT_EQ(count_live_files(t.inputs().files), 5u);
}

// hot.txt has the oldest time (1) but nonzero frecency, so it comes first. The others have no
// frecency set and go newest first (20, then 10). tie_a and tie_b share time 5 and are expected in
// the order they were added.
TEST(GrepCandidates, SortsByFrecencyThenTimeAndKeepsTableOrderOnTies) {
  GrepTable t;
  t.add_record("old.txt", 1).modified = 10;
  t.add_record("new.txt", 1).modified = 20;
  t.add_record("tie_a.txt", 1).modified = 5;
  t.add_record("tie_b.txt", 1).modified = 5;
  FileItem& hot = t.add_record("hot.txt", 1);
  hot.modified = 1;
  hot.access_frecency.store(3);
  hot.modification_frecency.store(1);
  t.finish();
  CandidatePage page = select(t, {}, nullptr, 100, 0);
  EXPECT_EQ(names(t, page), (std::vector<std::string>{"hot.txt", "new.txt", "old.txt", "tie_a.txt", "tie_b.txt"}));
}

// The total counts every candidate whatever the offset. The page is what lies past the offset,
// floored at zero: offset 3 of 5 leaves 2, and offsets 5 and 9 both leave 0.
TEST(GrepCandidates, CutsThePageAtTheOffset) {
  GrepTable t;
  for (int i = 0; i < 5; ++i) t.add_record("f" + std::to_string(i), 1);
  t.finish();
  struct Case {
    std::uint64_t offset;
    std::size_t page;
  } cases[] = {{0, 5}, {3, 2}, {5, 0}, {9, 0}};
  for (const Case& c : cases) {
    CandidatePage page = select(t, {}, nullptr, 100, c.offset);
    EXPECT_EQ(page.files.size(), c.page) << c.offset;
    EXPECT_EQ(page.total, 5u) << c.offset;
  }
}

TEST(GrepCandidates, AppliesConstraintsAndRetriesWithoutFilePath) {
  GrepTable t;
  t.add_record("src/main.rs", 1);
  t.add_record("src/lib.rs", 1);
  t.add_record("docs/readme.md", 1);
  t.finish();
  std::vector<Constraint> rs = query::parse_grep_query("x *.rs").constraints;
  // The constraints parsed from "x *.rs" keep only the two .rs files, in table order.
  EXPECT_EQ(names(t, select(t, rs, nullptr, 100, 0)), (std::vector<std::string>{"src/main.rs", "src/lib.rs"}));

  std::vector<Constraint> with_path;
  with_path.push_back(Constraint{Constraint::FilePath{"lib.rs"}});
  EXPECT_EQ(names(t, select(t, with_path, nullptr, 100, 0)), (std::vector<std::string>{"src/lib.rs"}));
  // A path that names no file: the second attempt drops it.
  std::vector<Constraint> no_such;
  no_such.push_back(Constraint{Constraint::FilePath{"nothing.rs"}});
  no_such.push_back(Constraint{Constraint::Extension{"md"}});
  // The first attempt, with both constraints, matches nothing because nothing.rs names no file.
  // The retry keeps only the md extension, which selects docs/readme.md.
  EXPECT_EQ(names(t, select(t, no_such, nullptr, 100, 0)), (std::vector<std::string>{"docs/readme.md"}));
  // A Not is kept whole, its FilePath included.
  std::vector<Constraint> negated;
  negated.push_back(Constraint{Constraint::Not(Constraint{Constraint::FilePath{"lib.rs"}})});
  negated.push_back(Constraint{Constraint::FilePath{"nothing.rs"}});
  // Only the top-level FilePath is dropped. The Not survives together with the FilePath inside it.
  std::vector<Constraint> dropped = drop_file_path_constraints(negated);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].kind(), Constraint::Kind::Not);
  // After the retry, the Not still excludes src/lib.rs, so the two other files remain, in table
  // order.
  EXPECT_EQ(names(t, select(t, negated, nullptr, 100, 0)), (std::vector<std::string>{"src/main.rs", "docs/readme.md"}));
}

TEST(GrepCandidates, GlobsArePreparedOverTheNarrowedCandidates) {
  GrepTable t;
  t.add_record("a/x.md", 1);
  t.add_record("b/y.md", 1);
  t.add_record("a/z.txt", 1);
  t.add_record("a/w.md", 1);
  t.finish();
  // Only files 0, 2 and 3 are in the index's bits; globs alone use
  // per-candidate results, which must line up with the narrowed list.
  CandidateBits bits{{0b1101}, 4};
  std::vector<Constraint> glob = query::parse_grep_query("q a/*.md").constraints;
  ASSERT_EQ(glob.size(), 1u);
  EXPECT_EQ(names(t, select(t, glob, &bits, 100, 0)), (std::vector<std::string>{"a/x.md", "a/w.md"}));
}

TEST(GrepCandidates, IndexBitsNarrowOnlyTheFilesBelowTheirBase) {
  GrepTable t;
  for (int i = 0; i < 70; ++i) t.add_record("f" + std::to_string(i), 1);
  t.finish();
  // Files 1 and 65 are set; from 66 on every file is a candidate.
  CandidateBits bits{{0b10, 0b10}, 66};
  CandidatePage page = select(t, {}, &bits, 100, 0);
  EXPECT_EQ(names(t, page), (std::vector<std::string>{"f1", "f65", "f66", "f67", "f68", "f69"}));
}

}  // namespace
}  // namespace quarn

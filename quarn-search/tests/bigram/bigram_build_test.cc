// The content index built from real files: the exact tables of a small
// tree, the keep rules at their edges, files left out, cut-short files,
// and a plain one-thread reference on a random tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "platform/log/src/log.h"
#include "quarn-search/src/bigram/bigram_filter.h"
#include "quarn-search/src/paths/path_writers.h"
#include "quarn-search/tests/bigram/content_fixture.h"

namespace quarn {
namespace {

using bigramtest::code;
using bigramtest::ContentTree;
using bigramtest::FixtureFile;
using bigramtest::files_of;
using testing::ElementsAre;

// Pair code -> column for every code that has one.
std::map<std::uint16_t, std::uint16_t> columns_of(const BigramFilter& filter) {
  std::map<std::uint16_t, std::uint16_t> out;
  for (std::size_t p = 0; p < kPairCodeCount; ++p) {
    if (filter.lookup[p] != kNoColumn) out[static_cast<std::uint16_t>(p)] = filter.lookup[p];
  }
  return out;
}

TEST(BigramBuild, FourFileTree) {
  // "xBCy" folds to xbcy; "z" has no pair and is not counted.
  ContentTree tree(std::vector<std::string>{"abcd", "xBCy", "z", "abab"});
  BigramFilter filter = tree.build();

  // Three indexed files: an adjacent pair needs 2 files (2·words) and fewer
  // than 90 %, so exactly 2. Columns follow pair-code order.
  EXPECT_EQ(filter.words, 1u);
  EXPECT_EQ(filter.file_count, 4u);
  EXPECT_EQ(filter.populated, 3u);
  EXPECT_EQ(filter.dense_count, 2u);
  EXPECT_EQ(columns_of(filter), (std::map<std::uint16_t, std::uint16_t>{{code("ab"), 0}, {code("bc"), 1}}));
  EXPECT_THAT(filter.dense_data, ElementsAre(0b1001u, 0b0011u));
  EXPECT_EQ(filter.lookup.size(), kPairCodeCount);

  // Skip pairs need 12 % of the indexed files: every one here is kept.
  ASSERT_NE(filter.skip_index, nullptr);
  const BigramFilter& skip = *filter.skip_index;
  EXPECT_EQ(skip.words, 1u);
  EXPECT_EQ(skip.file_count, 4u);
  EXPECT_EQ(skip.populated, 3u);
  EXPECT_EQ(skip.skip_index, nullptr);
  EXPECT_EQ(columns_of(skip), (std::map<std::uint16_t, std::uint16_t>{
                                  {code("aa"), 0}, {code("ac"), 1}, {code("bb"), 2},
                                  {code("bd"), 3}, {code("by"), 4}, {code("xc"), 5}}));
  EXPECT_THAT(skip.dense_data, ElementsAre(0b1000u, 0b0001u, 0b1000u, 0b0001u, 0b0010u, 0b0010u));

  EXPECT_EQ(debug_form(filter),
            "BigramFilter { lookup: [65536 entries, 2 with a column], dense_data: [2 values], dense_count: 2, "
            "words: 1, file_count: 4, populated: 3, skip_index: Some(BigramFilter { lookup: [65536 entries, 6 with "
            "a column], dense_data: [6 values], dense_count: 6, words: 1, file_count: 4, populated: 3, skip_index: "
            "None }) }");
}

TEST(BigramBuild, NoFiles) {
  ContentTree tree(std::vector<std::string>{});
  BigramFilter filter = tree.build();
  EXPECT_EQ(filter.words, 0u);
  EXPECT_EQ(filter.dense_count, 0u);
  EXPECT_TRUE(filter.dense_data.empty());
  EXPECT_EQ(filter.populated, 0u);
  ASSERT_NE(filter.skip_index, nullptr);
  EXPECT_EQ(filter.skip_index->dense_count, 0u);
}

// `holding` of `total` files contain the probe, the others filler that
// shares no pair with it.
struct KeepCase {
  std::size_t total;
  std::size_t holding;
  bool skip;
  bool kept;
};

TEST(BigramBuild, KeepRules) {
  const KeepCase cases[] = {
      {64, 1, false, false}, {64, 2, false, true},   // at least 2·words files
      {10, 9, false, false}, {10, 8, false, true},   // under 90 % of indexed files
      {130, 5, false, false}, {130, 6, false, true},  // words = 3
      {2, 2, false, false},                           // in every file
      {10, 1, true, false}, {10, 2, true, true},      // skip pairs: 12 % of files
      {10, 9, true, false}, {10, 8, true, true},
  };
  for (const KeepCase& c : cases) {
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < c.total; ++i) contents.push_back(i < c.holding ? "abc" : "qqq");
    ContentTree tree(contents);
    BigramFilter filter = tree.build();
    const BigramFilter& index = c.skip ? *filter.skip_index : filter;
    std::uint16_t probe = c.skip ? code("ac") : code("ab");
    auto column = index.column(probe);
    SCOPED_TRACE(testing::Message() << c.total << " files, " << c.holding << (c.skip ? " skip" : ""));
    ASSERT_EQ(column.has_value(), c.kept);
    if (c.kept) {
      std::vector<std::size_t> expected;
      for (std::size_t i = 0; i < c.holding; ++i) expected.push_back(i);
      EXPECT_EQ(files_of(*column), expected);
    }
  }
}

TEST(BigramBuild, FilesLeftOutAndBinaryFiles) {
  // Every listed file but the probes holds "mn"; the probes decide which
  // files were read and counted.
  ContentTree tree(std::vector<FixtureFile>{
      {"ab mn"},                                // 0 indexed
      {""},                                     // 1 empty: skipped
      {"x"},                                    // 2 one byte: not counted
      {"ab mn", std::nullopt, /*binary=*/true},  // 3 flagged already: not read
      {"ab mn", std::nullopt, false, /*missing=*/true},  // 4 unreadable
      {std::string("a\0b mn", 6)},              // 5 NUL: flagged, still indexed
      {"ab mn"},                                // 6 indexed after the skipped ones
      {"zz"},                                   // 7 indexed
      {"AB"},                                   // 8 indexed, folds to ab
  });
  BigramFilter filter = tree.build();
  EXPECT_EQ(filter.populated, 5u);
  EXPECT_THAT(files_of(*filter.column(code("ab"))), ElementsAre(0, 6, 8));
  EXPECT_THAT(files_of(*filter.column(code("mn"))), ElementsAre(0, 5, 6));
  // The pairs around the NUL are not recorded; "b " after it is.
  EXPECT_THAT(files_of(*filter.column(code("b "))), ElementsAre(0, 5, 6));
  EXPECT_TRUE(tree.items()[5].has_flag(file_flags::kBinary));
  EXPECT_FALSE(tree.items()[0].has_flag(file_flags::kBinary));
  EXPECT_TRUE(tree.items()[3].has_flag(file_flags::kBinary));
}

TEST(BigramBuild, FileCutShortStaysACandidateForEveryPair) {
  // File 2 is longer than the read limit; its only "zy" lies past the cut.
  std::string big(kIndexReadLimit, 'q');
  big += "zy";
  ContentTree tree(std::vector<std::string>{"zy one", "zy two", big, "abc", "abc"});
  BigramFilter filter = tree.build();
  for (std::uint16_t c : {code("zy"), code("ab"), code("bc")}) {
    auto column = filter.column(c);
    ASSERT_TRUE(column.has_value()) << c;
    EXPECT_THAT(files_of(*column), testing::Contains(2u));
  }
  auto found = query_bigram_candidates(filter, "zy");
  ASSERT_TRUE(found.has_value());
  EXPECT_THAT(files_of(*found), ElementsAre(0, 1, 2));
  ASSERT_TRUE(filter.skip_index->column(code("ac")).has_value());
  EXPECT_THAT(files_of(*filter.skip_index->column(code("ac"))), ElementsAre(2, 3, 4));
}

// The index as the rules read, one file after another.
struct Reference {
  std::map<std::uint16_t, std::set<std::size_t>> adjacent;
  std::map<std::uint16_t, std::set<std::size_t>> skip;
  std::size_t populated = 0;
};

Reference reference_index(const std::vector<std::string>& contents) {
  Reference ref;
  for (std::size_t f = 0; f < contents.size(); ++f) {
    const std::string& s = contents[f];
    if (s.size() < 2) continue;
    ++ref.populated;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      std::uint8_t a = normalize_byte(static_cast<std::uint8_t>(s[i]));
      std::uint8_t b = normalize_byte(static_cast<std::uint8_t>(s[i + 1]));
      if (a && b) ref.adjacent[pair_code(a, b)].insert(f);
      if (i + 2 < s.size()) {
        std::uint8_t c = normalize_byte(static_cast<std::uint8_t>(s[i + 2]));
        if (a && c) ref.skip[pair_code(a, c)].insert(f);
      }
    }
  }
  return ref;
}

void expect_matches(const BigramFilter& filter, const std::map<std::uint16_t, std::set<std::size_t>>& pairs,
                    std::size_t populated, bool skip_rule) {
  const std::size_t n = populated;
  std::uint16_t next = 0;
  for (std::size_t p = 0; p < kPairCodeCount; ++p) {
    auto it = pairs.find(static_cast<std::uint16_t>(p));
    std::size_t c = it == pairs.end() ? 0 : it->second.size();
    bool keep = c > 0 && (skip_rule ? (100 * c >= 12 * n && 10 * c < 9 * n)
                                    : (c >= 2 * filter.words && 10 * c < 9 * n));
    if (!keep) {
      ASSERT_EQ(filter.lookup[p], kNoColumn) << p;
      continue;
    }
    ASSERT_EQ(filter.lookup[p], next++) << p;
    std::vector<std::size_t> expected(it->second.begin(), it->second.end());
    ASSERT_EQ(files_of(*filter.column(static_cast<std::uint16_t>(p))), expected) << p;
  }
  EXPECT_EQ(filter.dense_count, next);
}

TEST(BigramBuild, MatchesAOneThreadReferenceOnARandomTree) {
  std::mt19937 rng(1234);
  const std::string alphabet = "abcdeABCDE _-\t\n\x7f\x01";
  std::vector<std::string> contents;
  for (int f = 0; f < 1500; ++f) {
    std::size_t len = std::uniform_int_distribution<std::size_t>(0, f % 7 == 0 ? 3000 : 40)(rng);
    std::string s;
    for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    contents.push_back(s);
  }
  ContentTree tree(contents);
  BigramFilter first = tree.build();
  Reference ref = reference_index(contents);
  EXPECT_EQ(first.populated, ref.populated);
  EXPECT_EQ(first.words, (contents.size() + 63) / 64);
  expect_matches(first, ref.adjacent, ref.populated, false);
  expect_matches(*first.skip_index, ref.skip, ref.populated, true);

  // Worker timing does not reach the tables.
  BigramFilter second = tree.build();
  EXPECT_EQ(second.lookup, first.lookup);
  EXPECT_EQ(second.dense_data, first.dense_data);
  EXPECT_EQ(second.skip_index->lookup, first.skip_index->lookup);
  EXPECT_EQ(second.skip_index->dense_data, first.skip_index->dense_data);
}

// Two pairs each in half of ten files, both worth a column. Started at the
// last column number, one of them gets it and the other none; started one
// lower, both get theirs; started past the limit, neither does.
TEST(BigramBuild, TheLastColumnCanBeTakenAndNoMore) {
  std::vector<std::string> contents;
  for (int i = 0; i < 10; ++i) contents.push_back(i < 5 ? "ab" : "cd");
  const struct {
    std::uint32_t first;
    std::size_t columns;
  } cases[] = {{kMaxColumns - 2, 2}, {kMaxColumns - 1, 1}, {kMaxColumns, 0}};
  for (const auto& c : cases) {
    ContentTree tree(contents);
    std::vector<FileItem>& items = tree.items();
    BigramFilter filter = build_bigram_index(items, tree.base(), tree.arena(), c.first);
    EXPECT_EQ(filter.dense_count, c.columns) << "first column " << c.first;
    EXPECT_EQ(columns_of(filter).size(), c.columns);
    EXPECT_EQ(filter.populated, 10u);
  }
}

TEST(BigramBuild, SniffLeavesEmptyAndHugeFilesUnread) {
  ContentTree tree(std::vector<FixtureFile>{
      {std::string("\0", 1), 0},                    // the record says empty
      {std::string("\0", 1), kSniffMaxSize + 1},    // the record says too large
      {std::string("ab\0", 3)},
      {"text"},
  });
  sniff_large_files_binary(tree.items(), tree.base(), tree.arena());
  EXPECT_FALSE(tree.items()[0].has_flag(file_flags::kBinary));
  EXPECT_FALSE(tree.items()[1].has_flag(file_flags::kBinary));
  EXPECT_TRUE(tree.items()[2].has_flag(file_flags::kBinary));
  EXPECT_FALSE(tree.items()[3].has_flag(file_flags::kBinary));
}

// A path too long for the path buffer would be cut to another file's path:
// such a file is not opened at all, so nothing is logged and no flag set.
TEST(BigramBuild, SniffSkipsPathsLongerThanThePathBuffer) {
  testsupport::TempDir dir;
  std::string rel;
  while (rel.size() < 5000) rel += "folder-name/";
  rel += "file.txt";
  ChunkedPathStoreBuilder builder;
  std::vector<FileItem> items(1);
  items[0].path = builder.push(rel, filename_offset_of(rel));
  items[0].size.store(10);
  auto arena = std::move(builder).finish();
  std::vector<std::string> lines;
  logging::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  sniff_large_files_binary(items, dir.path().string(), *arena);
  logging::reset_sink();
  EXPECT_THAT(lines, testing::IsEmpty());
  EXPECT_FALSE(items[0].has_flag(file_flags::kBinary));
}

}  // namespace
}  // namespace quarn

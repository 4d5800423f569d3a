// The scoring pass on a fixture list of paths, through the real matcher:
// exact totals and their order, multi-part and path-like queries, smart
// case, the file-name pass, frecency-only listings and folders.
#include "quarn-search/src/ranking/score_pass.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/src/log.h"
#include "quarn-query-parser/src/parser.h"
#include "quarn-search/tests/ranking/ranking_fixture.h"

namespace quarn {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FileSpec;
using testing::Table;

Table main_files() {
  return testing::make_table({
      {"bin/main"},
      {"main.c"},
      {"src/main.py", 0x100u},
      {"app/main.go", std::nullopt, 10, 0},
      {"src/main.rs", std::nullopt, 0, 0, 100},
      {"docs/maintenance.md", std::nullopt, 0, 0, 200},
      {"lib/main.h", std::nullopt, 0, 0, 200},
      {"very/long/folder/name/main_helpers/x.c"},
      {"lib/domain/mod.rs"},
      {"docs/help.txt"},
      {"tests/e2e.py"},
  });
}

struct Row {
  std::string path;
  std::int32_t total;
  std::string_view match_type;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << r.path << " " << r.total << " " << r.match_type;
  }
};

struct Search {
  Table table = main_files();
  SearchPage<FileItem> page;

  const SearchPage<FileItem>& run(std::string_view text, PaginationArgs pagination = {}) {
    auto q = query::parse_query(text);
    FuzzySearchContext ctx;
    ctx.query = &q;
    ctx.pagination = pagination;
    ctx.max_threads = 4;
    std::span<const std::string_view> parts = q.fuzzy_query.parts();
    ctx.max_typos = max_typos_for_length(parts.empty() ? text.size() : parts[0].size());
    page = fuzzy_match_and_score_files(table.files, table.files.size(), ctx, &table.store, nullptr);
    return page;
  }
  std::vector<Row> rows() const {
    std::vector<Row> out;
    for (std::size_t i = 0; i < page.items.size(); ++i)
      out.push_back({table.path(*page.items[i]), page.scores[i].total, page.scores[i].match_type});
    return out;
  }
  const FileScore& score_of(std::string_view path) const {
    for (std::size_t i = 0; i < page.items.size(); ++i)
      if (table.path(*page.items[i]) == path) return page.scores[i];
    ADD_FAILURE() << "no result for " << path;
    static FileScore none;
    return none;
  }
};

// "main" scores 12 per matched byte, +12 at the path's first byte and +4
// after a separator. Name bonuses, git (S * 15 / 100) and frecency
// (S * 10 / 100) come on top; equal totals go to the later modified file,
// then to the earlier table position.
TEST(ScorePass, RanksTheFixtureWithExactTotals) {
  Search s;
  s.run("main");
  EXPECT_THAT(s.rows(), ElementsAreArray(std::vector<Row>{
                            {"bin/main", 72, match_type::kExactFilename},   // 52 + 2 * (52 / 5)
                            {"main.c", 70, match_type::kFuzzyFilename},     // 60 + 60 / 6
                            {"src/main.py", 67, match_type::kFuzzyFilename},  // 52 + 7 + 8
                            {"app/main.go", 65, match_type::kFuzzyFilename},  // 52 + 5 + 8
                            {"docs/maintenance.md", 60, match_type::kFuzzyFilename},
                            {"lib/main.h", 60, match_type::kFuzzyFilename},
                            {"src/main.rs", 60, match_type::kFuzzyFilename},
                            {"very/long/folder/name/main_helpers/x.c", 52, match_type::kFuzzyPath},
                            {"lib/domain/mod.rs", 50, match_type::kFuzzyPath},  // 48 + 48 / 20
                        }));
  EXPECT_EQ(s.page.total_matched, 9u);
  EXPECT_EQ(s.score_of("lib/domain/mod.rs").special_filename_bonus, 2);
  EXPECT_EQ(s.score_of("src/main.py").git_status_boost, 7);
  EXPECT_EQ(s.score_of("app/main.go").frecency_boost, 5);
  EXPECT_TRUE(s.score_of("bin/main").exact_match);

  s.run("main", PaginationArgs{3, 2});
  EXPECT_THAT(s.rows(), ElementsAre(Row{"app/main.go", 65, match_type::kFuzzyFilename},
                                    Row{"docs/maintenance.md", 60, match_type::kFuzzyFilename}));
  EXPECT_EQ(s.page.total_matched, 9u);
}

TEST(ScorePass, PartsNarrowAndAverage) {
  Search s;
  s.run("main src");
  // src scores 48 on "src/..." (12 + 12 prefix, then 12, 12): (52 + 48) / 2.
  EXPECT_EQ(s.score_of("src/main.rs").base_score, 50);
  EXPECT_EQ(s.score_of("src/main.rs").total, 58);
  EXPECT_EQ(s.score_of("src/main.py").total, 65);  // 50 + 7 + 8
  ASSERT_GE(s.rows().size(), 2u);
  EXPECT_EQ(s.rows()[0].path, "src/main.py");
  EXPECT_EQ(s.rows()[1].path, "src/main.rs");
  for (const Row& r : s.rows()) EXPECT_NE(r.path, "bin/main") << "matched src with more than two typos";
  s.run("main zzzz");
  EXPECT_TRUE(s.page.items.empty());
  EXPECT_EQ(s.page.total_matched, 0u);
}

TEST(ScorePass, ShortFirstPartIsStillTheQueryText) {
  Search s;
  s.run("x main");
  // Only "main" is matched, but name bonuses compare with "x".
  EXPECT_EQ(s.score_of("bin/main").match_type, match_type::kFuzzyFilename);
  EXPECT_EQ(s.score_of("bin/main").total, 60);
  // The path match ends before x.c, so the file-name pass matched "x".
  EXPECT_EQ(s.score_of("very/long/folder/name/main_helpers/x.c").match_type, match_type::kFuzzyFilename);
  EXPECT_EQ(s.score_of("very/long/folder/name/main_helpers/x.c").filename_bonus, 8);
}

TEST(ScorePass, FileNamesReadInPlaceOrCopied) {
  // x.c starts the second chunk (read in place); y.c starts inside one.
  Table t = testing::make_table({{"main_folder_abc/x.c"}, {"main_folder_ab/x.c"}});
  auto q = query::parse_query("x main");
  FuzzySearchContext ctx;
  ctx.query = &q;
  auto scored = score_file_range(t.files, ctx, t.store);
  ASSERT_EQ(scored.size(), 2u);
  for (const ScoredItem& s : scored) {
    // main at the start scores 60; the name match of "x" (24) caps at 16.
    EXPECT_EQ(s.score.match_type, match_type::kFuzzyFilename) << t.path(*s.item);
    EXPECT_EQ(s.score.filename_bonus, 10) << t.path(*s.item);
    EXPECT_EQ(s.score.total, 70) << t.path(*s.item);
  }
}

TEST(ScorePass, PathsOverTheChunkLimitStillRank) {
  std::string deep;
  while (deep.size() < 600) deep += "folder/";
  Table t = testing::make_table({{deep + "main.c"}, {"main.c"}});
  auto q = query::parse_query("main");
  FuzzySearchContext ctx;
  ctx.query = &q;
  auto page = fuzzy_match_and_score_files(t.files, t.files.size(), ctx, &t.store, nullptr);
  ASSERT_EQ(page.items.size(), 2u);
  const FileScore& long_one = page.items[0] == &t.files[0] ? page.scores[0] : page.scores[1];
  EXPECT_EQ(long_one.match_type, match_type::kFuzzyFilename);
  EXPECT_EQ(long_one.filename_bonus, std::min(long_one.base_score / 6, 30));
  EXPECT_GT(long_one.base_score, 0);
}

TEST(ScorePass, QueryOverTheMatcherBoundFindsNothing) {
  Search s;
  std::string huge(6000, 'm');
  s.run(huge);
  EXPECT_TRUE(s.page.items.empty());
  EXPECT_EQ(s.page.total_matched, 0u);
  Table t;
  t.add_dir("src/");
  auto q = query::parse_query(huge);
  FuzzySearchContext ctx;
  ctx.query = &q;
  EXPECT_TRUE(fuzzy_match_and_score_dirs(t.dirs, ctx, ChunkStores{&t.store, nullptr}).items.empty());
}

TEST(ScorePass, PathLikeQueryGetsTheAlignmentBonus) {
  Search s;
  s.run("domain/mod.rs");
  // 13 bytes at 12, +4 after each of "/", "/" and ".", so 168; the whole
  // query ends the path, so the alignment bonus is 168 too; mod.rs adds
  // 168 / 20 as an entry-point name.
  EXPECT_THAT(s.rows(), ElementsAre(Row{"lib/domain/mod.rs", 344, match_type::kFuzzyPath}));
  EXPECT_EQ(s.page.scores[0].path_alignment_bonus, 168);
  EXPECT_EQ(s.page.scores[0].special_filename_bonus, 8);
}

TEST(ScorePass, SlashesFollowThePlatformSeparator) {
  const std::vector<std::string_view> mixed = {"src/main", "lib"};
  EXPECT_THAT(parts_with_separator(mixed, '\\'), ElementsAre("src\\main", "lib"));
  EXPECT_THAT(parts_with_separator(mixed, '/'), ElementsAre("src/main", "lib"));
  const std::vector<std::string_view> plain = {"a\\b", "c"};
  EXPECT_THAT(parts_with_separator(plain, '\\'), ElementsAre("a\\b", "c"));
}

TEST(ScorePass, CapitalsMakeTheQueryCaseAware) {
  Search s;
  s.run("Main");
  // a, i and n match with their case (+4 each); M matches m without it.
  EXPECT_EQ(s.score_of("bin/main").base_score, 64);
  EXPECT_EQ(s.score_of("main.c").base_score, 72);
  struct Case {
    std::vector<std::string_view> parts;
    bool upper;
  };
  const Case cases[] = {
      {{"main"}, false},         {{"Main"}, true},          {{"a", "bB"}, true},
      {{"\xC3\xA9mile"}, false},  // émile
      {{"\xC3\x89" "cole"}, true},  // École
      {{"\xCE\xA3"}, true},          // Σ
      {{"\xC3\x9F"}, false},         // ß
      {{"\xC2\xB5"}, false},         // µ, below U+00C0
      {{"\xFF"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_uppercase(c.parts), c.upper) << c.parts[0];
}

TEST(ScorePass, ConstraintsNarrowBeforeMatching) {
  Search s;
  s.run("main *.rs");
  EXPECT_THAT(s.rows(), ElementsAre(Row{"src/main.rs", 60, match_type::kFuzzyFilename},
                                    Row{"lib/domain/mod.rs", 50, match_type::kFuzzyPath}));
  s.run("main *.zig");
  EXPECT_TRUE(s.page.items.empty());
  EXPECT_EQ(s.page.total_matched, 0u);
}

TEST(ScorePass, ShortQueriesListByFrecency) {
  Search s;
  s.table.files[9].set_flag(file_flags::kRemoved);  // docs/help.txt
  s.run("a");
  EXPECT_EQ(s.page.total_matched, 10u);
  // app/main.go has F = 10 (+0 git); src/main.py is changed but F = 0.
  EXPECT_EQ(s.rows()[0], (Row{"app/main.go", 10, match_type::kFrecency}));
  // Then every total is 0: the later modified first, then table order.
  EXPECT_EQ(s.rows()[1].path, "docs/maintenance.md");
  EXPECT_EQ(s.rows()[2].path, "lib/main.h");
  EXPECT_EQ(s.rows()[3].path, "src/main.rs");
  EXPECT_EQ(s.rows()[4].path, "bin/main");
  for (const Row& r : s.rows()) EXPECT_NE(r.path, "docs/help.txt");

  s.run("");
  EXPECT_EQ(s.page.total_matched, 10u);
  s.run("*.md");
  EXPECT_THAT(s.rows(), ElementsAre(Row{"docs/maintenance.md", 0, match_type::kFrecency}));
}

TEST(ScorePass, OnlyShortPartsFindNothing) {
  std::vector<std::string> lines;
  logging::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  logging::set_max_level(logging::Level::Debug);
  Search s;
  s.run("a b");
  logging::set_max_level(logging::Level::Info);
  logging::reset_sink();
  EXPECT_TRUE(s.page.items.empty());
  EXPECT_EQ(s.page.total_matched, 0u);
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(
                         "match_fuzzy_parts: no valid parts after filtering, returning empty")));
}

TEST(ScorePass, LargeFrecencyListingKeepsTableOrder) {
  Table t;
  constexpr std::size_t kCount = 9000;
  t.files.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i)
    t.add(FileSpec{"d/f" + std::to_string(i) + ".c", std::nullopt, static_cast<std::int16_t>(i % 13), 0});
  t.files[17].set_flag(file_flags::kRemoved);
  auto q = query::parse_query("x");
  FuzzySearchContext ctx;
  ctx.query = &q;
  auto scored = score_file_range(t.files, ctx, t.store);
  ASSERT_EQ(scored.size(), kCount - 1);
  for (std::size_t i = 0, k = 0; i < kCount; ++i) {
    if (i == 17) continue;
    ASSERT_EQ(scored[k].item, &t.files[i]) << i;
    ASSERT_EQ(scored[k].score.total, static_cast<std::int32_t>(i % 13));
    ++k;
  }
}

TEST(ScorePass, AddedItemsAreMatchedInTheOverflowStore) {
  Table t = testing::make_table({{"src/lib.rs"}, {"docs/a.txt"}});
  ChunkStore overflow;
  FileItem added;
  added.path = testing::push_path(overflow, "new/main.c", 4);
  added.set_flag(file_flags::kOverflow);
  t.files.push_back(added);
  auto q = query::parse_query("main");
  FuzzySearchContext ctx;
  ctx.query = &q;
  auto page = fuzzy_match_and_score_files(t.files, 2, ctx, &t.store, &overflow);
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0], &t.files[2]);
  EXPECT_EQ(page.scores[0].total, 60);  // 52 + 52 / 6
  // No overflow store: the added item is passed over, not misread.
  auto without = fuzzy_match_and_score_files(t.files, 2, ctx, &t.store, nullptr);
  EXPECT_TRUE(without.items.empty());
}

struct DirSearch {
  Table table;
  SearchPage<DirItem> page;

  DirSearch() {
    table.add_dir("", 0);
    table.add_dir("docs/", 3);
    table.add_dir("src/", 7);
    table.add_dir("src/main/", 0);
  }
  std::vector<std::pair<std::string, std::int32_t>> run(std::string_view text) {
    auto q = query::parse_query(text);
    FuzzySearchContext ctx;
    ctx.query = &q;
    page = fuzzy_match_and_score_dirs(table.dirs, ctx, ChunkStores{&table.store, nullptr});
    std::vector<std::pair<std::string, std::int32_t>> out;
    for (std::size_t i = 0; i < page.items.size(); ++i) out.emplace_back(table.path(*page.items[i]), page.scores[i].total);
    return out;
  }
};

TEST(DirScorePass, FoldersMatchAndRank) {
  DirSearch s;
  // "main" names the folder without its separator: 52, then 2 * (52 / 5).
  EXPECT_THAT(s.run("main"), ElementsAre(std::pair<std::string, std::int32_t>{"src/main/", 72}));
  EXPECT_EQ(s.page.scores[0].match_type, match_type::kExactDirname);
  // "main/" matches the stored name with its separator: 52 + 12, then
  // 2 * (64 / 5).
  EXPECT_THAT(s.run("main/"), ElementsAre(std::pair<std::string, std::int32_t>{"src/main/", 88}));
  EXPECT_EQ(s.page.scores[0].match_type, match_type::kExactDirname);
  // Without a part of two bytes the folders are listed by frecency.
  using P = std::pair<std::string, std::int32_t>;
  EXPECT_THAT(s.run("a b"), ElementsAre(P{"src/", 7}, P{"docs/", 3}, P{"", 0}, P{"src/main/", 0}));
  EXPECT_EQ(s.page.total_matched, 4u);
  EXPECT_THAT(s.run("git:modified"), ElementsAre());
  EXPECT_EQ(s.page.total_matched, 0u);
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// Long match lists are scored in parallel chunks; every hit must get the
// score it gets in a short list, which is scored in one go.
TEST(ScoreFileRange, ChunkedScoringOfALongListMatchesShortListsScoredInOneGo) {
  std::vector<testing::FileSpec> specs;
  const char* dirs[] = {"src/", "lib/util/", "docs/", "main/", ""};
  const char* names[] = {"main.c", "domain.rs", "mainframe.h", "readme.md", "x_main.py", "maint.txt"};
  for (int i = 0; i < 9000; ++i)
    specs.push_back({std::string(dirs[i % 5]) + std::to_string(i) + names[(i / 5) % 6]});
  testing::Table t = testing::make_table(specs);
  for (std::string_view text : {"main", "Main"}) {
    auto q = query::parse_query(text);
    FuzzySearchContext ctx;
    ctx.query = &q;
    ctx.max_threads = 4;
    ctx.max_typos = 0;
    std::vector<ScoredItem> all = score_file_range(t.files, ctx, t.store);
    ASSERT_GT(all.size(), 4096u) << text;
    std::vector<ScoredItem> pieces;
    for (std::size_t at = 0; at < t.files.size(); at += 1000) {
      std::span<const FileItem> slice(t.files.data() + at, std::min<std::size_t>(1000, t.files.size() - at));
      std::vector<ScoredItem> part = score_file_range(slice, ctx, t.store);
      ASSERT_LT(part.size(), 4096u);
      pieces.insert(pieces.end(), part.begin(), part.end());
    }
    ASSERT_EQ(all.size(), pieces.size()) << text;
    // The matcher's list order depends on how it splits the work; the
    // scores must not.
    auto by_item = [](const ScoredItem& a, const ScoredItem& b) { return a.item < b.item; };
    std::sort(all.begin(), all.end(), by_item);
    std::sort(pieces.begin(), pieces.end(), by_item);
    for (std::size_t k = 0; k < all.size(); ++k) {
      EXPECT_EQ(all[k].item, pieces[k].item) << text << " " << k;
      EXPECT_EQ(all[k].score, pieces[k].score) << text << " " << t.path(*all[k].item);
    }
  }
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// A small page keeps only the best hits while scoring; it must be the same
// slice, in the same order and with the same total, as sorting every hit.
// Many equal totals and times make the table position decide most ties.
TEST(SmallPages, MatchSlicesOfTheWholeSortedList) {
  std::vector<testing::FileSpec> specs;
  const char* dirs[] = {"src/", "lib/util/", "docs/", "main/", ""};
  const char* names[] = {"main.c", "domain.rs", "mainframe.h", "readme.md", "x_main.py", "maint.txt"};
  for (int i = 0; i < 12000; ++i) {
    testing::FileSpec spec{std::string(dirs[i % 5]) + std::to_string(i % 700) + names[(i / 5) % 6]};
    spec.access = static_cast<std::int16_t>(i % 3);
    spec.modified = static_cast<std::uint64_t>(i % 4);
    specs.push_back(spec);
  }
  testing::Table t = testing::make_table(specs);
  for (int i = 0; i < 400; ++i) t.add_dir(std::string(dirs[i % 5]) + "d" + std::to_string(i % 90) + "/", i % 7);
  struct Case {
    std::size_t offset, limit;
  };
  const std::vector<Case> pages = {{0, 1}, {0, 50}, {0, 100}, {17, 40}, {3000, 50}, {0, 4096}, {11990, 50}, {20000, 5}};
  for (std::string_view text : {"m", "ma", "main", "Main", "src main", "*.rs"}) {
    auto q = query::parse_query(text);
    FuzzySearchContext ctx;
    ctx.query = &q;
    ctx.max_threads = 4;
    std::span<const std::string_view> parts = q.fuzzy_query.parts();
    ctx.max_typos = max_typos_for_length(parts.empty() ? text.size() : parts[0].size());
    ctx.pagination = {0, 0};
    const SearchPage<FileItem> all = fuzzy_match_and_score_files(t.files, t.files.size(), ctx, &t.store, nullptr);
    const SearchPage<DirItem> all_dirs = fuzzy_match_and_score_dirs(t.dirs, ctx, ChunkStores{&t.store, &t.store});
    ASSERT_GT(all.total_matched, 1000u) << text;
    for (const Case& c : pages) {
      SCOPED_TRACE(::testing::Message() << text << " offset " << c.offset << " limit " << c.limit);
      ctx.pagination = {c.offset, c.limit};
      const SearchPage<FileItem> page = fuzzy_match_and_score_files(t.files, t.files.size(), ctx, &t.store, nullptr);
      EXPECT_EQ(page.total_matched, all.total_matched);
      const std::size_t from = std::min(c.offset, all.items.size());
      const std::size_t to = std::min(c.offset + c.limit, all.items.size());
      ASSERT_EQ(page.items.size(), to - from);
      for (std::size_t k = 0; k < page.items.size(); ++k) {
        ASSERT_EQ(page.items[k], all.items[from + k]) << k;
        ASSERT_EQ(page.scores[k], all.scores[from + k]) << k;
      }
      const SearchPage<DirItem> dir_page = fuzzy_match_and_score_dirs(t.dirs, ctx, ChunkStores{&t.store, &t.store});
      EXPECT_EQ(dir_page.total_matched, all_dirs.total_matched);
      const std::size_t dfrom = std::min(c.offset, all_dirs.items.size());
      const std::size_t dto = std::min(c.offset + c.limit, all_dirs.items.size());
      ASSERT_EQ(dir_page.items.size(), dto - dfrom);
      for (std::size_t k = 0; k < dir_page.items.size(); ++k) {
        ASSERT_EQ(dir_page.items[k], all_dirs.items[dfrom + k]) << k;
        ASSERT_EQ(dir_page.scores[k], all_dirs.scores[dfrom + k]) << k;
      }
    }
  }
}

// Above the file-name pass's limit, a small page's hits are scored on the
// matcher's workers as they are found; the page must still be a slice of
// the whole sorted list, path-like queries included.
TEST(SmallPages, ScoredWhileMatchingAboveTheNamePassLimit) {
  std::vector<testing::FileSpec> specs;
  const char* dirs[] = {"src/", "lib/main/", "docs/", "app/src/", ""};
  const char* names[] = {"main.c", "domain.rs", "index.ts", "mod.rs", "x_main.py", "maint.txt", "Makefile"};
  for (int i = 0; i < 21000; ++i) {
    testing::FileSpec spec{std::string(dirs[i % 5]) + std::to_string(i % 900) + "/" + names[(i / 5) % 7]};
    spec.access = static_cast<std::int16_t>(i % 4);
    spec.modified = static_cast<std::uint64_t>(i % 3);
    specs.push_back(spec);
  }
  testing::Table t = testing::make_table(specs);
  for (std::string_view text : {"ma", "mai", "Ma", "src/ma", "in"}) {
    auto q = query::parse_query(text);
    FuzzySearchContext ctx;
    ctx.query = &q;
    ctx.max_threads = 4;
    ctx.max_typos = max_typos_for_length(q.fuzzy_query.parts()[0].size());
    ctx.pagination = {0, 0};
    const SearchPage<FileItem> all = fuzzy_match_and_score_files(t.files, t.files.size(), ctx, &t.store, nullptr);
    // A path-like query has no file-name pass whatever its count.
    ASSERT_GT(all.total_matched, text.contains('/') ? 1000u : kFileNamePassMaxMatches) << text;
    for (auto [offset, limit] : {std::pair<std::size_t, std::size_t>{0, 1}, {0, 100}, {37, 60}, {20990, 50}}) {
      SCOPED_TRACE(::testing::Message() << text << " offset " << offset << " limit " << limit);
      ctx.pagination = {offset, limit};
      const SearchPage<FileItem> page = fuzzy_match_and_score_files(t.files, t.files.size(), ctx, &t.store, nullptr);
      EXPECT_EQ(page.total_matched, all.total_matched);
      const std::size_t from = std::min(offset, all.items.size());
      const std::size_t to = std::min(offset + limit, all.items.size());
      ASSERT_EQ(page.items.size(), to - from);
      for (std::size_t k = 0; k < page.items.size(); ++k) {
        ASSERT_EQ(page.items[k], all.items[from + k]) << k;
        ASSERT_EQ(page.scores[k], all.scores[from + k]) << k;
      }
    }
  }
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// Pages of `text` over `t` against the slices of the whole sorted list.
void expect_small_pages_slice_the_list(const testing::Table& t, std::string_view text) {
  auto q = query::parse_query(text);
  FuzzySearchContext ctx;
  ctx.query = &q;
  ctx.max_threads = 4;
  ctx.max_typos = max_typos_for_length(q.fuzzy_query.parts()[0].size());
  ctx.pagination = {0, 0};
  const SearchPage<FileItem> all = fuzzy_match_and_score_files(t.files, t.files.size(), ctx, &t.store, nullptr);
  ASSERT_GT(all.total_matched, 1000u) << text;
  for (auto [offset, limit] : {std::pair<std::size_t, std::size_t>{0, 1}, {0, 100}, {37, 60}, {5000, 50}}) {
    SCOPED_TRACE(::testing::Message() << text << " offset " << offset << " limit " << limit);
    ctx.pagination = {offset, limit};
    const SearchPage<FileItem> page = fuzzy_match_and_score_files(t.files, t.files.size(), ctx, &t.store, nullptr);
    EXPECT_EQ(page.total_matched, all.total_matched);
    const std::size_t from = std::min(offset, all.items.size());
    const std::size_t to = std::min(offset + limit, all.items.size());
    ASSERT_EQ(page.items.size(), to - from);
    for (std::size_t k = 0; k < page.items.size(); ++k) {
      ASSERT_EQ(page.items[k], all.items[from + k]) << k;
      ASSERT_EQ(page.scores[k], all.scores[from + k]) << k;
    }
  }
}

// A query with a constraint and one fuzzy part scores its matches on the
// matcher's workers too: below the file-name pass's limit the list is kept
// for the pass, above it only counted. Either way the page is a slice of
// the whole sorted list.
TEST(SmallPages, ConstrainedQueriesScoredWhileMatching) {
  std::vector<testing::FileSpec> specs;
  const char* dirs[] = {"src/", "lib/main/", "docs/", "app/src/", ""};
  const char* names[] = {"main.c", "domain.rs", "index.ts", "mod.rs", "x_main.py", "maint.txt", "Makefile"};
  for (int i = 0; i < 21000; ++i) {
    testing::FileSpec spec{std::string(dirs[i % 5]) + std::to_string(i % 900) + "/" + names[(i / 5) % 7]};
    spec.access = static_cast<std::int16_t>(i % 4);
    spec.modified = static_cast<std::uint64_t>(i % 3);
    specs.push_back(spec);
  }
  const testing::Table t = testing::make_table(specs);
  // .rs keeps 6000 files, under the pass's limit; !*.txt keeps 18000.
  for (std::string_view text : {"*.rs ma", "!*.txt ma", "!*.txt src/ma"}) expect_small_pages_slice_the_list(t, text);
}

}  // namespace
}  // namespace quarn

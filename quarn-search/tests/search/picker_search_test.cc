// Picker searches over real scanned folders: the folders-only form, the
// merge of file and folder pages, paging past the end, and the seams.
#include "quarn-search/src/search/picker_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "quarn-search/src/index/shared.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

using scantest::IsolatedHome;
using scantest::LogCapture;
using testsupport::TempDir;

// A scanned folder and its read-locked picker.
class Searched {
 public:
  // Each file gets the content "x". The scan must finish before the read guard is taken, or
  // picker() would see a partial table.
  explicit Searched(const std::vector<std::string>& files) {
    for (const auto& f : files) dir_.write(f, "x");
    handle_ = scantest::start_picker(dir_.path());
    EXPECT_TRUE(scantest::wait_for_initial_scan(handle_));
    guard_.emplace(handle_.read());
  }
  // Dereferences the optional, then the guard, down to the picker. It is only valid after the
  // constructor has emplaced guard_.
  const FilePicker& picker() const { return ***guard_; }

  // A file and a folder each carry a path in a store, and store_for picks the store that holds
  // that item's bytes.
  std::string path_of(const MixedItemRef& ref) const {
    const FileSync& sync = picker().sync_data;
    if (const FileItem* const* f = std::get_if<const FileItem*>(&ref))
      return path_text((*f)->path, *sync.store_for(**f));
    const DirItem* d = std::get<const DirItem*>(ref);
    return path_text(d->path, *sync.store_for(*d));
  }
  std::vector<std::string> paths(const MixedSearchResult& r) const {
    std::vector<std::string> out;
    for (const auto& ref : r.items) out.push_back(path_of(ref));
    return out;
  }

 private:
  IsolatedHome home_;
  TempDir dir_;
  SharedPicker handle_;
  // Optional because the guard can only be taken once the scan is done. Members are destroyed in
  // reverse order, so the guard goes before the handle and the handle before the folder is
  // removed.
  std::optional<PickerReadGuard> guard_;
};

FuzzySearchOptions page(std::size_t offset, std::size_t limit) {
  FuzzySearchOptions options;
  options.pagination = PaginationArgs{offset, limit};
  // Two threads keep the runs small while still taking the threaded path.
  options.max_threads = 2;
  return options;
}

// Each text is parsed the way a picker query would be, and only the typo budget derived from it is
// checked.
TEST(MaxTyposForQuery, CountsTheFuzzyTextOfEachQueryForm) {
  struct Case {
    std::string text;
    std::uint16_t typos;
  };
  const Case cases[] = {
      {"abcdefghijk", 2},                                // 11 bytes
      {"abcdefghijkl", 3},                               // 12 bytes
      {std::string(40, 'a'), 6},                         // capped
      {"abcdefghijklmnopqrstuvwx short", 6},             // the first of several parts
      {"ab abcdefghijklmnopqrstuvwxyz", 2},              // only the first part counts
      {"   *.rs   ", 2},                                 // no fuzzy part: the trimmed raw text
      {"  *.rs *.cc *.hh ", 3},                          // constraints only: 14 bytes once trimmed
  };
  for (const Case& c : cases) {
    query::QuarnQuery q = query::parse_query(std::string_view(c.text));
    EXPECT_EQ(max_typos_for_query(q), c.typos) << c.text;
  }
}

// Both separator spellings must turn the mixed search into a folder search, item for item and
// score for score. total_files still counts all five files.
TEST(FuzzySearchMixed, ATrailingSeparatorAsksForFoldersOnlyInTheirOwnOrder) {
  Searched s({"src/main.rs", "src/lib.rs", "src/util/mod.rs", "docs/src.md", "srcfile.txt"});
  for (std::string text : {"src/", "src\\"}) {
    query::QuarnQuery q = query::parse_query(std::string_view(text));
    MixedSearchResult mixed = fuzzy_search_mixed(s.picker(), q, {}, page(0, 50));
    DirSearchResult dirs = fuzzy_search_dirs(s.picker(), q, page(0, 50));
    ASSERT_FALSE(mixed.items.empty()) << text;
    ASSERT_EQ(mixed.items.size(), dirs.items.size()) << text;
    for (std::size_t i = 0; i < mixed.items.size(); ++i) {
      ASSERT_TRUE(std::holds_alternative<const DirItem*>(mixed.items[i])) << text << " " << i;
      EXPECT_EQ(std::get<const DirItem*>(mixed.items[i]), dirs.items[i]);
      EXPECT_EQ(mixed.scores[i], dirs.scores[i]);
    }
    EXPECT_EQ(mixed.total_matched, dirs.total_matched);
    EXPECT_EQ(mixed.total_dirs, dirs.total_dirs);
    EXPECT_EQ(mixed.total_files, 5u);
  }
}

// The reference merge: files then folders, stably by total, then the page.
std::vector<MixedItemRef> reference_merge(const SearchResult& files, const DirSearchResult& dirs, std::size_t offset,
                                          std::size_t limit) {
  std::vector<std::pair<MixedItemRef, std::int32_t>> all;
  for (std::size_t i = 0; i < files.items.size(); ++i) all.push_back({files.items[i], files.scores[i].total});
  for (std::size_t i = 0; i < dirs.items.size(); ++i) all.push_back({dirs.items[i], dirs.scores[i].total});
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<MixedItemRef> out;
  for (std::size_t i = offset; i < all.size() && i < offset + limit; ++i) out.push_back(all[i].first);
  return out;
}

// 300 files under random folders up to three deep, built from overlapping names, so most queries
// hit both files and folders.
TEST(FuzzySearchMixed, MergesBothPagesByTotalWithFilesFirstOnTies) {
  std::mt19937 rng(7);
  std::vector<std::string> files;
  const char* names[] = {"alpha", "beta", "gamma", "delta", "alp", "betamax", "gam"};
  for (int i = 0; i < 300; ++i) {
    std::string path;
    for (int depth = rng() % 3; depth >= 0; --depth) path += std::string(names[rng() % 7]) + "/";
    files.push_back(path + names[rng() % 7] + std::to_string(i) + ".txt");
  }
  Searched s(files);
  struct Case {
    std::string text;
    std::size_t offset, limit;
  };
  const Case cases[] = {{"alp", 0, 50}, {"beta", 10, 20}, {"gam del", 0, 30}, {"alpha/beta", 5, 100}, {"zz", 0, 10}};
  for (const Case& c : cases) {
    query::QuarnQuery q = query::parse_query(std::string_view(c.text));
    // Either table can supply at most offset+limit items to the page, and this asks for twice
    // that. For "beta" at 10,20 that means 60 from each table.
    std::size_t fetch = 2 * (c.offset + c.limit);
    SearchResult f = fuzzy_search_files(s.picker(), q, {}, page(0, fetch));
    DirSearchResult d = fuzzy_search_dirs(s.picker(), q, page(0, fetch));
    MixedSearchResult mixed = fuzzy_search_mixed(s.picker(), q, {}, page(c.offset, c.limit));
    EXPECT_EQ(mixed.items, reference_merge(f, d, c.offset, c.limit)) << c.text;
    EXPECT_EQ(mixed.items.size(), mixed.scores.size());
    // The mixed count is the sum of the two tables' counts, not the page size.
    EXPECT_EQ(mixed.total_matched, f.total_matched + d.total_matched) << c.text;
    EXPECT_TRUE(std::is_sorted(mixed.scores.begin(), mixed.scores.end(),
                               [](const FileScore& a, const FileScore& b) { return a.total > b.total; }));
  }
}

TEST(FuzzySearchMixed, EqualTotalsPutFilesBeforeFolders) {
  // A query without fuzzy text scores every file and folder alike (no
  // frecency), so the whole page is ties.
  Searched s({"a/one.md", "b/two.md", "three.md"});
  query::QuarnQuery q = query::parse_query("*.md");
  MixedSearchResult mixed = fuzzy_search_mixed(s.picker(), q, {}, page(0, 50));
  ASSERT_FALSE(mixed.items.empty());
  bool seen_dir = false;
  std::size_t file_hits = 0;
  for (std::size_t i = 0; i < mixed.items.size(); ++i) {
    EXPECT_EQ(mixed.scores[i].total, mixed.scores[0].total);
    bool is_dir = std::holds_alternative<const DirItem*>(mixed.items[i]);
    if (!is_dir) {
      EXPECT_FALSE(seen_dir) << "a file after a folder at " << i;
      ++file_hits;
    }
    seen_dir = seen_dir || is_dir;
  }
  // All three files come before any folder.
  EXPECT_EQ(file_hits, 3u);
}

TEST(FuzzySearchMixed, LimitZeroGivesAHundredAndAsksEachTableForTwoHundred) {
  std::vector<std::string> files;
  // 250 files spread over 120 folders, so both tables hold more than 200 hits for "fi".
  for (int i = 0; i < 250; ++i) files.push_back("dir" + std::to_string(i % 120) + "/file" + std::to_string(i) + ".txt");
  Searched s(files);
  // Created before the search so the completion lines land in the capture.
  LogCapture logs;
  query::QuarnQuery q = query::parse_query("fi");
  MixedSearchResult mixed = fuzzy_search_mixed(s.picker(), q, {}, page(0, 0));
  // Limit 0 yields a page of 100. The logged returned_count=200 shows the file table was asked for
  // 200.
  EXPECT_EQ(mixed.items.size(), 100u);
  EXPECT_GE(mixed.total_matched, 250u);
  EXPECT_TRUE(logs.contains("Fuzzy search completed")) << ::testing::PrintToString(logs.lines());
  EXPECT_TRUE(logs.contains("returned_count=200")) << ::testing::PrintToString(logs.lines());
  EXPECT_TRUE(logs.contains("Directory search completed"));
}

TEST(FuzzySearchMixed, AnOffsetPastTheHitsGivesAnEmptyPageButFullCounts) {
  Searched s({"notes/a.md", "notes/b.md", "notes/c.md"});
  query::QuarnQuery q = query::parse_query("notes");
  MixedSearchResult all = fuzzy_search_mixed(s.picker(), q, {}, page(0, 50));
  MixedSearchResult past = fuzzy_search_mixed(s.picker(), q, {}, page(40, 10));
  EXPECT_TRUE(past.items.empty());
  EXPECT_TRUE(past.scores.empty());
  EXPECT_EQ(past.total_matched, all.total_matched);
  EXPECT_GE(all.total_matched, 4u);  // three files and the folder
  // A sum that overflows the pointer-sized range saturates rather than wrapping.
  MixedSearchResult huge = fuzzy_search_mixed(s.picker(), q, {}, page(SIZE_MAX - 1, SIZE_MAX));
  EXPECT_TRUE(huge.items.empty());
  EXPECT_EQ(huge.total_matched, all.total_matched);
}

// "main:12:3" parses into fuzzy text and a location. Both result forms must pass the location
// through unchanged.
TEST(FuzzySearchFiles, CarriesTheCountsAndTheQueryLocation) {
  Searched s({"src/main.rs", "src/lib.rs", "README.md"});
  query::QuarnQuery q = query::parse_query("main:12:3");
  SearchResult files = fuzzy_search_files(s.picker(), q, {}, page(0, 10));
  ASSERT_FALSE(files.items.empty());
  // A scanned file's path lives in the base store, so chunked_paths is read directly here.
  EXPECT_EQ(path_text(files.items[0]->path, *s.picker().sync_data.chunked_paths), "src/main.rs");
  EXPECT_EQ(files.total_files, 3u);
  EXPECT_EQ(files.location, q.location);
  ASSERT_TRUE(files.location.has_value());
  MixedSearchResult mixed = fuzzy_search_mixed(s.picker(), q, {}, page(0, 10));
  EXPECT_EQ(mixed.location, q.location);
  EXPECT_EQ(mixed.total_files, 3u);
  // The folder count is the size of the picker's folder table.
  EXPECT_EQ(mixed.total_dirs, s.picker().sync_data.dirs.size());
}

TEST(FuzzySearchFiles, AsksTheTrackerOnlyWithAProjectAndSurvivesItsFailure) {
  Searched s({"src/main.rs", "src/lib.rs"});
  query::QuarnQuery q = query::parse_query("lib");
  std::vector<std::string> asked;
  // Records each call's arguments, then always fails.
  LastFileForQuery failing = [&](std::string_view raw, std::string_view project, std::uint32_t min_count)
      -> std::expected<std::optional<QueryMatchEntry>, Error> {
    asked.push_back(std::string(raw) + "|" + std::string(project) + "|" + std::to_string(min_count));
    return std::unexpected(Error::acquire_frecency_lock());
  };
  FuzzySearchOptions without = page(0, 10);
  SearchResult plain = fuzzy_search_files(s.picker(), q, failing, without);
  // With no project path the tracker is never called.
  EXPECT_TRUE(asked.empty());

  FuzzySearchOptions with = without;
  with.project_path = "/proj";
  with.min_combo_count = 3;
  SearchResult looked_up = fuzzy_search_files(s.picker(), q, failing, with);
  // Exactly one call, carrying the raw query text, the project and the minimum count.
  EXPECT_THAT(asked, ::testing::ElementsAre("lib|/proj|3"));
  ASSERT_EQ(looked_up.items.size(), plain.items.size());
  // The failed lookup changes neither the items nor the scores, so the search goes on as if no
  // tracker were given.
  EXPECT_EQ(looked_up.items, plain.items);
  EXPECT_EQ(looked_up.scores, plain.scores);
}

}  // namespace
}  // namespace quarn

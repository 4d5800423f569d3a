// Paging of scored files and folders, the result order with its tie breaks,
// and the stable sorts with the shared scratch buffer.
#include "quarn-search/src/ranking/sort_paginate.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/src/log.h"

namespace quarn {
namespace {

// N files whose totals are a fixed shuffle of 0..N-1, so the rank of every
// file is known.
struct Scored {
  // The items below point into this vector, so its size is set before any address is taken and
  // never changes afterward. Returning the struct moves or elides both vectors, so the buffer and
  // the pointers into it stay put.
  std::vector<FileItem> files;
  std::vector<ScoredItem> items;
};

// Gives each file a distinct total from 0 to n-1. The tests rely only on that set of totals, not
// on where each one lands, because std::shuffle may order elements differently between standard
// libraries.
Scored shuffled(std::size_t n, std::uint32_t seed = 7) {
  Scored s;
  // Sized up front so that taking &s.files[i] below never sees a reallocation.
  s.files.resize(n);
  std::vector<std::int32_t> totals(n);
  for (std::size_t i = 0; i < n; ++i) totals[i] = static_cast<std::int32_t>(i);
  std::shuffle(totals.begin(), totals.end(), std::mt19937(seed));
  for (std::size_t i = 0; i < n; ++i) {
    FileScore score;
    score.total = totals[i];
    s.items.push_back({&s.files[i], score});
  }
  return s;
}

// The totals of a page, which for shuffled() are N-1-rank.
std::vector<std::int32_t> totals(const SearchPage<FileItem>& page) {
  std::vector<std::int32_t> out;
  for (const auto& score : page.scores) out.push_back(score.total);
  return out;
}

// Expected totals for 1-based ranks from..to in best-first order, where rank r has total n-r. For
// n=15, ranks 11..15 give 4,3,2,1,0, and to < from gives an empty list.
std::vector<std::int32_t> ranks_desc(std::int32_t n, std::int32_t from, std::int32_t to) {
  std::vector<std::int32_t> out;
  for (std::int32_t rank = from; rank <= to; ++rank) out.push_back(n - rank);
  return out;
}

// One page request over n shuffled files, and the span of ranks it should return.
struct PageCase {
  std::size_t n, offset, limit;
  std::int32_t first_rank, last_rank;  // 1-based; last < first means empty
};

TEST(SortAndPaginate, PagesByRank) {
  // The largest limit, so the page runs from the offset to the last rank.
  constexpr std::size_t kNoEnd = std::numeric_limits<std::size_t>::max();
  // Limit 0 shows up twice: with 15 files from offset 0 the page is all 15, and with 1000 files
  // from offset 999 it is the last rank alone. An offset equal to n, or an empty input, gives an
  // empty page.
  const PageCase cases[] = {
      {15, 10, 20, 11, 15},  {15, 0, 0, 1, 15},        {15, 14, 1, 15, 15},  {15, 15, 1, 1, 0},
      {1000, 0, 50, 1, 50},  {1000, 400, 200, 401, 600}, {1000, 10, 30, 11, 40}, {1000, 5, kNoEnd, 6, 1000},
      {1000, 999, 0, 1000, 1000}, {101, 0, 49, 1, 49},    {0, 0, 10, 1, 0},
  };
  for (const auto& c : cases) {
    Scored s = shuffled(c.n);
    auto page = sort_and_paginate(s.items, PaginationArgs{c.offset, c.limit});
    // total_matched is the whole input count, whatever the page size.
    EXPECT_EQ(page.total_matched, c.n);
    EXPECT_EQ(totals(page), ranks_desc(static_cast<std::int32_t>(c.n), c.first_rank, c.last_rank))
        << c.n << " " << c.offset << " " << c.limit;
    // Each page pointer, less files.data(), is the file's table index. Because items were pushed
    // in file order, s.items[at] is that file's own entry, so this checks that every score travels
    // with its item.
    ASSERT_EQ(page.items.size(), page.scores.size());
    for (std::size_t i = 0; i < page.items.size(); ++i) {
      auto at = static_cast<std::size_t>(page.items[i] - s.files.data());
      EXPECT_EQ(s.items[at].score.total, page.scores[i].total);
    }
  }
}

TEST(SortAndPaginate, PaginationDebugForm) {
  EXPECT_EQ(debug_string(PaginationArgs{3, 50}), "PaginationArgs { offset: 3, limit: 50 }");
}

// Both calls ask for a page at or past the end. A single captured line therefore means the file
// call logs and the folder call, with offset 3 of 3, does not.
TEST(SortAndPaginate, OffsetPastTheEndLogsForFilesOnly) {
  std::vector<std::string> lines;
  logging::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  logging::set_max_level(logging::Level::Debug);
  Scored s = shuffled(15);
  auto page = sort_and_paginate(s.items, PaginationArgs{15, 10});
  EXPECT_TRUE(page.items.empty());
  EXPECT_EQ(page.total_matched, 15u);
  std::vector<DirItem> dirs(3);
  std::vector<ScoredDirItem> dir_items;
  for (auto& d : dirs) dir_items.push_back({&d, FileScore{}});
  auto dir_page = sort_and_paginate(dir_items, PaginationArgs{3, 0});
  EXPECT_TRUE(dir_page.items.empty());
  EXPECT_EQ(dir_page.total_matched, 3u);
  // The sink is reset before the asserts. Otherwise a failing ASSERT would return and destroy
  // `lines` while the sink still writes into it.
  logging::set_max_level(logging::Level::Info);
  logging::reset_sink();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("Pagination: offset >= total_matched, returning empty"));
}

// Files 0 to 3 tie at 10 and file 4 has 5. The ties order by modified time, 300 then 200 then the
// two 100s. Those two keep table order (files[0] before files[2]) although files[2] came first.
// File 4 is last despite modified 999, because total decides first.
TEST(SortAndPaginate, TiesGoToTheLaterModifiedThenTheTablePosition) {
  std::vector<FileItem> files(5);
  files[0].modified = 100;
  files[1].modified = 300;
  files[2].modified = 100;
  files[3].modified = 200;
  files[4].modified = 999;
  std::vector<ScoredItem> items;
  // Given out of table order, as the matcher's threads may return them.
  for (std::size_t i : {2u, 0u, 3u, 1u, 4u}) {
    FileScore score;
    score.total = i == 4 ? 5 : 10;
    items.push_back({&files[i], score});
  }
  // With five items, offset 0 and limit 0 return all five.
  auto page = sort_and_paginate(items, PaginationArgs{0, 0});
  EXPECT_THAT(page.items, ::testing::ElementsAre(&files[1], &files[3], &files[0], &files[2], &files[4]));
}

// Folders 1 and 3 tie at 9, and 0 and 2 tie at 5. Table order gives 1,3,0,2 even though the input
// runs 3,2,1,0, so offset 1 with limit 2 leaves dirs[3] then dirs[0].
TEST(SortAndPaginate, FoldersByTotalThenTablePosition) {
  std::vector<DirItem> dirs(4);
  std::vector<ScoredDirItem> items;
  const std::int32_t totals_by_dir[] = {5, 9, 5, 9};
  for (std::size_t i : {3u, 2u, 1u, 0u}) {
    FileScore score;
    score.total = totals_by_dir[i];
    items.push_back({&dirs[i], score});
  }
  auto page = sort_and_paginate(items, PaginationArgs{1, 2});
  EXPECT_THAT(page.items, ::testing::ElementsAre(&dirs[3], &dirs[0]));
  EXPECT_EQ(page.total_matched, 4u);
}

// Keys with many ties; the payload records the input order.
struct Keyed {
  std::uint32_t key;
  // Input position, used to see how ties came out.
  std::uint32_t order;
};
// Compares keys only, so equal keys are ties whose order can only come from stability.
bool key_less(const Keyed& a, const Keyed& b) { return a.key < b.key; }

std::vector<Keyed> keyed(std::size_t n, std::mt19937& rng) {
  std::vector<Keyed> v(n);
  // Keys run from 0 to n/4+1, so most keys repeat about four times. For n=0 the range is 0..1.
  std::uniform_int_distribution<std::uint32_t> key(0, static_cast<std::uint32_t>(n / 4 + 1));
  for (std::size_t i = 0; i < n; ++i) v[i] = {key(rng), static_cast<std::uint32_t>(i)};
  return v;
}

// Taken by value. The copy sorted with std::stable_sort is the reference, and matching `order`
// fields prove the ties came out in the same order.
void expect_stable_sorted(std::vector<Keyed> v) {
  std::vector<Keyed> expected = v;
  std::stable_sort(expected.begin(), expected.end(), key_less);
  stable_sort_shared(std::span(v), key_less);
  ASSERT_EQ(v.size(), expected.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    ASSERT_EQ(v[i].key, expected[i].key) << i;
    ASSERT_EQ(v[i].order, expected[i].order) << i;
  }
}

TEST(StableSort, MatchesTheStandardStableSort) {
  std::mt19937 rng(42);
  // A single rng runs across all sizes, so each size draws fresh keys.
  for (std::size_t n : {0u, 1u, 2u, 46u, 47u, 48u, 49u, 100u, 1000u, 4097u}) expect_stable_sorted(keyed(n, rng));
}

TEST(StableSort, SortsWithItsOwnBufferWhenTheSharedOneIsTaken) {
  std::mt19937 rng(3);
  // Holds the shared scratch for the whole test. The sort below must then work with a buffer of
  // its own.
  auto held = SortScratch::try_take(16);
  ASSERT_TRUE(held.held());
  std::size_t capacity = SortScratch::capacity();
  // 20000 elements is far past the 16 taken above. An unchanged capacity shows the shared buffer
  // was neither grown nor used.
  expect_stable_sorted(keyed(20000, rng));
  // The shared buffer was not touched while held.
  EXPECT_EQ(SortScratch::capacity(), capacity);
  // A second take fails while `held` is alive.
  EXPECT_FALSE(SortScratch::try_take(16).held());
}

// Three threads race for the one shared buffer across 60 sorts. The final take only succeeds if no
// sort left the buffer taken.
TEST(StableSort, ConcurrentSortsAllFinish) {
  auto worker = [](std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (int round = 0; round < 20; ++round) expect_stable_sorted(keyed(3000, rng));
  };
  std::jthread a(worker, 1), b(worker, 2), c(worker, 3);
  a.join();
  b.join();
  c.join();
  EXPECT_TRUE(SortScratch::try_take(1).held());
}

TEST(StableSort, GrepCandidatesByFrecencyThenTime) {
  // 60 files so the merge sort runs; frecency sums 0..2, times 0..3.
  std::vector<FileItem> files(60);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Atomic fields, read through load() below. The sum of the two frecencies is the first key,
    // and files with i a multiple of 5 gain one.
    files[i].access_frecency = static_cast<std::int16_t>(i % 3);
    files[i].modification_frecency = static_cast<std::int16_t>(i % 5 == 0 ? 1 : 0);
    // Cycles through 0..3 in runs of three files, so many files tie on both keys and fall through
    // to the address check.
    files[i].modified = (i / 3) % 4;
  }
  std::vector<const FileItem*> refs;
  for (const auto& f : files) refs.push_back(&f);
  sort_grep_candidates(refs);
  for (std::size_t i = 1; i < refs.size(); ++i) {
    const FileItem* a = refs[i - 1];
    const FileItem* b = refs[i];
    auto fa = a->access_frecency.load() + a->modification_frecency.load();
    auto fb = b->access_frecency.load() + b->modification_frecency.load();
    ASSERT_GE(fa, fb) << i;
    if (fa == fb) {
      ASSERT_GE(a->modified, b->modified) << i;
      if (a->modified == b->modified) {
        // Equal frecency and time must leave the files in ascending address order, which is their
        // table order.
        ASSERT_LT(a, b) << "equal keys keep table order at " << i;
      }
    }
  }
}

TEST(StableSort, NameMatchesByTheirMatchListPosition) {
  // Haystack h belongs to match-list position index_map[h].
  const std::uint32_t index_map[] = {4, 0, 9, 2};
  std::vector<drelm::Match> matches;
  for (std::uint32_t h : {2u, 0u, 3u, 1u}) {
    drelm::Match m;
    m.index = h;
    matches.push_back(m);
  }
  // Sorts by index_map[m.index] ascending. Haystacks 1,3,0,2 map to positions 0,2,4,9, giving
  // 1,3,0,2 whatever the input order.
  sort_name_matches(matches, index_map);
  std::vector<std::uint32_t> order;
  for (const auto& m : matches) order.push_back(m.index);
  EXPECT_THAT(order, ::testing::ElementsAre(1u, 3u, 0u, 2u));
}

TEST(StableSort, WatcherPathsByComponents) {
  // Bytewise '.' sorts before '/'; by components a folder's own entries come
  // first. 60 paths so the merge sort runs as well as the insertion sort.
  std::vector<std::string_view> small = {"/b/a.b", "/b/a/b", "/b/a", "/b/a-c", "/b/a/b"};
  sort_watcher_paths(small);
  // "/b/a/b" comes before "/b/a-c" because component "a" is a prefix of "a-c". "/b/a-c" comes
  // before "/b/a.b" because '-' is below '.'. The duplicate is kept.
  EXPECT_THAT(small, ::testing::ElementsAre("/b/a", "/b/a/b", "/b/a/b", "/b/a-c", "/b/a.b"));

  std::vector<std::string> owned;
  // Paths /r/{a,b,c} followed by "/x" or ".x" and a digit 0..3, so many paths share a prefix and
  // differ only at '/' against '.'.
  for (int i = 0; i < 60; ++i) owned.push_back("/r/" + std::string(1, static_cast<char>('a' + i % 3)) +
                                               (i % 2 ? "/x" : ".x") + std::to_string(i % 4));
  std::vector<std::string_view> paths(owned.begin(), owned.end());
  sort_watcher_paths(paths);
  // std::filesystem::path::compare goes element by element, which is the order the sort has to
  // match.
  auto by_components = [](std::string_view a, std::string_view b) {
    std::filesystem::path pa(a), pb(b);
    return pa.compare(pb) < 0;
  };
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end(), by_components));
}

}  // namespace
}  // namespace quarn

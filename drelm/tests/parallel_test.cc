// Parallel runner and result order: chunk indices, the merge order with
// equal scores, thread counts and the radix sort.
#include "drelm/src/one_shot/parallel.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "drelm/src/one_shot/matcher.h"
#include "drelm/src/sort.h"
#include "drelm/tests/reference.h"

namespace drelm {
namespace {

// Typos default to 1. The sort flag decides whether the parallel results come back ordered or in
// merge order.
MatcherConfig config(bool sort, std::optional<std::uint16_t> typos = 1) {
  MatcherConfig c;
  c.max_typos = typos;
  c.scoring = testing::weights_without_capitals();
  c.sort = sort;
  return c;
}

// Every third path starts with "src/" and every fifth ends in "/main.rs", and the folder number
// repeats modulo 97. Many paths are therefore identical, and their equal scores exercise the tie
// order.
std::vector<std::string> make_paths(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back((i % 3 == 0 ? "src/" : "lib/") + std::to_string(i % 97) + (i % 5 == 0 ? "/main.rs" : "/mod.rs"));
  return out;
}

// The expected order for sorted output: higher score first, then lower index.
bool by_score_then_index(const Match& a, const Match& b) {
  return a.score != b.score ? a.score > b.score : a.index < b.index;
}

TEST(RadixSort, StableByScoreDescending) {
  // Sorting must be stable and descending: the two 300 scores keep their order, 0 then 2, ahead of
  // 5. The 2000-entry run must equal std::stable_sort with the same descending rule over scores
  // below 1500.
  std::vector<Match> v = {{0, 300, 0, false}, {1, 5, 0, false}, {2, 300, 0, false}};
  radix_sort_matches(v);
  EXPECT_EQ((std::vector<std::uint32_t>{v[0].index, v[1].index, v[2].index}), (std::vector<std::uint32_t>{0, 2, 1}));
  std::vector<Match> big;
  for (std::uint32_t i = 0; i < 2000; ++i) big.push_back({i, static_cast<std::uint16_t>((i * 7919u) % 1500u), 0, false});
  std::vector<Match> expected = big;
  std::stable_sort(expected.begin(), expected.end(), [](const Match& a, const Match& b) { return a.score > b.score; });
  radix_sort_matches(big);
  EXPECT_EQ(big, expected);
}

TEST(MatchHaystacksParallel, ChunksIndicesAndOrder) {
  // The last haystack is set to "src/main.rs" so the second chunk is sure to have a match, and its
  // index must be the global 512, not a chunk-local 0.
  std::vector<std::string> paths = make_paths(513);  // two chunks: 0..511 and 512
  paths[512] = "src/main.rs";
  const std::vector<std::string_view> hs(paths.begin(), paths.end());
  const auto sorted = match_haystacks_parallel("main", hs, config(true), 4);
  ASSERT_TRUE(sorted);
  EXPECT_TRUE(std::is_sorted(sorted->begin(), sorted->end(), by_score_then_index));
  EXPECT_TRUE(std::any_of(sorted->begin(), sorted->end(), [](const Match& m) { return m.index == 512; }));
  // Same records as one sequential pass.
  auto one = new_matcher("main", config(false));
  std::vector<Match> seq;
  ASSERT_TRUE(match_haystacks(*one, hs, 0, seq));
  std::vector<Match> got = *sorted;
  std::sort(got.begin(), got.end(), [](const Match& a, const Match& b) { return a.index < b.index; });
  EXPECT_EQ(got, seq);
}

TEST(MatchHaystacksParallel, ThreadCounts) {
  const std::vector<std::string> paths = make_paths(1500);  // 3 chunks
  const std::vector<std::string_view> hs(paths.begin(), paths.end());
  // Three and eight threads must give identical sorted output. The unsorted run, once sorted by
  // score then index, must match it, and zero threads returns an empty success.
  const auto three = match_haystacks_parallel("src", hs, config(true), 3);
  const auto eight = match_haystacks_parallel("src", hs, config(true), 8);
  ASSERT_TRUE(three && eight);
  EXPECT_EQ(*three, *eight);
  auto unsorted = match_haystacks_parallel("src", hs, config(false), 8);
  ASSERT_TRUE(unsorted);
  std::sort(unsorted->begin(), unsorted->end(), by_score_then_index);
  EXPECT_EQ(*unsorted, *three);
  const auto none = match_haystacks_parallel("src", hs, config(true), 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(MatchHaystacksParallel, EmptyInputsAndRefusals) {
  const std::vector<std::string_view> hs = {"a", "b", "c"};
  for (std::size_t threads : {1u, 6u}) {
    // The empty needle keeps every haystack with score 0 for both 1 and 6 threads. An empty list
    // succeeds, and an overlong needle is refused with the same message new_matcher gives.
    const auto r = match_haystacks_parallel("", hs, config(true), threads);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<Match>{{0, 0, 0, false}, {1, 0, 0, false}, {2, 0, 0, false}}));
  }
  const auto empty = match_haystacks_parallel("abc", {}, config(true), 4);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const auto refused = match_haystacks_parallel(std::string(5000, 'a'), hs, config(true), 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "needle too long and could overflow the u16 score: 5000 > 4679");
}

TEST(MatchItemsParallel, ItemsRefsAndFolders) {
  const std::vector<std::string> texts = make_paths(1100);
  const testing::TestStore ts(texts);
  std::vector<quarn::FileItem> items(texts.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].path = ts.paths[i];
    // Items 5, 15, 25 and so on are removed: 110 of 1100, so the empty needle keeps 990.
    if (i % 10 == 5) items[i].set_flag(quarn::file_flags::kRemoved);
  }
  std::vector<const quarn::FileItem*> refs;
  for (const auto& item : items) refs.push_back(&item);
  std::vector<const quarn::ChunkedString*> dirs;
  for (const auto& p : ts.paths) dirs.push_back(&p);

  // The slice, pointer and std::string entry points must agree even with different thread counts.
  // The folder entry points, which never pass anything over as removed, must return more results.
  const auto a = match_items_parallel_paths("main", items, ts.store, config(true), 4);
  const auto b = match_items_parallel("main", refs, ts.store, config(true), 3);
  const auto c = match_item_refs_parallel(std::string("main"), refs, ts.store, config(true), 2);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
  EXPECT_TRUE(std::none_of(a->begin(), a->end(), [](const Match& m) { return m.index % 10 == 5; }));
  EXPECT_FALSE(a->empty());

  const auto d = match_items_parallel_dirs("main", dirs, ts.store, config(true), 4);
  const auto e = match_dir_refs_parallel(std::string("main"), dirs, ts.store, config(true), 1);
  ASSERT_TRUE(d && e);
  EXPECT_EQ(*d, *e);
  EXPECT_GT(d->size(), a->size());  // folders are never passed over as removed

  const auto zero = match_items_parallel_paths("", items, ts.store, config(true), 4);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->size(), items.size() - 110);
}

// A streamed call hands every match to its workers' runs once, counts them
// all, and returns the list exactly when the count stays within the cap.
TEST(StreamItemsParallel, RunsCountsAndTheCap) {
  // 5000 paths with 500 removed; the unsorted `whole` run is the baseline every streamed call is
  // checked against.
  const std::vector<std::string> texts = make_paths(5000);
  const testing::TestStore ts(texts);
  std::vector<quarn::FileItem> items(texts.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].path = ts.paths[i];
    if (i % 10 == 5) items[i].set_flag(quarn::file_flags::kRemoved);
  }
  std::vector<const quarn::FileItem*> refs;
  for (const auto& item : items) refs.push_back(&item);
  const auto whole = match_items_parallel_paths("main", items, ts.store, config(false), 4);
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->size(), 200u);
  // Workers report their runs in no fixed order, so each list is sorted by index before it is
  // compared.
  auto by_index = [](std::vector<Match> v) {
    std::sort(v.begin(), v.end(), [](const Match& a, const Match& b) { return a.index < b.index; });
    return v;
  };
  const std::size_t n = whole->size();
  for (bool as_refs : {false, true}) {
    // The caps bracket the match count n: with n - 1 the list must be empty and with n it must be
    // full, while the total and the runs stay complete for every cap.
    for (std::size_t cap : {std::size_t{0}, std::size_t{100}, n - 1, n, SIZE_MAX}) {
      constexpr std::size_t kThreads = 4;
      // One vector per worker number passed to runs, each collecting that worker's found spans.
      std::vector<std::vector<Match>> seen(kThreads);
      MatchStream stream;
      stream.runs = [&](std::size_t worker, std::span<const Match> found) {
        seen[worker].insert(seen[worker].end(), found.begin(), found.end());
      };
      stream.keep_at_most = cap;
      const auto got = as_refs ? stream_items_parallel("main", refs, ts.store, config(false), kThreads, stream)
                               : stream_items_parallel_paths("main", items, ts.store, config(false), kThreads, stream);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->total, n) << "cap " << cap;
      std::vector<Match> runs;
      for (const auto& w : seen) runs.insert(runs.end(), w.begin(), w.end());
      EXPECT_EQ(by_index(runs), by_index(*whole)) << "cap " << cap;
      if (n <= cap)
        EXPECT_EQ(by_index(got->list), by_index(*whole)) << "cap " << cap;
      else
        EXPECT_TRUE(got->list.empty()) << "cap " << cap;
    }
  }
  // No runs callback and a cap of 10. The empty needle matches all 4500 items that are not
  // removed, which is over the cap, so total is 4500 and the list is empty.
  const auto zero = stream_items_parallel_paths("", items, ts.store, config(false), 4, MatchStream{{}, 10});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->total, items.size() - 500);
  EXPECT_TRUE(zero->list.empty());
}

}  // namespace
}  // namespace drelm

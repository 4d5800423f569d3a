// Batch plans as a table, and the pipeline's results: every candidate run
// once, batch by batch in candidate order, with its place in its batch.
#include "quarn-search/src/grep/batches.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace quarn {
namespace {

TEST(GrepBatches, PlansFixedOrDoublingSizes) {
  struct Case {
    std::size_t threads, count, total;
    std::vector<std::size_t> bounds;
  } cases[] = {
      // Narrowed: fewer than half the files, 4 per thread throughout.
      {2, 20, 100, {0, 8, 16, 20}},
      // Broad: doubling from 4 per thread.
      {2, 60, 100, {0, 8, 24, 56, 60}},
      // The edge: exactly half the files grows, one candidate fewer does not.
      {2, 50, 100, {0, 8, 24, 50}},
      {2, 49, 100, {0, 8, 16, 24, 32, 40, 48, 49}},
      {2, 50, 101, {0, 8, 16, 24, 32, 40, 48, 50}},
      {1, 3, 0, {0, 3}},
      {4, 0, 10, {0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(batch_bounds(c.threads, c.count, c.total), c.bounds) << c.threads << " " << c.count << " " << c.total;
  // Doubling stops at max(1024 per thread, 8192).
  std::vector<std::size_t> big = batch_bounds(2, 100000, 100000);
  std::size_t largest = 0;
  for (std::size_t k = 1; k < big.size(); ++k) largest = std::max(largest, big[k] - big[k - 1]);
  EXPECT_EQ(largest, 8192u);
}

TEST(GrepBatches, PipelineReturnsEachBatchInOrder) {
  struct State {
    int id;
  };
  std::vector<State> states = {{0}, {1}, {2}, {3}};
  FileItem item;
  std::mutex mutex;
  std::multiset<std::size_t> ran;
  std::vector<std::size_t> bounds = {0, 5, 9, 30};
  BatchPipeline<State> pipeline(search_pool(), std::span<State>(states), bounds,
                                [&](State&, std::size_t i, std::size_t start) -> std::optional<FileGrepResult> {
                                  {
                                    std::lock_guard lock(mutex);
                                    ran.insert(start + i);
                                  }
                                  if ((start + i) % 2 == 1) return std::nullopt;
                                  return FileGrepResult{&item, start + i, {}};
                                });
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < pipeline.batch_count(); ++k)
    for (const FileGrepResult& r : pipeline.batch(k)) positions.push_back(r.position);
  std::vector<std::size_t> evens;
  for (std::size_t i = 0; i < 30; i += 2) evens.push_back(i);
  EXPECT_EQ(positions, evens);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran.size(), 30u);
  EXPECT_EQ(std::set<std::size_t>(ran.begin(), ran.end()).size(), 30u);
}

TEST(GrepBatches, StoppingEarlyRunsAtMostOneBatchAhead) {
  struct State {};
  std::vector<State> states(3);
  std::atomic<std::size_t> ran{0};
  {
    BatchPipeline<State> pipeline(search_pool(), std::span<State>(states), {0, 4, 8, 12, 16, 20},
                                  [&](State&, std::size_t, std::size_t) -> std::optional<FileGrepResult> {
                                    ran.fetch_add(1);
                                    return std::nullopt;
                                  });
    pipeline.batch(0);
  }
  EXPECT_GE(ran.load(), 4u);
  EXPECT_LE(ran.load(), 8u);
}

}  // namespace
}  // namespace quarn

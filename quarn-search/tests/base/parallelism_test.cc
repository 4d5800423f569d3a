// The thread pools: size rules, coverage of parallel loops, nesting and
// cross-pool waits that must not deadlock, inline runs, names, failures.
#include "quarn-search/src/base/parallelism.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/log/src/log.h"

namespace quarn {
namespace {

// Per this table, the background size is half the available count rounded down, but never under 2
// (7→3, 1→2). The search size equals the available count. An unknown count (nullopt) gives 2 and
// 4.
TEST(PoolSizeTest, BackgroundAndSearchRules) {
  struct Case {
    std::optional<std::size_t> available;
    std::size_t background;
    std::size_t search;
  };
  for (const auto& c : std::vector<Case>{{8, 4, 8}, {4, 2, 4}, {12, 6, 12}, {5, 2, 5}, {6, 3, 6}, {7, 3, 7},
                                         {1, 2, 1}, {std::nullopt, 2, 4}}) {
    EXPECT_EQ(background_pool_threads(c.available), c.background);
    EXPECT_EQ(search_pool_threads(c.available), c.search);
  }
}

// The pools are process-wide. Each call hands back the same object, sized from
// available_parallelism(). A worker's name is read by running install and calling
// current_thread_name() on that worker.
TEST(PoolTest, ProcessPoolsAreBuiltOnceWithTheirSizes) {
  ThreadPool& bg = background_pool();
  EXPECT_EQ(&bg, &background_pool());
  EXPECT_EQ(bg.thread_count(), background_pool_threads(available_parallelism()));
  EXPECT_EQ(search_pool().thread_count(), search_pool_threads(available_parallelism()));
  std::string name;
  ASSERT_TRUE(bg.install([&] { name = current_thread_name(); }));
  EXPECT_THAT(name, testing::MatchesRegex("quarn-bg-[0-9]+"));
  ASSERT_TRUE(search_pool().install([&] { name = current_thread_name(); }));
  EXPECT_THAT(name, testing::MatchesRegex("quarn-search-[0-9]+"));
}

TEST(PoolTest, ParallelForVisitsEveryIndexOnce) {
  ThreadPool pool(3, "test-pf-");
  // Each grain, including one as large as the whole range, must reach every index exactly once.
  // hits is rebuilt for each grain so counts do not carry over.
  for (std::size_t grain : {1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> hits(1000);
    ASSERT_TRUE(pool.parallel_for(0, hits.size(), [&](std::size_t i) { hits[i].fetch_add(1); }, grain));
    for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << i;
  }
  // An empty range [5, 5) must never call the body and still reports success.
  EXPECT_TRUE(pool.parallel_for(5, 5, [](std::size_t) { FAIL(); }));
}

// Three levels of nested loops run on only two workers. A worker blocked on an inner loop must
// still let that loop progress, or this hangs. Each (i, j, k) adds a distinct value, e.g. (1, 2,
// 0) adds 10020, so a missed or repeated iteration changes the sum.
TEST(PoolTest, NestedLoopsOnOneSmallPoolFinish) {
  ThreadPool pool(2, "test-nest-");
  std::atomic<std::size_t> sum{0};
  ASSERT_TRUE(pool.parallel_for(0, 16, [&](std::size_t i) {
    pool.parallel_for(0, 100, [&](std::size_t j) {
      pool.parallel_for(0, 3, [&](std::size_t k) { sum.fetch_add(i * 10000 + j * 10 + k); });
    });
  }));
  std::size_t expected = 0;
  for (std::size_t i = 0; i < 16; ++i)
    for (std::size_t j = 0; j < 100; ++j)
      for (std::size_t k = 0; k < 3; ++k) expected += i * 10000 + j * 10 + k;
  EXPECT_EQ(sum.load(), expected);
}

TEST(PoolTest, WaiterRunsItsOwnTasksButNoOtherWork) {
  ThreadPool pool(1, "test-own-");
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  bool blocker_started = false;
  // Occupy the only worker, then queue unrelated work behind it.
  pool.spawn([&] {
    std::unique_lock lock(m);
    blocker_started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(m);
    // The wait is bounded, so a pool that never starts the blocker fails the test rather than
    // hanging it.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(3), [&] { return blocker_started; }));
  }
  std::atomic<bool> unrelated_ran{false};
  std::thread::id unrelated_thread;
  pool.spawn([&] {
    unrelated_thread = std::this_thread::get_id();
    unrelated_ran = true;
  });
  // With the worker blocked, only the caller can finish the loop.
  std::atomic<int> visited{0};
  // With the worker held, the calling thread must run all 64 iterations itself. It must not pick
  // up the unrelated task queued ahead of them.
  ASSERT_TRUE(pool.parallel_for(0, 64, [&](std::size_t) { visited.fetch_add(1); }));
  EXPECT_EQ(visited.load(), 64);
  EXPECT_FALSE(unrelated_ran.load());
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // Once released, the worker should pick up the unrelated task. The poll is bounded by a 3-second
  // deadline.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!unrelated_ran.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(unrelated_ran.load());
  // The unrelated task ran on the worker, not on the test thread.
  EXPECT_NE(unrelated_thread, std::this_thread::get_id());
}

TEST(PoolTest, WaitsAcrossTwoOneThreadPoolsFinish) {
  ThreadPool a(1, "test-a-");
  ThreadPool b(1, "test-b-");
  std::atomic<int> depth{0};
  // a's only worker is blocked in b.install when the innermost a.install is made. That call must
  // complete without a free worker of a, and depth reaching 3 shows the whole chain returned.
  ASSERT_TRUE(a.install([&] {
    b.install([&] {
      a.install([&] { depth = 3; });
    });
  }));
  EXPECT_EQ(depth.load(), 3);
}

TEST(PoolTest, InstallRunsOnAWorkerOrInlineWhenAlreadyThere) {
  ThreadPool pool(2, "test-inst-");
  std::thread::id outer, inner;
  ASSERT_TRUE(pool.install([&] {
    outer = std::this_thread::get_id();
    pool.install([&] { inner = std::this_thread::get_id(); });
  }));
  // Called from outside, install runs on a worker. A nested install from that worker runs inline
  // on the same thread.
  EXPECT_NE(outer, std::this_thread::get_id());
  EXPECT_EQ(outer, inner);
}

TEST(PoolTest, ScopeWaitsForAllItsTasks) {
  ThreadPool pool(2, "test-scope-");
  std::atomic<int> done{0};
  {
    TaskScope scope(pool);
    for (int i = 0; i < 50; ++i) {
      scope.spawn([&] {
        std::this_thread::yield();
        done.fetch_add(1);
      });
    }
    // wait() returns only after all 50 tasks have run, so the count is exact here.
    EXPECT_TRUE(scope.wait());
    EXPECT_EQ(done.load(), 50);
  }
  std::atomic<bool> spawned{false};
  std::mutex m;
  std::condition_variable cv;
  // After the scope is gone, the pool must still accept and run new work. This is checked with a
  // bounded wait.
  pool.spawn([&] {
    std::lock_guard lock(m);
    spawned = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(3), [&] { return spawned.load(); }));
}

TEST(PoolTest, AThrowingTaskIsLoggedAndReported) {
  std::mutex m;
  std::vector<std::string> lines;
  // Workers log from their own threads, so the sink is guarded.
  logging::set_sink([&](std::string_view line) {
    std::lock_guard lock(m);
    lines.emplace_back(line);
  });
  ThreadPool pool(2, "test-throw-");
  std::atomic<int> ran{0};
  bool ok = pool.parallel_for(0, 8, [&](std::size_t i) {
    ran.fetch_add(1);
    if (i == 5) throw std::runtime_error("boom");
  });
  EXPECT_FALSE(ok);
  // Both a throw inside parallel_for at i == 5 and a throw from install yield false. The other
  // seven indices still run, and a following install succeeds, so a failure does not persist.
  EXPECT_FALSE(pool.install([] { throw 7; }));
  EXPECT_TRUE(pool.install([] {}));
  logging::reset_sink();
  EXPECT_EQ(ran.load(), 8);
  std::lock_guard lock(m);
  // One line per failed task: the first is for the parallel_for throw and carries its message.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::HasSubstr("Pool task failed"));
  EXPECT_THAT(lines[0], testing::HasSubstr("error=boom"));
}

TEST(ThreadNameTest, KernelGetsFifteenBytesTheLogsKeepAll) {
  ThreadPool pool(1, "quarn-longprefix-");
  std::string full;
  // Linux keeps thread names to 15 bytes plus NUL. The 32-byte buffer holds that with room to
  // spare.
  char os_name[32] = {};
  ASSERT_TRUE(pool.install([&] {
    full = current_thread_name();
    pthread_getname_np(pthread_self(), os_name, sizeof(os_name));
  }));
  EXPECT_EQ(full, "quarn-longprefix-0");
  // "quarn-longprefix-0" is 18 bytes, and the kernel holds only its first 15.
  EXPECT_STREQ(os_name, "quarn-longprefi");
}

}  // namespace
}  // namespace quarn

// Store health and the clean-up thread: ready after the pass, unhealthy for
// good, a thread that cannot start, a poisoned handle, and concurrent use.
#include "quarn-search/src/dbs/gc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "quarn-search/tests/dbs/store_fixture.h"

namespace quarn {
namespace {

using dbs_test::kDay;
using dbs_test::kNow;
using dbs_test::LogCapture;
using dbs_test::ManualClock;

// Calls done every 2 ms until it returns true or the steady clock passes the deadline, three
// seconds by default. A condition that already holds returns at once, and a timeout returns false
// so the caller's ASSERT fails instead of hanging.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(3)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A spawner that never calls the function it is handed and returns an error text, so
// spawn_*_gc_thread takes its failed-start path; the log check expects this exact text after e=.
std::optional<std::string> never_starts(std::function<void()>) { return "Resource temporarily unavailable"; }

class GcTest : public testing::Test {
 protected:
  // Opens a frecency store in folder f, makes a fresh shared handle, sets enabled, and stores a
  // copy of the tracker in the handle's slot under its write lock.
  SharedFrecency frecency_with_store() {
    auto store = open_frecency_tracker(dir_.path() / "f", dbs_test::frecency_options(clock_));
    EXPECT_TRUE(store);
    SharedFrecency handle = shared_frecency_new();
    handle.enabled = true;
    **SharedFrecency::Lock::write(handle.lock).value() = std::make_shared<FrecencyTracker>(*store);
    return handle;
  }
  SharedQueryTracker tracker_with_store() {
    auto tracker = open_query_tracker(dir_.path() / "q", dbs_test::query_options(clock_));
    EXPECT_TRUE(tracker);
    SharedQueryTracker handle = shared_query_tracker_new();
    handle.enabled = true;
    **SharedQueryTracker::Lock::write(handle.lock).value() = std::make_shared<QueryTracker>(*tracker);
    return handle;
  }
  // Returns the shared_ptr held in the handle; the copy keeps the store reachable after the
  // temporary read guard is gone, so tests can inspect it while passes run.
  static std::shared_ptr<FrecencyTracker> store_of(const SharedFrecency& h) { return **shared_frecency_read(h); }
  // Writes a queue holding one time 40 days before kNow straight into the store, bypassing
  // track_access; a purge pass deletes such a key, counted as deleted=1 in its log line.
  void put_old(const FrecencyTracker& store, std::string_view path) {
    auto txn = Txn::begin(*store.env, false);
    ASSERT_TRUE(txn);
    ASSERT_EQ(txn->put(store.db, text_key(path), encode_access_times(AccessTimes{kNow - 40 * kDay})), 0);
    ASSERT_EQ(txn->commit(), 0);
  }

  testsupport::TempDir dir_;
  ManualClock clock_;
};

// A new health starts Pending; mark_store_ready_if_pending moves it to Ready, an unhealthy mark
// overrides Ready, and neither a second unhealthy mark nor a later ready mark changes Unhealthy,
// so only the first reason is logged, once.
TEST(StoreHealthTest, TransitionsAndOneEventPerStore) {
  LogCapture logs;
  SharedStoreHealth h = store_health_new();
  EXPECT_EQ(store_health_state(*h), StoreHealthState::Pending);
  EXPECT_FALSE(store_health_is_ready(*h));
  mark_store_ready_if_pending(*h);
  EXPECT_TRUE(store_health_is_ready(*h));
  mark_store_unhealthy(*h, kReasonMapFullOnPut);
  mark_store_unhealthy(*h, kReasonMapFullOnCommit);
  mark_store_ready_if_pending(*h);
  EXPECT_EQ(store_health_state(*h), StoreHealthState::Unhealthy);
  auto marks = logs.matching("ERROR", "LMDB tracker marked unhealthy");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_THAT(marks[0], testing::HasSubstr("quarn_search::dbs::lmdb: LMDB tracker marked unhealthy reason=MDB_MAP_FULL on put"));
}

TEST_F(GcTest, FrecencyPassPurgesThenMarksReady) {
  SharedFrecency handle = frecency_with_store();
  auto store = store_of(handle);
  put_old(*store, "/old");
  LogCapture logs;
  spawn_frecency_gc_thread(handle);
  // The test waits only for readiness and then expects the purge and its log line to be done, so
  // the pass marks the store ready after purging.
  ASSERT_TRUE(poll_until([&] { return store_health_is_ready(*store->health); }));
  EXPECT_EQ(*get_accesses(*store, "/old"), std::nullopt);
  EXPECT_EQ(logs.count("INFO", "Frecency GC purged entries deleted=1 pruned=0"), 1u);
}

TEST_F(GcTest, AStoreMarkedUnhealthyStaysUnhealthyAfterThePass) {
  SharedFrecency handle = frecency_with_store();
  auto store = store_of(handle);
  put_old(*store, "/old");
  mark_store_unhealthy(*store->health, kReasonMapFullOnPut);
  spawn_frecency_gc_thread(handle);
  // Polls until the old key reads as absent, the sign that the purge has run; the health check
  // still has to wait for the lock below.
  ASSERT_TRUE(poll_until([&] { return !*get_accesses(*store, "/old"); }));
  // The pass holds the read lock until it has set the health; the write
  // lock therefore waits for its end.
  { auto wait_for_pass = SharedFrecency::Lock::write(handle.lock); }
  EXPECT_EQ(store_health_state(*store->health), StoreHealthState::Unhealthy);
}

TEST_F(GcTest, AThreadThatCannotStartStillMarksReady) {
  SharedFrecency handle = frecency_with_store();
  auto store = store_of(handle);
  put_old(*store, "/old");
  LogCapture logs;
  spawn_frecency_gc_thread(handle, never_starts);
  // With no thread started, the store is marked ready at once and nothing is purged, so the old
  // entry is still there.
  EXPECT_TRUE(store_health_is_ready(*store->health));
  EXPECT_TRUE(*get_accesses(*store, "/old"));  // no pass ran
  EXPECT_EQ(logs.count("DEBUG", "failed to spawn quarn-lmdb-gc thread e=Resource temporarily unavailable"), 1u);

  SharedQueryTracker tracker = tracker_with_store();
  spawn_query_tracker_gc_thread(tracker, never_starts);
  EXPECT_TRUE(store_health_is_ready(*(**shared_query_tracker_read(tracker))->health));
}

TEST_F(GcTest, APoisonedHandleEndsThePassAndLeavesTheStorePending) {
  SharedFrecency handle = frecency_with_store();
  auto store = store_of(handle);
  // A write guard destroyed while an exception unwinds leaves the lock poisoned; later reads
  // report the poison error that is logged below instead of giving the store.
  try {
    auto guard = SharedFrecency::Lock::write(handle.lock);
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  LogCapture logs;
  // The pass stops at the lock, so the store never leaves Pending.
  run_frecency_gc(handle);
  EXPECT_EQ(store_health_state(*store->health), StoreHealthState::Pending);
  EXPECT_EQ(logs.count("DEBUG", "gc: read lock poisoned: poisoned lock: another task failed inside"), 1u);
  // A failed start cannot reach the store through the poisoned lock either.
  spawn_frecency_gc_thread(handle, never_starts);
  EXPECT_EQ(store_health_state(*store->health), StoreHealthState::Pending);
}

TEST_F(GcTest, AnEmptyHandleIsLeftAlone) {
  LogCapture logs;
  // Handles whose slot holds no store: each call, including a failed spawn, returns without
  // logging an error.
  run_frecency_gc(shared_frecency_new());
  run_query_tracker_gc(shared_query_tracker_new());
  spawn_frecency_gc_thread(shared_frecency_new(), never_starts);
  EXPECT_EQ(logs.count_level("ERROR"), 0u);
}

TEST_F(GcTest, QueryTrackerPassMarksReadyWithoutWriting) {
  SharedQueryTracker handle = tracker_with_store();
  auto tracker = **shared_query_tracker_read(handle);
  MDB_envinfo before{};
  mdb_env_info(tracker->env->raw(), &before);
  spawn_query_tracker_gc_thread(handle);
  // After readiness the last transaction id is unchanged, so the query tracker's pass commits no
  // write.
  ASSERT_TRUE(poll_until([&] { return store_health_is_ready(*tracker->health); }));
  MDB_envinfo after{};
  mdb_env_info(tracker->env->raw(), &after);
  EXPECT_EQ(after.me_last_txnid, before.me_last_txnid);
}

// Passes, writers, readers and health marks side by side; run under
// ThreadSanitizer this is the race check of the stores.
TEST_F(GcTest, PassesWritersAndReadersSideBySide) {
  // Twenty old keys for the passes to delete, while three writers each record 40 accesses to their
  // own path under a read guard, and a separate thread marks the store unhealthy somewhere among
  // them.
  SharedFrecency handle = frecency_with_store();
  auto store = store_of(handle);
  for (int i = 0; i < 20; ++i) put_old(*store, "/old/" + std::to_string(i));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 20 && !stop; ++i) run_frecency_gc(handle);
  });
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        auto guard = shared_frecency_read(handle);
        ASSERT_TRUE(guard);
        EXPECT_TRUE(track_access(***guard, "/w/" + std::to_string(w)));
        (void)access_frecency_score(***guard, "/old/" + std::to_string(i % 20), false);
      }
    });
  }
  threads.emplace_back([&] { mark_store_unhealthy(*store->health, kReasonMapFullOnCommit); });
  for (auto& t : threads) t.join();
  // Each writer's 40 accesses all arrive, every old key is gone whatever the interleaving, and the
  // unhealthy mark survives the passes' ready marks.
  for (int w = 0; w < 3; ++w) EXPECT_EQ(*get_access_count(*store, "/w/" + std::to_string(w)), 40u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(*get_accesses(*store, "/old/" + std::to_string(i)), std::nullopt);
  EXPECT_EQ(store_health_state(*store->health), StoreHealthState::Unhealthy);
}

}  // namespace
}  // namespace quarn

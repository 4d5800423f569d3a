// The frecency store on real LMDB files: score tables under a clock the test
// sets, the queue's cap and retention, the clean-up pass, and a full map.
#include "quarn-search/src/dbs/frecency.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "quarn-search/src/paths/path_writers.h"
#include "quarn-search/tests/dbs/store_fixture.h"

namespace quarn {
namespace {

using dbs_test::kDay;
using dbs_test::kNow;
using dbs_test::LogCapture;
using dbs_test::ManualClock;

constexpr std::uint32_t kWorktreeModified = 0x100;

class FrecencyStore : public testing::Test {
 protected:
  FrecencyTracker open(std::uint64_t map_size = std::uint64_t{1} << 20) {
    auto store = open_frecency_tracker(dir_.path() / "frecency", dbs_test::frecency_options(clock_, map_size));
    EXPECT_TRUE(store) << (store ? "" : store.error().message());
    return *store;
  }
  // Puts a raw value under the path's key, bypassing track_access.
  void put_raw(const FrecencyTracker& store, std::string_view path, std::string_view value) {
    auto txn = Txn::begin(*store.env, false);
    ASSERT_TRUE(txn);
    ASSERT_EQ(txn->put(store.db, text_key(path), value), 0);
    ASSERT_EQ(txn->commit(), 0);
  }
  void put_times(const FrecencyTracker& store, std::string_view path, const AccessTimes& times) {
    put_raw(store, path, encode_access_times(times));
  }
  AccessTimes times_of(const FrecencyTracker& store, std::string_view path) {
    auto t = get_accesses(store, path);
    EXPECT_TRUE(t) << (t ? "" : t.error().message());
    return t && *t ? **t : AccessTimes{};
  }

  testsupport::TempDir dir_;
  ManualClock clock_;
};

struct AccessCase {
  const char* name;
  std::vector<std::int64_t> ages;  // seconds before now, oldest first; negative is the future
  bool ai;
  std::int64_t score;
};

// The access score as a table over ages, in both modes.
TEST(AccessScore, TableInBothModes) {
  const std::int64_t window30 = 2592000, window7 = 604800;
  std::vector<AccessCase> cases = {
      {"no accesses", {}, false, 0},
      {"once now", {0}, false, 1},
      {"ten now", std::vector<std::int64_t>(10, 0), false, 10},
      {"twenty now: 10 + sqrt(10)", std::vector<std::int64_t>(20, 0), false, 13},
      {"128 now: 10 + sqrt(118)", std::vector<std::int64_t>(128, 0), false, 21},
      {"10 days ago, about 0.50007", {static_cast<std::int64_t>(10 * kDay)}, false, 1},
      {"11 days ago, below a half", {static_cast<std::int64_t>(11 * kDay)}, false, 0},
      {"31 days ago", {static_cast<std::int64_t>(31 * kDay)}, false, 0},
      {"ten at the cutoff still count", std::vector<std::int64_t>(10, window30), false, 1},
      {"ten just past the cutoff", std::vector<std::int64_t>(10, window30 + 1), false, 0},
      {"the walk stops at the first old time", {0, window30 + 5, 0}, false, 1},
      {"a future time counts as now", {-5000}, false, 1},
      {"ai: 8 days ago is outside the window", {static_cast<std::int64_t>(8 * kDay)}, true, 0},
      {"ai: 3 days ago, about 0.5001", {static_cast<std::int64_t>(3 * kDay)}, true, 1},
      {"ai: 4 days ago", {static_cast<std::int64_t>(4 * kDay)}, true, 0},
      {"ai: 20 now", std::vector<std::int64_t>(20, 0), true, 13},
      {"ai: ten at the 7-day cutoff", std::vector<std::int64_t>(10, window7), true, 2},
      {"normal: ten 7 days ago", std::vector<std::int64_t>(10, window7), false, 6},
  };
  for (const AccessCase& c : cases) {
    AccessTimes times;
    for (std::int64_t age : c.ages) times.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) - age));
    EXPECT_EQ(access_score_at(times, kNow, c.ai), c.score) << c.name;
  }
  // A clock near the epoch has no cutoff to speak of: nothing underflows.
  EXPECT_EQ(access_score_at(AccessTimes{0, 5}, 10, false), 2);
}

struct ModificationCase {
  std::int64_t age;
  std::optional<std::uint32_t> status;
  bool ai;
  std::int64_t score;
};

TEST_F(FrecencyStore, ModificationScoreTableInBothModes) {
  FrecencyTracker store = open();
  const std::vector<ModificationCase> cases = {
      {0, kWorktreeModified, false, 16},
      {120, kWorktreeModified, false, 16},
      {121, kWorktreeModified, false, 16},       // 16 - 8*1/780
      {500, kWorktreeModified, false, 13},       // 16 - 8*380/780
      {900, kWorktreeModified, false, 8},
      {2250, kWorktreeModified, false, 6},       // 8 - 4*1350/2700
      {86400, kWorktreeModified, false, 2},
      {86401, kWorktreeModified, false, 2},      // one second of six days truncates to 0
      {604800, kWorktreeModified, false, 1},
      {604801, kWorktreeModified, false, 0},
      {-100, kWorktreeModified, false, 16},      // modified in the future
      {static_cast<std::int64_t>(kNow), kWorktreeModified, false, 0},  // unknown time (0)
      {30, 0x1, true, 16},                       // index new
      {31, 0x2, true, 16},                       // index modified: 16 - 8*1/270
      {300, 0x80, true, 8},                      // worktree new
      {301, 0x800, true, 8},                     // worktree renamed: 8 - 4*1/600
      {600, kWorktreeModified, true, 6},         // 8 - 4*300/600
      {14400, kWorktreeModified, true, 1},
      {14401, kWorktreeModified, true, 0},
      {0, std::nullopt, false, 0},               // no status
      {0, 0x4, false, 0},                        // index deleted is not a change here
      {0, 0x4000, true, 0},                      // ignored
  };
  for (const ModificationCase& c : cases) {
    const auto modified = static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) - c.age);
    EXPECT_EQ(modification_frecency_score(store, modified, c.status, c.ai), c.score)
        << "age " << c.age << " ai " << c.ai;
  }
}

// The same table entries through the store: the times are recorded by
// track_access while the injected clock moves.
TEST_F(FrecencyStore, AccessScoreThroughTheStoreFollowsTheClock) {
  FrecencyTracker store = open();
  const std::string path = "/p/src/main.c";
  EXPECT_EQ(access_frecency_score(store, path, false), 0);
  clock_.now = kNow - 10 * kDay;
  ASSERT_TRUE(track_access(store, path));
  clock_.now = kNow;
  EXPECT_EQ(access_frecency_score(store, path, false), 1);
  EXPECT_EQ(access_frecency_score(store, path, true), 0);  // outside the 7-day window
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(track_access(store, path));
  // 19 now plus exp(-0.693): 10 + sqrt(9.5) = 13.08.
  EXPECT_EQ(access_frecency_score(store, path, false), 13);
  EXPECT_EQ(access_frecency_score(store, path, true), 13);
  clock_.now = kNow + 40 * kDay;
  EXPECT_EQ(access_frecency_score(store, path, false), 0);
}

TEST_F(FrecencyStore, TrackAccessAtTheCapDropsTheOldest) {
  FrecencyTracker store = open();
  const std::string path = "/p/a.txt";
  for (std::uint64_t i = 0; i < kAccessQueueCap; ++i) {
    clock_.now = kNow + i;
    ASSERT_TRUE(track_access(store, path));
  }
  AccessTimes full = times_of(store, path);
  ASSERT_EQ(full.size(), 128u);
  EXPECT_EQ(full.front(), kNow);
  clock_.now = kNow + 1000;
  ASSERT_TRUE(track_access(store, path));
  AccessTimes after = times_of(store, path);
  ASSERT_EQ(after.size(), 128u);
  EXPECT_EQ(after.front(), kNow + 1);
  EXPECT_EQ(after.back(), kNow + 1000);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  EXPECT_EQ(*get_access_count(store, path), 128u);
}

TEST_F(FrecencyStore, TrackAccessDropsTimesPastRetention) {
  FrecencyTracker store = open();
  put_times(store, "/old", {kNow - 40 * kDay, kNow - 31 * kDay});
  put_times(store, "/mixed", {kNow - 31 * kDay, kNow - 30 * kDay, kNow - kDay});
  ASSERT_TRUE(track_access(store, "/old"));
  ASSERT_TRUE(track_access(store, "/mixed"));
  EXPECT_THAT(times_of(store, "/old"), testing::ElementsAre(kNow));
  // A time exactly 30 days old is kept.
  EXPECT_THAT(times_of(store, "/mixed"), testing::ElementsAre(kNow - 30 * kDay, kNow - kDay, kNow));
}

TEST_F(FrecencyStore, TrackAccessReplacesAValueThatDoesNotDecode) {
  FrecencyTracker store = open();
  put_raw(store, "/broken", encode_access_times(AccessTimes{1, 2}).substr(0, 12));
  auto read = get_accesses(store, "/broken");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::DbRead);
  EXPECT_EQ(read.error().message(), "Failed to read from frecency database: unexpected end of input");
  EXPECT_EQ(access_frecency_score(store, "/broken", false), 0);

  LogCapture logs;
  ASSERT_TRUE(track_access(store, "/broken"));
  EXPECT_THAT(times_of(store, "/broken"), testing::ElementsAre(kNow));
  EXPECT_EQ(logs.count("WARN", "Replacing frecency entry that does not decode"), 1u);
}

TEST_F(FrecencyStore, SecondsSinceLastAccess) {
  FrecencyTracker store = open();
  EXPECT_EQ(*seconds_since_last_access(store, "/f"), std::nullopt);
  put_times(store, "/empty", {});
  EXPECT_EQ(*seconds_since_last_access(store, "/empty"), std::nullopt);
  ASSERT_TRUE(track_access(store, "/f"));
  clock_.now = kNow + 299;
  EXPECT_EQ(*seconds_since_last_access(store, "/f"), std::optional<std::uint64_t>(299));
  clock_.now = kNow - 10;  // the clock went back
  EXPECT_EQ(*seconds_since_last_access(store, "/f"), std::optional<std::uint64_t>(0));
}

TEST_F(FrecencyStore, PathsThatAreNotUtf8FailBeforeTheDatabase) {
  FrecencyTracker store = open();
  const std::string bad = "/p/\xFF.txt";
  auto track = track_access(store, bad);
  ASSERT_FALSE(track);
  EXPECT_EQ(track.error().kind(), ErrorKind::InvalidPath);
  EXPECT_EQ(track.error().path().native(), bad);
  EXPECT_EQ(get_accesses(store, bad).error().kind(), ErrorKind::InvalidPath);
  EXPECT_EQ(get_access_count(store, bad).error().kind(), ErrorKind::InvalidPath);
  EXPECT_EQ(seconds_since_last_access(store, bad).error().kind(), ErrorKind::InvalidPath);
  EXPECT_EQ(access_frecency_score(store, bad, false), 0);
  EXPECT_EQ(frecency_db_stats(store)->front().second, 0u);
}

// A path longer than the path buffer is cut there, and the cut form names
// another file: the item must not take that file's score, and the store
// keeps no record under the long path either.
TEST_F(FrecencyStore, PathsLongerThanThePathBufferHaveNoKey) {
  FrecencyTracker store = open();
  const std::string base = "/base";
  std::string rel;
  while (rel.size() < 5000) rel += "folder-name/";
  rel += "file.txt";
  const std::string whole = base + "/" + rel;
  const std::string cut = whole.substr(0, kPathBufferSize);
  ASSERT_TRUE(track_access(store, cut));

  ChunkedPathStoreBuilder builder;
  const std::string fits = rel.substr(0, kPathBufferSize - base.size() - 1);
  FileItem long_item;
  long_item.path = builder.push(rel, filename_offset_of(rel));
  FileItem cut_item;  // the file whose path is the cut one
  cut_item.path = builder.push(fits, filename_offset_of(fits));
  auto chunks = std::move(builder).finish();
  update_item_frecency(long_item, store, *chunks, base, false);
  EXPECT_EQ(long_item.access_frecency.load(), 0);
  update_item_frecency(cut_item, store, *chunks, base, false);
  EXPECT_EQ(cut_item.access_frecency.load(), 1);

  ASSERT_TRUE(track_access(store, whole));
  const std::string_view both[] = {whole, whole};
  for (const Result<void>& r : track_accesses(store, both)) EXPECT_TRUE(r);
  EXPECT_EQ(*get_accesses(store, whole), std::nullopt);
  EXPECT_EQ(*seconds_since_last_access(store, whole), std::nullopt);
  EXPECT_EQ(times_of(store, cut), AccessTimes{kNow});
  EXPECT_EQ(frecency_db_stats(store)->front().second, 1u);
}

TEST_F(FrecencyStore, StatsCountEntries) {
  FrecencyTracker store = open();
  ASSERT_TRUE(track_access(store, "/a"));
  ASSERT_TRUE(track_access(store, "/a"));
  ASSERT_TRUE(track_access(store, "/b"));
  auto stats = frecency_db_stats(store);
  ASSERT_TRUE(stats);
  EXPECT_THAT(*stats, testing::ElementsAre(std::pair<std::string, std::size_t>("absolute_frecency_entries", 2)));
}

TEST_F(FrecencyStore, PurgeDeletesPrunesAndKeepsAtTheCutoff) {
  FrecencyTracker store = open();
  const std::uint64_t cutoff = kNow - kRetentionSeconds;
  put_times(store, "/all-old", {cutoff - 100, cutoff - 1});
  put_times(store, "/empty", {});
  put_times(store, "/mixed", {cutoff - 5, cutoff, kNow});
  put_times(store, "/at-cutoff", {cutoff, kNow});
  put_times(store, "/recent", {kNow - 1});
  put_raw(store, "/broken", "\x05");

  LogCapture logs;
  ASSERT_TRUE(purge_stale_data(store));
  EXPECT_EQ(*get_accesses(store, "/all-old"), std::nullopt);
  EXPECT_EQ(*get_accesses(store, "/empty"), std::nullopt);
  EXPECT_THAT(times_of(store, "/mixed"), testing::ElementsAre(cutoff, kNow));
  EXPECT_THAT(times_of(store, "/at-cutoff"), testing::ElementsAre(cutoff, kNow));
  EXPECT_THAT(times_of(store, "/recent"), testing::ElementsAre(kNow - 1));
  // The value that does not decode is skipped, logged, and left in place.
  EXPECT_EQ(get_accesses(store, "/broken").error().kind(), ErrorKind::DbRead);
  EXPECT_EQ(logs.count("WARN", "Frecency GC skipped an entry that does not decode"), 1u);
  auto purged = logs.matching("INFO", "Frecency GC purged entries");
  ASSERT_EQ(purged.size(), 1u);
  EXPECT_THAT(purged[0], testing::HasSubstr("deleted=2 pruned=1"));

  // Nothing left to do: no write and no event.
  LogCapture again;
  ASSERT_TRUE(purge_stale_data(store));
  EXPECT_EQ(again.count("INFO", "Frecency GC purged entries"), 0u);
}

TEST_F(FrecencyStore, PurgeOfRecentQueuesWritesNothing) {
  FrecencyTracker store = open();
  ASSERT_TRUE(track_access(store, "/a"));
  MDB_envinfo before{};
  mdb_env_info(store.env->raw(), &before);
  LogCapture logs;
  ASSERT_TRUE(purge_stale_data(store));
  MDB_envinfo after{};
  mdb_env_info(store.env->raw(), &after);
  EXPECT_EQ(after.me_last_txnid, before.me_last_txnid);
  EXPECT_EQ(logs.count("INFO", "Frecency"), 0u);
}

// An access recorded between the pass's walk and its write is kept: the
// write judges each key on what it holds by then.
TEST_F(FrecencyStore, PurgeKeepsAnAccessRecordedDuringThePass) {
  ManualClock& clock = clock_;
  FrecencyOptions options = dbs_test::frecency_options(clock);
  FrecencyTracker* self = nullptr;
  options.before_purge_write = [&] { ASSERT_TRUE(track_access(*self, "/stale")); };
  auto opened = open_frecency_tracker(dir_.path() / "frecency", options);
  ASSERT_TRUE(opened);
  FrecencyTracker store = *opened;
  self = &store;
  put_times(store, "/stale", {kNow - 40 * kDay});
  put_times(store, "/gone", {kNow - 40 * kDay});

  LogCapture logs;
  ASSERT_TRUE(purge_stale_data(store));
  EXPECT_THAT(times_of(store, "/stale"), testing::ElementsAre(kNow));
  EXPECT_EQ(*get_accesses(store, "/gone"), std::nullopt);
  EXPECT_THAT(logs.matching("INFO", "Frecency GC purged entries"),
              testing::ElementsAre(testing::HasSubstr("deleted=1 pruned=0")));
}

TEST_F(FrecencyStore, AReopenedStoreStillHasItsData) {
  {
    FrecencyTracker store = open();
    ASSERT_TRUE(track_access(store, "/kept"));
  }
  clock_.now = kNow + 60;
  FrecencyTracker reopened = open();
  EXPECT_THAT(times_of(reopened, "/kept"), testing::ElementsAre(kNow));
  EXPECT_EQ(*seconds_since_last_access(reopened, "/kept"), std::optional<std::uint64_t>(60));
}

// Fills a tiny map with values that each take many pages, until one does
// not fit; afterwards even a small put finds no page.
void fill_map(const FrecencyTracker& store) {
  for (int i = 0; i < 100; ++i) {
    auto txn = Txn::begin(*store.env, false);
    ASSERT_TRUE(txn);
    int rc = txn->put(store.db, text_key("filler-" + std::to_string(i)), std::string(20000, 'f'));
    if (rc == 0) rc = txn->commit();
    if (rc == MDB_MAP_FULL) return;
    ASSERT_EQ(rc, 0);
  }
  FAIL() << "the map never filled";
}

// A put that does not fit reports success and drops the access; the store
// is marked unhealthy, which is logged once however many writes follow.
TEST_F(FrecencyStore, ATinyMapHitsMapFullOnPutAndIsErasedOnTheNextOpen) {
  const std::uint64_t tiny = 64 * 1024;
  {
    FrecencyTracker store = open(tiny);
    fill_map(store);
    LogCapture logs;
    const std::string dropped =
        "Frecency DB hit MDB_MAP_FULL; dropping write — db will be erased on next open via "
        "LmdbStore::erase_if_oversized path=";
    for (const char* path : {"/p/a", "/p/b", "/p/a"}) {
      auto done = track_access(store, path);
      ASSERT_TRUE(done) << path << ": " << done.error().message();
    }
    EXPECT_EQ(logs.count("ERROR", dropped + "/p/b"), 1u);
    EXPECT_EQ(logs.count("ERROR", dropped + "/p/a"), 2u);
    EXPECT_EQ(store_health_state(*store.health), StoreHealthState::Unhealthy);
    auto marks = logs.matching("ERROR", "LMDB tracker marked unhealthy");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_THAT(marks[0], testing::HasSubstr("reason=MDB_MAP_FULL on put"));
    EXPECT_EQ(logs.count_level("ERROR"), 4u);
    // Nothing of the dropped writes is stored; what was there stays readable.
    EXPECT_EQ(*get_accesses(store, "/p/a"), std::nullopt);
    auto txn = Txn::begin(*store.env, true);
    std::string_view filler;
    ASSERT_EQ(txn->get(store.db, text_key("filler-0"), filler), 0);
    EXPECT_EQ(filler.size(), 20000u);
  }
  FrecencyOptions options = dbs_test::frecency_options(clock_, tiny);
  options.env.size_cap = tiny / 2;
  LogCapture logs;
  auto reopened = open_frecency_tracker(dir_.path() / "frecency", options);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(logs.count("WARN", "exceeds its size cap"), 1u);
  EXPECT_EQ(frecency_db_stats(*reopened)->front().second, 0u);
  EXPECT_EQ(store_health_state(*reopened->health), StoreHealthState::Pending);
  EXPECT_TRUE(track_access(*reopened, "/p/after"));
}

// Small writes into a tiny map run out of room when the commit saves the
// free list: that write is reported as DbCommit after the same marking.
TEST_F(FrecencyStore, ATinyMapHitsMapFullOnCommit) {
  FrecencyTracker store = open(64 * 1024);
  LogCapture logs;
  std::size_t stored = 0;
  std::size_t i = 0;
  std::optional<Error> failure;
  for (; i < 2000 && !failure; ++i) {
    auto done = track_access(store, "/p/file-" + std::to_string(i));
    if (done) {
      ++stored;
    } else {
      failure = done.error();
    }
  }
  ASSERT_TRUE(failure) << "the map never filled";
  EXPECT_EQ(failure->kind(), ErrorKind::DbCommit);
  EXPECT_TRUE(is_map_full(*failure));
  const std::string last = "/p/file-" + std::to_string(i - 1);
  EXPECT_EQ(*get_accesses(store, last), std::nullopt);
  EXPECT_EQ(logs.count("ERROR", "Frecency DB hit MDB_MAP_FULL on commit; dropping write path=" + last), 1u);
  EXPECT_THAT(logs.matching("ERROR", "LMDB tracker marked unhealthy"),
              testing::ElementsAre(testing::HasSubstr("reason=MDB_MAP_FULL on commit")));
  EXPECT_EQ(store_health_state(*store.health), StoreHealthState::Unhealthy);
  EXPECT_GT(stored, 10u);
  EXPECT_EQ(frecency_db_stats(store)->front().second, stored);
}

// Every raw value under every key, for comparing two stores byte by byte.
std::vector<std::pair<std::string, std::string>> raw_entries(const FrecencyTracker& store) {
  std::vector<std::pair<std::string, std::string>> out;
  auto txn = Txn::begin(*store.env, true);
  EXPECT_TRUE(txn);
  EXPECT_EQ(txn->for_each(store.db, [&](std::string_view k, std::string_view v) { out.emplace_back(k, v); }), 0);
  return out;
}

std::size_t last_txn_id(const FrecencyTracker& store) {
  MDB_envinfo info{};
  mdb_env_info(store.env->raw(), &info);
  return info.me_last_txnid;
}

// A batch stores what recording its paths one by one stores, with the same
// results, in one commit: queues at the cap, stale times, a value that does
// not decode, a path seen twice and a path that is not UTF-8.
TEST_F(FrecencyStore, ABatchStoresWhatSingleAccessesStoreInOneCommit) {
  testsupport::TempDir other_dir;
  FrecencyTracker batched = open();
  auto single_opened = open_frecency_tracker(other_dir.path() / "frecency", dbs_test::frecency_options(clock_));
  ASSERT_TRUE(single_opened);
  FrecencyTracker single = *single_opened;
  AccessTimes full;
  for (std::uint64_t i = 0; i < kAccessQueueCap; ++i) full.push_back(kNow - 1000 + i);
  for (const FrecencyTracker* store : {&batched, &single}) {
    put_times(*store, "/full", full);
    put_times(*store, "/stale", {kNow - 40 * kDay, kNow - kDay});
    put_raw(*store, "/broken", "\x07");
  }
  const std::vector<std::string_view> paths = {"/full", "/stale", "/broken", "/new", "/p/\xFF", "/new"};

  LogCapture batch_logs;
  const std::size_t before = last_txn_id(batched);
  std::vector<Result<void>> results = track_accesses(batched, paths);
  EXPECT_EQ(last_txn_id(batched), before + 1);
  LogCapture single_logs;
  std::vector<Result<void>> expected;
  for (std::string_view p : paths) expected.push_back(track_access(single, p));

  ASSERT_EQ(results.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(results[i].has_value(), expected[i].has_value()) << paths[i];
    if (!results[i]) {
      EXPECT_EQ(results[i].error().kind(), expected[i].error().kind());
    }
  }
  EXPECT_EQ(results[4].error().kind(), ErrorKind::InvalidPath);
  EXPECT_EQ(raw_entries(batched), raw_entries(single));
  EXPECT_THAT(times_of(batched, "/new"), testing::ElementsAre(kNow, kNow));
  EXPECT_EQ(times_of(batched, "/full").size(), kAccessQueueCap);
  EXPECT_EQ(batch_logs.count("WARN", "Replacing frecency entry that does not decode path=/broken"), 1u);
  EXPECT_EQ(batch_logs.count("DEBUG", "Tracking access"), single_logs.count("DEBUG", "Tracking access"));
}

// A batch whose write fails is redone path by path, so a full map drops and
// reports each access exactly as single writes do, and marks the store once.
TEST_F(FrecencyStore, ABatchThatHitsAFullMapFailsAsSingleAccessesDo) {
  FrecencyTracker store = open(64 * 1024);
  fill_map(store);
  LogCapture logs;
  const std::vector<std::string_view> paths = {"/p/a", "/p/b"};
  std::vector<Result<void>> results = track_accesses(store, paths);
  ASSERT_EQ(results.size(), 2u);
  for (const Result<void>& r : results) EXPECT_TRUE(r) << r.error().message();
  for (std::string_view p : paths) {
    EXPECT_EQ(logs.count("ERROR", "Frecency DB hit MDB_MAP_FULL; dropping write — db will be erased on next open via "
                                  "LmdbStore::erase_if_oversized path=" + std::string(p)),
              1u);
    EXPECT_EQ(*get_accesses(store, p), std::nullopt);
  }
  EXPECT_EQ(logs.count("ERROR", "LMDB tracker marked unhealthy"), 1u);
  EXPECT_EQ(store_health_state(*store.health), StoreHealthState::Unhealthy);
  EXPECT_TRUE(track_accesses(store, {}).empty());
}

// Two writers of one file: every access arrives, because each write reads
// and puts its queue inside one write transaction.
TEST_F(FrecencyStore, ConcurrentWritersOfOneFileLoseNoAccess) {
  FrecencyTracker store = open();
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) EXPECT_TRUE(track_access(store, "/shared"));
    });
  }
  for (int r = 0; r < 2; ++r) {
    writers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(get_accesses(store, "/shared"));
        (void)access_frecency_score(store, "/shared", true);
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(*get_access_count(store, "/shared"), 100u);
}

}  // namespace
}  // namespace quarn

// Opening store environments: one per folder per process, the size cap,
// retried and failed opens with their errors, and clearing stale readers.
#include "quarn-search/src/dbs/lmdb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "quarn-search/tests/dbs/fault_helper.h"
#include "quarn-search/tests/dbs/store_fixture.h"

namespace quarn {
namespace {

using dbs_test::LogCapture;
using dbs_test::ManualClock;

// Folder f and f/./ name one folder: both openings share one environment object yet get separate
// health records, so a write through one is read through the other.
TEST(LmdbStoreOpen, OneEnvironmentPerFolderPerProcess) {
  testsupport::TempDir dir;
  ManualClock clock;
  auto a = open_frecency_tracker(dir.path() / "f", dbs_test::frecency_options(clock));
  auto b = open_frecency_tracker(dir.path() / "." / "f", dbs_test::frecency_options(clock));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->env.get(), b->env.get());
  EXPECT_NE(a->health.get(), b->health.get());
  ASSERT_TRUE(track_access(*a, "/x"));
  EXPECT_EQ(*get_access_count(*b, "/x"), 1u);
  unsigned flags = 0;
  mdb_env_get_flags(a->env->raw(), &flags);
  // MDB_NOTLS ties reader slots to transactions rather than threads, so one environment can serve
  // read transactions across threads.
  EXPECT_TRUE(flags & MDB_NOTLS);

  // A different folder gets its own environment.
  auto other = open_frecency_tracker(dir.path() / "g", dbs_test::frecency_options(clock));
  ASSERT_TRUE(other);
  EXPECT_NE(other->env.get(), a->env.get());
}

TEST(LmdbStoreOpen, EnvironmentClosesWithItsLastStoreAndOpensAgain) {
  testsupport::TempDir dir;
  ManualClock clock;
  // A weak pointer watches the environment without keeping it open.
  std::weak_ptr<const LmdbEnv> first;
  {
    auto a = open_frecency_tracker(dir.path() / "f", dbs_test::frecency_options(clock));
    ASSERT_TRUE(a);
    first = a->env;
    FrecencyTracker clone = *a;
    ASSERT_TRUE(track_access(clone, "/x"));
  }
  // Once the tracker and its copy are destroyed the environment is released; reopening the folder
  // still finds the committed access.
  EXPECT_TRUE(first.expired());
  auto again = open_frecency_tracker(dir.path() / "f", dbs_test::frecency_options(clock));
  ASSERT_TRUE(again);
  EXPECT_EQ(*get_access_count(*again, "/x"), 1u);
}

TEST(LmdbStoreOpen, OpenSpanNamesTheFolder) {
  testsupport::TempDir dir;
  ManualClock clock;
  FrecencyOptions options = dbs_test::frecency_options(clock);
  options.env.size_cap = 0;  // any data file is too large
  {
    auto a = open_frecency_tracker(dir.path() / "f", options);
    ASSERT_TRUE(a);
    ASSERT_TRUE(track_access(*a, "/x"));
  }
  LogCapture logs;
  // On this second opening the data file written above is over the cap of 0, so it is erased; the
  // warning carries the opening span with the folder path and the cap, and the access recorded
  // before is gone.
  auto b = open_frecency_tracker(dir.path() / "f", options);
  ASSERT_TRUE(b);
  auto lines = logs.matching("WARN", "LMDB database exceeds its size cap; erasing it");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::HasSubstr("open_env{db_path=" + (dir.path() / "f").string() + "}"));
  EXPECT_THAT(lines[0], testing::HasSubstr("cap=0"));
  EXPECT_EQ(*get_access_count(*b, "/x"), 0u);
}

TEST(LmdbStoreOpen, EraseIfOversizedLeavesSmallAndMissingStoresAlone) {
  testsupport::TempDir dir;
  // A missing folder reports false, not an error; a data file of exactly the cap, 100 bytes
  // against 100, is kept, while 100 bytes against a cap of 99 erases data.mdb but leaves the
  // folder.
  EXPECT_EQ(*LmdbStore::erase_if_oversized(dir.path() / "none", 0), false);
  dir.write("s/data.mdb", std::string(100, 'x'));
  EXPECT_EQ(*LmdbStore::erase_if_oversized(dir.path() / "s", 100), false);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "s" / "data.mdb"));
  EXPECT_EQ(*LmdbStore::erase_if_oversized(dir.path() / "s", 99), true);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "s"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "s" / "data.mdb"));
}

TEST(LmdbStoreOpen, AFolderThatCannotBeMadeIsCreateDir) {
  testsupport::TempDir dir;
  dir.write("file", "x");
  ManualClock clock;
  // The parent path is a regular file, so the folder cannot be created and the opening fails with
  // CreateDir.
  auto store = open_frecency_tracker(dir.path() / "file" / "f", dbs_test::frecency_options(clock));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), ErrorKind::CreateDir);
  EXPECT_THAT(store.error().message(), testing::StartsWith("Failed to create directory: "));
}

// An opening that fails for a reason other than damage (here a map larger
// than the address space) is retried; each retry is logged, the last
// failure is EnvOpen with the store's label, and nothing is moved aside.
TEST(LmdbStoreOpen, AFailedOpenThatIsNotDamageIsRetriedThenEnvOpen) {
  testsupport::TempDir dir;
  ManualClock clock;
  QueryTrackerOptions options = dbs_test::query_options(clock);
  // A map of 2^52 bytes makes every opening fail; the cap is raised to match it.
  options.env.map_size = std::uint64_t{1} << 52;
  options.env.size_cap = options.env.map_size;
  options.env.open_attempts = 3;
  options.env.retry_delay = std::chrono::milliseconds(1);
  LogCapture logs;
  auto tracker = open_query_tracker(dir.path() / "q", options);
  ASSERT_FALSE(tracker);
  EXPECT_EQ(tracker.error().kind(), ErrorKind::EnvOpen);
  EXPECT_THAT(tracker.error().message(), testing::StartsWith("Failed to open query database env: "));
  auto retries = logs.matching("WARN", "Retrying LMDB environment open");
  // Three attempts give two retry warnings, numbered 1 and 2; the final failure is returned rather
  // than logged as an ERROR, and the store's folder is the only entry left in the temp folder.
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_THAT(retries[0], testing::HasSubstr("attempt=1"));
  EXPECT_THAT(retries[1], testing::HasSubstr("attempt=2"));
  EXPECT_THAT(retries[0], testing::HasSubstr("path="));
  EXPECT_THAT(retries[0], testing::HasSubstr("error="));
  EXPECT_EQ(logs.count_level("ERROR"), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "nothing moved aside";
}

// A process that died inside a read transaction leaves its reader slot in
// the lock file while another process keeps the environment open; the next
// opening clears it. (With no process left, LMDB resets the table itself.)
TEST(LmdbStoreOpen, StaleReadersOfADeadProcessAreCleared) {
  testsupport::TempDir dir;
  const std::filesystem::path store = dir.path() / "f";
  // The holder child keeps the environment open for the whole test, so the lock file and its
  // reader table outlive the reader child.
  dbs_test::Child holder({"hold", store.string()});
  ASSERT_TRUE(holder.wait_for_line("open", std::chrono::seconds(5)));
  {
    dbs_test::Child reader({"reader", store.string()});
    ASSERT_TRUE(reader.wait_for_line("reading", std::chrono::seconds(5)));
    // SIGKILL stops the reader inside its read transaction with no cleanup, leaving its slot
    // taken.
    reader.kill_now();
    ASSERT_TRUE(reader.killed_by_sigkill());
  }
  ManualClock clock;
  LogCapture logs;
  // This opening finds the dead reader's slot and clears exactly one.
  auto opened = open_frecency_tracker(store, dbs_test::frecency_options(clock));
  ASSERT_TRUE(opened) << opened.error().message();
  auto cleared = logs.matching("INFO", "Cleared stale LMDB readers");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_THAT(cleared[0], testing::HasSubstr("cleared=1"));
}

TEST(LmdbTxn, WalksInKeyOrderAndCountsEntries) {
  testsupport::TempDir dir;
  ManualClock clock;
  auto store = open_frecency_tracker(dir.path() / "f", dbs_test::frecency_options(clock));
  ASSERT_TRUE(store);
  auto txn = Txn::begin(*store->env, false);
  ASSERT_TRUE(txn);
  const std::uint8_t k3[] = {3}, k1[] = {1}, k2[] = {2};
  // Keys go in as 3, 1, 2; the walk below returns them in byte order, key 2 is gone after its
  // delete, and a second delete of it reports MDB_NOTFOUND.
  ASSERT_EQ(txn->put(store->db, k3, "c"), 0);
  ASSERT_EQ(txn->put(store->db, k1, "a"), 0);
  ASSERT_EQ(txn->put(store->db, k2, "b"), 0);
  ASSERT_EQ(txn->del(store->db, k2), 0);
  EXPECT_EQ(txn->del(store->db, k2), MDB_NOTFOUND);
  std::string seen;
  ASSERT_EQ(txn->for_each(store->db, [&](std::string_view k, std::string_view v) {
    seen += std::to_string(static_cast<int>(k[0])) + std::string(v);
  }), 0);
  EXPECT_EQ(seen, "1a3c");
  std::size_t n = 0;
  ASSERT_EQ(txn->entries(store->db, n), 0);
  EXPECT_EQ(n, 2u);
  // Aborting discards all three puts, so a new read transaction counts no entries.
  txn->abort();  // nothing reaches the file
  auto read = Txn::begin(*store->env, true);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->entries(store->db, n), 0);
  EXPECT_EQ(n, 0u);
}

TEST(LmdbErrors, MapFullIsRecognisedThroughTheSource) {
  // is_map_full looks at the LMDB code inside the error, not its kind: the same DbWrite kind with
  // another code is not map-full.
  EXPECT_TRUE(is_map_full(db_error(ErrorKind::DbWrite, "query", MDB_MAP_FULL)));
  EXPECT_FALSE(is_map_full(db_error(ErrorKind::DbWrite, "query", MDB_BAD_TXN)));
  Error e = db_error(ErrorKind::EnvOpen, "frecency", MDB_INVALID);
  EXPECT_EQ(e.message(), std::string("Failed to open frecency database env: ") + mdb_strerror(MDB_INVALID));
  // The message joins the kind's text, the store's label and LMDB's own error string, while the
  // debug form keeps the raw code.
  EXPECT_THAT(e.debug(), testing::HasSubstr("EnvOpen { db: \"frecency\", source: Lmdb { code: -30793"));
}

}  // namespace
}  // namespace quarn

// Transactions on a store whose file changed under it: a key or value that
// runs past the file's last page is MDB_CORRUPTED, never read, in
// read-only and write transactions alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "quarn-search/tests/dbs/child_run.h"
#include "quarn-search/tests/dbs/crafted_store.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quarn {
namespace {

namespace fs = std::filesystem;
namespace layout = lmdb_layout;
using dbs_test::ManualClock;
using dbs_test::StoreFile;

// LMDB itself refuses a page past the last one (MDB_PAGE_NOTFOUND); what it
// does not check is a key or value that starts on the last page and runs
// on past it.
class TxnBounds : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dbs_test::make_frecency_store(dir_, clock_, 400));
    auto store = open_frecency_tracker(dir_, dbs_test::quick_frecency(clock_));
    ASSERT_TRUE(store);
    store_ = *store;
    file_.emplace(dir_ / "data.mdb");
    last_ = file_->get<std::uint64_t>(file_->last_pg());
  }

  // Grows the file by `pages` pages of zeros.
  void append_pages(std::size_t pages) {
    const std::size_t old_size = file_->bytes.size();
    file_->bytes.append(pages * file_->psize(), '\0');
    ASSERT_TRUE(file_->write_back(old_size, file_->bytes.size() - old_size));
  }

  // The first key of the leftmost leaf, its value made an overflow value
  // on the last page, three pages long.
  std::string value_runs_past_the_last_page() {
    const std::size_t node = file_->node(file_->leftmost_leaf(file_->main_db()), 0);
    std::string key = file_->bytes.substr(node + layout::kNodeHeader, file_->key_size(node));
    const std::uint32_t size = 3 * file_->psize();
    file_->set<std::uint16_t>(node, static_cast<std::uint16_t>(size));
    file_->set<std::uint16_t>(node + 2, static_cast<std::uint16_t>(size >> 16));
    file_->set<std::uint16_t>(node + 4, file_->get<std::uint16_t>(node + 4) | layout::kBigData);
    file_->set<std::uint64_t>(file_->data_of(node), last_);
    EXPECT_TRUE(file_->write_back(node, layout::kNodeHeader + key.size() + 8));
    return key;
  }

  // The root's first leaf copied onto the last page, with its first key
  // made long enough to run past that page.
  void key_runs_past_the_last_page() {
    const std::uint64_t root = file_->root(file_->main_db());
    const std::uint64_t leaf = file_->child(root, 0);
    file_->bytes.replace(file_->page(last_), file_->psize(), file_->bytes, file_->page(leaf), file_->psize());
    file_->set<std::uint64_t>(file_->page(last_), last_);
    file_->set<std::uint16_t>(file_->node(last_, 0) + 6, 3 * file_->psize());
    ASSERT_TRUE(file_->write_back(file_->page(last_), file_->psize()));
    file_->set_child(root, 0, last_);
    ASSERT_TRUE(file_->write_back(file_->node(root, 0), layout::kNodeHeader));
  }

  // Another store beside the fixture's, with a map of `map_size` bytes.
  Result<FrecencyTracker> open_other(const char* name, std::uint64_t map_size) {
    FrecencyOptions options = dbs_test::quick_frecency(clock_);
    options.env.map_size = options.env.size_cap = map_size;
    return open_frecency_tracker(root_.path() / name, options);
  }

  static KeyBytes bytes_of(const std::string& key) {
    return {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
  }

  // In a read-only transaction and, when `writes` is set, a write one: get
  // of `key` (when given) and the walk must both be MDB_CORRUPTED. What
  // they find is copied, so that a read past the file would fault.
  std::string reads_fail(const std::optional<std::string>& key, bool writes) const {
    for (bool read_only : {true, false}) {
      if (!read_only && !writes) break;
      const std::string kind = read_only ? "read-only" : "write";
      auto txn = Txn::begin(*store_.env, read_only);
      if (!txn) return kind + ": begin failed";
      std::string copied;
      std::string_view value;
      if (key) {
        int rc = txn->get(store_.db, bytes_of(*key), value);
        if (rc == 0) copied.assign(value);
        if (rc != MDB_CORRUPTED) return kind + " get gave " + std::to_string(rc);
      }
      int rc = txn->for_each(store_.db, [&](std::string_view k, std::string_view v) { copied.assign(k).append(v); });
      if (rc != MDB_CORRUPTED) return kind + " for_each gave " + std::to_string(rc);
    }
    return "";
  }

  testsupport::TempDir root_;
  fs::path dir_ = root_.path() / "store";
  ManualClock clock_;
  FrecencyTracker store_;
  std::optional<StoreFile> file_;
  std::uint64_t last_ = 0;
};

// Inside the file, past its last page: the bytes are there but are not the
// store's. (A write transaction may read there: the pages it spilled.)
TEST_F(TxnBounds, AValueRunningPastTheLastPageIsCorrupted) {
  append_pages(4);
  const std::string key = value_runs_past_the_last_page();
  EXPECT_EQ(reads_fail(key, /*writes=*/false), "");
}

TEST_F(TxnBounds, AKeyRunningPastTheLastPageIsCorrupted) {
  append_pages(4);
  key_runs_past_the_last_page();
  EXPECT_EQ(reads_fail(std::nullopt, /*writes=*/false), "");
}

// Past the end of the file the map holds no bytes at all and a read would
// fault, so these run in a child.
TEST_F(TxnBounds, AValueRunningPastTheEndOfTheFileIsCorruptedAndNeverRead) {
  const std::string key = value_runs_past_the_last_page();
  dbs_test::ChildEnd end = dbs_test::run_in_child([&] { return reads_fail(key, /*writes=*/true); });
  EXPECT_TRUE(end.passed()) << end.describe();
}

TEST_F(TxnBounds, AKeyRunningPastTheEndOfTheFileIsCorruptedAndNeverRead) {
  key_runs_past_the_last_page();
  dbs_test::ChildEnd end = dbs_test::run_in_child([&] { return reads_fail(std::nullopt, /*writes=*/true); });
  EXPECT_TRUE(end.passed()) << end.describe();
}

// The engine's own reads report it as an error.
TEST_F(TxnBounds, TheCleanUpPassFailsInsteadOfReading) {
  value_runs_past_the_last_page();
  dbs_test::ChildEnd end = dbs_test::run_in_child([&]() -> std::string {
    auto purged = purge_stale_data(store_);
    if (purged || purged.error().kind() != ErrorKind::DbRead) return "the clean-up pass did not fail with DbRead";
    return "";
  });
  EXPECT_TRUE(end.passed()) << end.describe();
}

// Readers that begin while a writer commits new pages: a reader's bounds
// are taken once its transaction has begun, so what it finds is never
// past them. Each reader reads the path written last, often on a page the
// commit just added.
TEST_F(TxnBounds, ReadersBeginningDuringCommitsFindTheNewestWrites) {
  // A map large enough that no write is dropped as the readers pin pages.
  auto opened = open_other("busy", std::uint64_t{64} << 20);
  ASSERT_TRUE(opened);
  const FrecencyTracker& store = *opened;
  std::atomic<int> written{-1};
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::string first_failure;  // written by the first failing reader only
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const int i = written.load();
        if (i < 0) continue;
        auto times = get_accesses(store, "/new/" + std::to_string(i));
        if (!times || !*times) {
          if (failures++ == 0) first_failure = times ? "no entry for path " + std::to_string(i) : times.error().debug();
        }
      }
    });
  }
  for (int i = 0; i < 3000 && failures.load() == 0; ++i) {
    ASSERT_TRUE(track_access(store, "/new/" + std::to_string(i)));
    written = i;
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_NE(store_health_state(*store.health), StoreHealthState::Unhealthy) << "a write was dropped";
}

// A write transaction whose next put would outgrow LMDB's list of dirty
// pages first spills the pages it dirtied to the file, and then reads them
// from the map, past the last page it began with: its own values, read back
// as written. The value of that put stays dirty, outside the map.
TEST_F(TxnBounds, AWriteTransactionThatSpillsReadsBackItsEarlyValues) {
  auto opened = open_other("spill", std::uint64_t{1} << 30);
  ASSERT_TRUE(opened);
  const FrecencyTracker& store = *opened;
  const std::optional<MapView> began = store.env->map_view();
  ASSERT_TRUE(began && began->map) << "the map must be known for its bounds to be checked";
  auto txn = Txn::begin(*store.env, /*read_only=*/false);
  ASSERT_TRUE(txn);
  std::vector<std::pair<std::string, std::string>> early;
  for (int i = 0; i < 2000; ++i) {
    std::string key = "early-" + std::to_string(i);
    key.resize(32, '.');
    early.emplace_back(key, std::string(100, static_cast<char>('a' + i % 26)) + std::to_string(i));
    ASSERT_EQ(txn->put(store.db, bytes_of(key), early.back().second), 0);
  }
  // LMDB spills when a put may need more pages than are left in its list of
  // dirty pages (2^17): a value of 300 MiB, reserved and never written. The
  // transaction is aborted at the end, so none of it reaches the file.
  const std::size_t huge = std::size_t{300} << 20;
  std::string huge_key(32, 'z');
  MDB_val k{huge_key.size(), huge_key.data()}, v{huge, nullptr};
  {
    // LMDB 0.9 never frees the list of pages a write transaction spilled
    // (the engine's own writes are far too small to spill).
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler spill_list_is_kept;
#endif
    ASSERT_EQ(mdb_put(txn->raw(), store.db, &k, &v, MDB_RESERVE), 0);
  }

  std::string_view got;
  ASSERT_EQ(txn->get(store.db, bytes_of(early.front().first), got), 0);
  ASSERT_TRUE(began->in_map(got) && !began->in_file(got)) << "the early values must have been spilled";
  for (const auto& [key, value] : early) {
    ASSERT_EQ(txn->get(store.db, bytes_of(key), got), 0) << key;
    EXPECT_EQ(got, value);
  }
  ASSERT_EQ(txn->get(store.db, bytes_of(huge_key), got), 0);
  EXPECT_EQ(got.size(), huge);
  EXPECT_FALSE(began->in_map(got));
  std::size_t visited = 0, matched = 0;
  ASSERT_EQ(txn->for_each(store.db,
                          [&](std::string_view key, std::string_view value) {
                            ++visited;
                            auto it = std::find_if(early.begin(), early.end(),
                                                   [&](const auto& e) { return e.first == key; });
                            matched += it != early.end() && it->second == value;
                          }),
            0);
  EXPECT_EQ(visited, early.size() + 1);
  EXPECT_EQ(matched, early.size());
}

// A file cut to exactly its last page number's size lacks the last page:
// the next transactions fail to begin, read-only and write alike.
TEST_F(TxnBounds, AFileCutToItsLastPageNumbersSizeFailsTheNextTransaction) {
  fs::resize_file(dir_ / "data.mdb", last_ * file_->psize());
  for (bool read_only : {true, false}) {
    auto txn = Txn::begin(*store_.env, read_only);
    ASSERT_FALSE(txn) << (read_only ? "read-only" : "write");
    EXPECT_EQ(txn.error(), MDB_CORRUPTED);
  }
  fs::resize_file(dir_ / "data.mdb", (last_ + 1) * file_->psize());
  EXPECT_TRUE(Txn::begin(*store_.env, true)) << "the whole file again";
}

}  // namespace
}  // namespace quarn

// Installing the usage stores into their handles, and the scan's frecency
// passes over a real folder with a real store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/dbs/query_tracker.h"
#include "quarn-search/src/index/scan.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/table/file_lookup.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

using scantest::IsolatedHome;
using scantest::wait_for_initial_scan;
using scantest::wait_until;

// Opens a store with a 1 MiB map (1 << 20 bytes); the error message is built only when opening
// fails.
FrecencyTracker open_store(const std::filesystem::path& dir) {
  FrecencyOptions options;
  options.env.map_size = std::uint64_t{1} << 20;
  auto store = open_frecency_tracker(dir, options);
  EXPECT_TRUE(store) << (store ? "" : store.error().message());
  return *store;
}

TEST(InstallStores, ADisabledHandleInstallsNothing) {
  testsupport::TempDir dir;
  SharedFrecency frecency = shared_frecency_new();
  // The handle from shared_frecency_new is not enabled here, so the install reports success yet
  // the slot read back stays null; the query tracker handle below behaves the same way.
  ASSERT_TRUE(install_frecency_tracker(frecency, open_store(dir.path() / "f")));
  EXPECT_EQ(**shared_frecency_read(frecency), nullptr);
  SharedQueryTracker queries = shared_query_tracker_new();
  ASSERT_TRUE(install_query_tracker(queries, *open_query_tracker(dir.path() / "q")));
  EXPECT_EQ(**shared_query_tracker_read(queries), nullptr);
}

TEST(InstallStores, AnEnabledHandleTakesTheStoreAndItsPassMarksItReady) {
  testsupport::TempDir dir;
  SharedFrecency frecency = shared_frecency_new();
  // Enabling the handle before installing is what lets the store into the slot, as the previous
  // test shows by contrast.
  frecency.enabled = true;
  ASSERT_TRUE(install_frecency_tracker(frecency, open_store(dir.path() / "f")));
  std::shared_ptr<FrecencyTracker> store = **shared_frecency_read(frecency);
  ASSERT_NE(store, nullptr);
  // The store becomes ready asynchronously after the install, so the test polls for up to three
  // seconds rather than checking once.
  EXPECT_TRUE(wait_until([&] { return store_health_is_ready(*store->health); }, std::chrono::seconds(3)));

  SharedQueryTracker queries = shared_query_tracker_new();
  queries.enabled = true;
  ASSERT_TRUE(install_query_tracker(queries, *open_query_tracker(dir.path() / "q")));
  std::shared_ptr<QueryTracker> tracker = **shared_query_tracker_read(queries);
  ASSERT_NE(tracker, nullptr);
  EXPECT_TRUE(wait_until([&] { return store_health_is_ready(*tracker->health); }, std::chrono::seconds(3)));

  // A second installation replaces the first store.
  ASSERT_TRUE(install_frecency_tracker(frecency, open_store(dir.path() / "f2")));
  // The first store is still held by the local shared_ptr, so its address cannot be reused, and
  // comparing raw pointers shows that the slot now holds a different object.
  EXPECT_NE((**shared_frecency_read(frecency)).get(), store.get());
}

TEST(InstallStores, APoisonedHandleRefusesTheStore) {
  testsupport::TempDir dir;
  SharedQueryTracker queries = shared_query_tracker_new();
  queries.enabled = true;
  // The write guard is taken and then released by stack unwinding as the exception propagates;
  // after that, the test expects the install that follows to be refused with AcquireFrecencyLock.
  try {
    auto guard = SharedQueryTracker::Lock::write(queries.lock);
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  auto installed = install_query_tracker(queries, *open_query_tracker(dir.path() / "q"));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind(), ErrorKind::AcquireFrecencyLock);
}

// Accesses recorded before the scan raise the file and its folder; a file
// that git reports as changed, written just now, gets the top modification
// score once the statuses are applied.
TEST(ScanFrecency, WalkAndStatusPassesScoreItemsAndFolders) {
  IsolatedHome home;
  testsupport::TempDir work;
  testsupport::TempDir stores;
  scantest::git_init(work.path());
  work.write("src/hot.c", "h");
  work.write("src/cold.c", "c");
  work.write("docs/changed.md", "m");
  // Tracked paths are built from the canonical base so that they match the absolute paths the scan
  // looks up in the store.
  const std::filesystem::path base = *canonicalize_path(work.path());

  SharedFrecency frecency = shared_frecency_new();
  frecency.enabled = true;
  FrecencyTracker store = open_store(stores.path() / "f");
  // Three recorded accesses give hot.c an access score of 3 after the scan; cold.c has none and
  // scores 0.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(track_access(store, (base / "src" / "hot.c").string()));
  ASSERT_TRUE(install_frecency_tracker(frecency, store));

  // Stands in for reading git: whatever folder is asked about, only docs/changed.md is reported,
  // with status value 0x100.
  auto reader = [&](const std::filesystem::path&) -> std::optional<GitStatusMap> {
    return GitStatusMap{{(base / "docs" / "changed.md").string(), 0x100u}};
  };
  SharedPicker handle;
  FilePickerOptions options = file_picker_options_default();
  options.base_path = work.path().string();
  options.watch = false;
  options.mode = EngineMode::Ai;
  options.status_reader = reader;
  // The scan receives the frecency handle, so it reads the store installed just above.
  ASSERT_TRUE(init_shared_picker(handle, frecency, options));
  ASSERT_TRUE(wait_for_initial_scan(handle));

  auto guard = handle.read();
  const FileSync& sync = (*guard)->sync_data;
  // Looks an item up by its absolute path under the canonical base and returns a reference into
  // the table, valid while the read guard is held.
  auto item = [&](const char* rel) -> const FileItem& { return sync.files[*find_file_index(sync, base / rel, base)]; };
  EXPECT_EQ(item("src/hot.c").access_frecency.load(), 3);
  EXPECT_EQ(item("src/cold.c").access_frecency.load(), 0);
  EXPECT_EQ(item("docs/changed.md").modification_frecency.load(), 16);
  EXPECT_EQ(item("src/hot.c").modification_frecency.load(), 0);
  const DirItem& src = sync.dirs[item("src/hot.c").parent_dir];
  const DirItem& docs = sync.dirs[item("docs/changed.md").parent_dir];
  // A folder takes its score from its files' access scores only: src gets 3 from hot.c, while docs
  // stays 0 although changed.md has the top modification score.
  EXPECT_EQ(src.frecency.load(), 3);
  EXPECT_EQ(docs.frecency.load(), 0);
}

// Outside git no status pass runs: the walk alone scores the items.
TEST(ScanFrecency, OutsideGitTheWalkScoresItems) {
  IsolatedHome home;
  testsupport::TempDir work;
  testsupport::TempDir stores;
  work.write("a/b/hot.txt", "h");
  work.write("a/cold.txt", "c");
  const std::filesystem::path base = *canonicalize_path(work.path());
  SharedFrecency frecency = shared_frecency_new();
  frecency.enabled = true;
  FrecencyTracker store = open_store(stores.path() / "f");
  // Twelve accesses give 11 after the walk, not 12, so the score is not a plain count.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(track_access(store, (base / "a" / "b" / "hot.txt").string()));
  ASSERT_TRUE(install_frecency_tracker(frecency, store));

  SharedPicker handle;
  FilePickerOptions options = file_picker_options_default();
  options.base_path = work.path().string();
  options.watch = false;
  ASSERT_TRUE(init_shared_picker(handle, frecency, options));
  ASSERT_TRUE(wait_for_initial_scan(handle));
  auto guard = handle.read();
  const FileSync& sync = (*guard)->sync_data;
  const FileItem& hot = sync.files[*find_file_index(sync, base / "a/b/hot.txt", base)];
  const FileItem& cold = sync.files[*find_file_index(sync, base / "a/cold.txt", base)];
  EXPECT_EQ(hot.access_frecency.load(), 11);  // 10 + sqrt(2)
  EXPECT_EQ(cold.access_frecency.load(), 0);
  // Only hot.txt's own folder a/b is raised; folder a, which holds cold.txt, stays at 0 even
  // though it lies above a/b.
  EXPECT_EQ(sync.dirs[hot.parent_dir].frecency.load(), 11);
  EXPECT_EQ(sync.dirs[cold.parent_dir].frecency.load(), 0);
}

}  // namespace
}  // namespace quarn

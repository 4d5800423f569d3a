// Accesses the watcher records in Ai mode, on real files and a real store:
// batches handed straight to the handler, and one through the real watcher.
#include "quarn-search/src/watcher/access_tracking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/table/file_lookup.h"
#include "quarn-search/src/watcher/event_handler.h"
#include "quarn-search/tests/watcher/watcher_fixture.h"

namespace quarn {
namespace {

using fswatch::Event;
using scantest::LogCapture;

constexpr std::uint64_t kStart = 1700000000;

// A scanned folder whose picker does not watch, a store on its own clock,
// and the handler run on batches the test writes.
class AiAccess : public testing::Test {
 protected:
  AiAccess() : root_(*canonicalize_path(dir_.path())) {}

  // A new picker in `mode` with a new store in `store_dir`, installed
  // unless `install` is false.
  void start(EngineMode mode, bool install = true, const std::string& store_dir = "f") {
    FrecencyOptions options;
    options.env.map_size = std::uint64_t{8} << 20;
    options.clock = [this] { return now_.load(); };
    auto store = open_frecency_tracker(stores_.path() / store_dir, options);
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::make_shared<FrecencyTracker>(*store);
    frecency_ = shared_frecency_new();
    frecency_.enabled = true;
    if (install) {
      ASSERT_TRUE(install_frecency_tracker(frecency_, *store));
      // The clean-up pass holds the frecency lock; let it end first.
      ASSERT_TRUE(
          scantest::wait_until([&] { return store_health_is_ready(*store_->health); }, std::chrono::seconds(3)));
    }
    FilePickerOptions o = file_picker_options_default();
    o.base_path = root_.string();
    o.watch = false;
    o.mode = mode;
    ASSERT_TRUE(init_shared_picker(picker_, frecency_, o));
    ASSERT_TRUE(scantest::wait_for_initial_scan(picker_));
    mode_ = mode;
  }

  void deliver(std::vector<Event> events) { watchtest::deliver(picker_, root_, std::move(events), mode_, frecency_); }

  std::string at(const std::string& rel) const { return (root_ / rel).string(); }
  Event changed(const std::string& rel) const { return Event::data_changed(fswatch::DataChange::Content, at(rel)); }
  Event created(const std::string& rel) {
    dir_.write(rel, "x");
    return Event::created(fswatch::CreateKind::File, at(rel));
  }

  std::size_t accesses(const std::string& rel) const { return *get_access_count(*store_, at(rel)); }
  // The item's access score, or -1 when the table does not hold it live.
  int access_score(const std::string& rel) const {
    PickerReadGuard guard = picker_.read();
    const FileSync& sync = (*guard)->sync_data;
    auto index = find_file_index(sync, root_ / rel, (*guard)->base_path);
    if (!index || sync.files[*index].is_removed()) return -1;
    return sync.files[*index].access_frecency.load();
  }
  int folder_score(const std::string& rel) const {
    PickerReadGuard guard = picker_.read();
    const FileSync& sync = (*guard)->sync_data;
    const FileItem& item = sync.files[*find_file_index(sync, root_ / rel, (*guard)->base_path)];
    return sync.dirs[item.parent_dir].frecency.load();
  }
  std::size_t last_txn_id() const {
    MDB_envinfo info{};
    mdb_env_info(store_->env->raw(), &info);
    return info.me_last_txnid;
  }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  testsupport::TempDir stores_;
  std::filesystem::path root_;
  std::atomic<std::uint64_t> now_{kStart};
  std::shared_ptr<FrecencyTracker> store_;
  SharedFrecency frecency_ = shared_frecency_new();
  SharedPicker picker_;
  EngineMode mode_ = EngineMode::Neovim;
};

TEST_F(AiAccess, AChangedFileGetsOneAccessPerPauseAndItsScoreRises) {
  dir_.write("sub/seen.txt", "s");
  start(EngineMode::Ai);
  ASSERT_EQ(access_score("sub/seen.txt"), 0);
  LogCapture logs;
  deliver({changed("sub/seen.txt"), created("new.txt")});
  EXPECT_EQ(accesses("sub/seen.txt"), 1u);
  EXPECT_EQ(accesses("new.txt"), 1u);
  EXPECT_EQ(access_score("sub/seen.txt"), 1);
  EXPECT_EQ(access_score("new.txt"), 1);
  EXPECT_EQ(folder_score("sub/seen.txt"), 1);
  EXPECT_TRUE(logs.contains("AI mode: tracked frecency for 2 files"));

  // Saved again within 300 s: no access, no event.
  now_ += 299;
  LogCapture again;
  deliver({changed("sub/seen.txt"), changed("new.txt")});
  EXPECT_EQ(accesses("sub/seen.txt"), 1u);
  EXPECT_FALSE(again.contains("AI mode: tracked frecency"));

  // 300 s after the first: recorded again.
  now_ += 1;
  deliver({changed("sub/seen.txt")});
  EXPECT_EQ(accesses("sub/seen.txt"), 2u);
  EXPECT_EQ(accesses("new.txt"), 1u);
  EXPECT_EQ(access_score("sub/seen.txt"), 2);
  EXPECT_EQ(folder_score("sub/seen.txt"), 2);
}

// Neither Neovim mode, nor an empty handle, nor a poisoned lock records an
// access; the batch's changes reach the table all the same.
TEST_F(AiAccess, OnlyAiModeWithAStoreRecords) {
  struct Case {
    const char* name;
    EngineMode mode;
    bool install;
    bool poison;
  };
  for (const Case& c : {Case{"neovim", EngineMode::Neovim, true, false}, Case{"no store", EngineMode::Ai, false, false},
                        Case{"poisoned", EngineMode::Ai, true, true}}) {
    SCOPED_TRACE(c.name);
    picker_ = SharedPicker();
    start(c.mode, c.install, c.name);
    if (c.poison) {
      try {
        auto guard = SharedFrecency::Lock::write(frecency_.lock);
        throw std::runtime_error("writer failed");
      } catch (const std::runtime_error&) {
      }
      ASSERT_TRUE(frecency_.lock->is_poisoned());
    }
    const std::string rel = std::string("file-") + c.name + ".txt";
    LogCapture logs;
    deliver({created(rel)});
    EXPECT_EQ(access_score(rel), 0);
    EXPECT_EQ(accesses(rel), 0u);
    EXPECT_FALSE(logs.contains("AI mode: tracked frecency"));
    EXPECT_FALSE(logs.contains("Failed to track frecency"));
  }
}

// However many files a batch changed, the store commits once.
TEST_F(AiAccess, ABatchOfChangedFilesCostsOneCommit) {
  start(EngineMode::Ai);
  std::vector<Event> events;
  for (int i = 0; i < 300; ++i) events.push_back(created("many/f" + std::to_string(i)));
  const std::size_t before = last_txn_id();
  deliver(std::move(events));
  EXPECT_EQ(last_txn_id(), before + 1);
  for (int i = 0; i < 300; i += 37) {
    EXPECT_EQ(accesses("many/f" + std::to_string(i)), 1u) << i;
    EXPECT_EQ(access_score("many/f" + std::to_string(i)), 1) << i;
  }
}

// A path that is not UTF-8 fails alone, with the watcher's event; the other
// files of the batch are recorded.
TEST_F(AiAccess, AFailedAccessIsLoggedAndTheOthersAreKept) {
  start(EngineMode::Ai);
  Event bad = created("ok.txt");
  const std::string name = "bad-\xFF.txt";
  std::ofstream(root_ / name) << "b";
  bad.paths.push_back(at(name));
  LogCapture logs;
  deliver({bad});
  EXPECT_EQ(accesses("ok.txt"), 1u);
  EXPECT_EQ(access_score("ok.txt"), 1);
  // The table took the file; only its access failed.
  EXPECT_EQ(access_score(name), 0);
  EXPECT_FALSE(logs.contains("Triggering"));
  EXPECT_TRUE(logs.contains("Failed to track frecency for \"" + root_.string() + "/bad-"));
  EXPECT_TRUE(logs.contains("AI mode: tracked frecency for 1 files"));
}

// A committed repository watched by a picker with a store installed.
class WatchedRepo : public testing::Test {
 protected:
  WatchedRepo() : root_(*canonicalize_path(dir_.path())) {
    scantest::git_init(root_);
    dir_.write("old.txt", "o");
    scantest::git(root_, "add -A");
    scantest::git(root_, "commit -qm init");
    FrecencyOptions options;
    options.env.map_size = std::uint64_t{8} << 20;
    store_ = *open_frecency_tracker(stores_.path() / "f", options);
    frecency_.enabled = true;
  }

  void start(EngineMode mode) {
    ASSERT_TRUE(install_frecency_tracker(frecency_, store_));
    FilePickerOptions options = watchtest::watched_options(root_);
    options.mode = mode;
    picker_ = watchtest::start_watched(options, frecency_);
  }

  // Access and modification scores of the item, {-1, -1} when absent.
  std::pair<int, int> scores(const std::string& rel) const {
    PickerReadGuard guard = picker_.read();
    const FileSync& sync = (*guard)->sync_data;
    auto index = find_file_index(sync, root_ / rel, (*guard)->base_path);
    if (!index) return {-1, -1};
    return {sync.files[*index].access_frecency.load(), sync.files[*index].modification_frecency.load()};
  }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  testsupport::TempDir stores_;
  std::filesystem::path root_;
  FrecencyTracker store_;
  SharedFrecency frecency_ = shared_frecency_new();
  SharedPicker picker_;
};

// The access is recorded, and the git status that follows gives the new
// file the top modification score.
TEST_F(WatchedRepo, ANewFileInAiModeIsRecordedAndScored) {
  start(EngineMode::Ai);
  dir_.write("fresh.txt", "f");
  EXPECT_TRUE(watchtest::eventually([&] { return scores("fresh.txt") == std::pair<int, int>{1, 16}; }))
      << scores("fresh.txt").first << ", " << scores("fresh.txt").second;
  EXPECT_EQ(*get_access_count(store_, (root_ / "fresh.txt").string()), 1u);
  EXPECT_EQ(watchtest::status_of(picker_, "fresh.txt"), 0x80u);
}

// Files of a folder moved into the tree take their scores from the store
// once their statuses arrive.
TEST_F(WatchedRepo, FilesOfAMovedInFolderTakeTheirScores) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(track_access(store_, (root_ / "pkg" / "lib.c").string()));
  const std::filesystem::path staging = root_.parent_path() / (root_.filename().string() + "-staging");
  std::filesystem::create_directories(staging / "pkg");
  std::ofstream(staging / "pkg" / "lib.c") << "l";
  start(EngineMode::Neovim);
  std::filesystem::rename(staging / "pkg", root_ / "pkg");
  std::filesystem::remove_all(staging);
  EXPECT_TRUE(watchtest::eventually([&] { return watchtest::status_of(picker_, "pkg/lib.c") == 0x80u; }));
  EXPECT_TRUE(watchtest::eventually([&] { return scores("pkg/lib.c") == std::pair<int, int>{3, 16}; }))
      << scores("pkg/lib.c").first << ", " << scores("pkg/lib.c").second;
  // Neovim mode records no access of its own.
  EXPECT_EQ(*get_access_count(store_, (root_ / "pkg" / "lib.c").string()), 3u);
}

}  // namespace
}  // namespace quarn

// How a batch meets the picker's lock: the repository handle is let go
// before the lock is waited for, and a file gone by the time the lock is
// taken is neither added nor asked of git.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/watcher/background_watcher.h"
#include "quarn-search/tests/watcher/watcher_fixture.h"

namespace quarn {
namespace {

using scantest::git;
using watchtest::eventually;

constexpr std::string_view kOneEdit = "Event processing summary: 0 to remove, 0 dirs to remove, 1 to add/modify";

class BatchLocks : public ::testing::Test {
 protected:
  BatchLocks() : root_(*canonicalize_path(dir_.path())) {
    scantest::git_init(root_);
    dir_.write("tracked.txt", "t\n");
    dir_.write("other.txt", "o\n");
    git(root_, "add -A");
    git(root_, "commit -qm init");
    picker_ = watchtest::start_watched(root_);
  }

  std::shared_ptr<SharedRepository> kept_repository() {
    PickerReadGuard guard = picker_.read();
    auto* watcher = dynamic_cast<BackgroundWatcher*>((*guard)->background_watcher.get());
    return watcher ? watcher->git_queue->repository() : nullptr;
  }

  // The item's status, removed or not; the outer none when there is none.
  std::optional<std::optional<std::uint32_t>> any_status_of(const std::string& rel) {
    PickerReadGuard guard = picker_.read();
    const FileSync& sync = (*guard)->sync_data;
    for (const FileItem& item : sync.files) {
      const ChunkStore* store = sync.store_for(item);
      if (store != nullptr && path_text(item.path, *store) == rel) return item.git_status();
    }
    return std::nullopt;
  }

  void append(const std::string& rel) { std::ofstream(root_ / rel, std::ios::app) << "more\n"; }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  std::filesystem::path root_;
  SharedPicker picker_;
};

// The batch is classified, then waits for the write lock the test keeps
// from it; meanwhile another thread gets the repository at once.
TEST_F(BatchLocks, NoRepositoryLeaseIsHeldWhileABatchWaitsForThePickersLock) {
  std::shared_ptr<SharedRepository> repository = kept_repository();
  ASSERT_TRUE(repository);
  scantest::LogCapture log;
  auto reading = std::make_unique<PickerReadGuard>(picker_.read());
  append("tracked.txt");
  ASSERT_TRUE(eventually([&] { return log.contains(kOneEdit); }));
  std::atomic<bool> granted{false};
  std::thread other([&] {
    SharedRepository::Lease lease = repository->lease();
    granted = static_cast<bool>(lease);
  });
  const bool got = eventually([&] { return granted.load(); });
  reading.reset();
  other.join();
  EXPECT_TRUE(got) << "the lease waited for the picker's lock";
  EXPECT_TRUE(eventually([&] { return watchtest::status_of(picker_, "tracked.txt") == git_status_bits::kWtModified; }));
}

// Modified, classified, then deleted before the lock: the item is marked
// removed, and git is not asked for it (it would answer "deleted").
TEST_F(BatchLocks, AFileModifiedAndDeletedBeforeItsBatchAppliesIsNotSentToGit) {
  scantest::LogCapture log;
  {
    auto reading = std::make_unique<PickerReadGuard>(picker_.read());
    append("tracked.txt");
    ASSERT_TRUE(eventually([&] { return log.contains(kOneEdit); }));
    std::filesystem::remove(root_ / "tracked.txt");
  }
  EXPECT_TRUE(eventually([&] { return !watchtest::is_live(picker_, "tracked.txt"); }));
  EXPECT_TRUE(eventually([&] { return log.contains("File index changes applied files_updated=0"); }));
  EXPECT_FALSE(log.contains("File index changes applied files_updated=1"));
  // Jobs run in order: once a later edit's status shows, any job of the
  // first batch has run.
  append("other.txt");
  EXPECT_TRUE(eventually([&] { return watchtest::status_of(picker_, "other.txt") == git_status_bits::kWtModified; }));
  EXPECT_EQ(any_status_of("tracked.txt"), std::optional<std::optional<std::uint32_t>>(std::in_place));
}

// Created, classified, then deleted before the lock: the table never gets
// a record of it, and the append it did not make is no failure that would
// rescan the folder.
TEST_F(BatchLocks, AFileCreatedAndDeletedBeforeItsBatchAppliesIsNeverAdded) {
  scantest::LogCapture log;
  {
    auto reading = std::make_unique<PickerReadGuard>(picker_.read());
    dir_.write("fresh.txt", "f\n");
    ASSERT_TRUE(eventually([&] { return log.contains(kOneEdit); }));
    std::filesystem::remove(root_ / "fresh.txt");
  }
  EXPECT_TRUE(eventually([&] { return log.contains("File index changes applied files_updated=0"); }));
  // A later edit's status shows once the batches before it are applied.
  append("other.txt");
  EXPECT_TRUE(eventually([&] { return watchtest::status_of(picker_, "other.txt") == git_status_bits::kWtModified; }));
  EXPECT_EQ(any_status_of("fresh.txt"), std::nullopt);
  EXPECT_FALSE(log.contains("Triggering rescan"));
}

}  // namespace
}  // namespace quarn

// No change is lost around a scan: changes made after a scan committed its
// table but before its last step (the status read is held open to make that
// window wide) still reach the table, and rescan requests are kept.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/watcher/watcher_fixture.h"

namespace quarn {
namespace {

using scantest::git;
using watchtest::eventually;
using watchtest::is_live;

// A status reader that stops at its n-th call until let go: before it
// reads, or, when `stale`, after, so that what it returns is old by then.
struct HeldReader {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int calls = 0;
  int hold_call = 1;
  bool stale = false;

  void let_go() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  int call_count() {
    std::lock_guard lock(mutex);
    return calls;
  }
  static ScanStatusReader reader(const std::shared_ptr<HeldReader>& self) {
    return [self, real = git_scan_status_reader()](const std::filesystem::path& workdir) {
      std::optional<GitStatusMap> read;
      if (self->stale) read = real(workdir);
      {
        std::unique_lock lock(self->mutex);
        if (++self->calls == self->hold_call) self->cv.wait(lock, [&] { return self->open; });
      }
      return self->stale ? read : real(workdir);
    };
  }
};

class ScanWindowTest : public ::testing::Test {
 protected:
  ScanWindowTest() : root_(*canonicalize_path(dir_.path())), held_(std::make_shared<HeldReader>()) {
    scantest::git_init(root_);
    dir_.write("a.txt", "a");
    dir_.write("gone.txt", "g");
    dir_.write("app.log", "l");
  }
  ~ScanWindowTest() override { held_->let_go(); }

  // Starts the picker; returns once its first scan has committed.
  SharedPicker start() {
    FilePickerOptions options = watchtest::watched_options(root_);
    options.status_reader = HeldReader::reader(held_);
    SharedPicker picker;
    EXPECT_TRUE(init_shared_picker(picker, shared_frecency_new(), options));
    EXPECT_TRUE(eventually([&] { return is_live(picker, "gone.txt") && !picker.read()->value().is_scanning(); }));
    return picker;
  }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  std::filesystem::path root_;
  std::shared_ptr<HeldReader> held_;
};

TEST_F(ScanWindowTest, ChangesAfterTheFirstCommitReachTheTable) {
  SharedPicker picker = start();
  ASSERT_TRUE(eventually([&] { return held_->call_count() == 1; }));
  // The table answers searches now, but the scan has not finished.
  dir_.write("new.txt", "n");
  std::filesystem::remove(root_ / "gone.txt");
  std::ofstream(root_ / "a.txt", std::ios::app) << "more";
  held_->let_go();

  EXPECT_TRUE(eventually([&] {
    return is_live(picker, "new.txt") && !is_live(picker, "gone.txt") && watchtest::size_of(picker, "a.txt") == 5u;
  }));
  // The new file's status came after the scan's older read.
  EXPECT_TRUE(eventually([&] { return watchtest::status_of(picker, "new.txt") == git_status_bits::kWtNew; }));
}

// The status read is held for as long as the checks take, a few seconds at
// most: what changes meanwhile shows within the watcher's usual delay.
TEST_F(ScanWindowTest, ChangesShowWhileTheStatusReadIsHeld) {
  SharedPicker picker = start();
  ASSERT_TRUE(eventually([&] { return held_->call_count() == 1; }));
  dir_.write("new.txt", "n");
  std::filesystem::remove(root_ / "gone.txt");
  EXPECT_TRUE(eventually([&] { return is_live(picker, "new.txt") && !is_live(picker, "gone.txt"); }));
  // A rescan asked for meanwhile runs now, not after the read.
  dir_.write(".gitignore", "*.log\n");
  EXPECT_TRUE(eventually([&] { return !is_live(picker, "app.log") && is_live(picker, ".gitignore"); }));
  // The rescan reads statuses of its own; the first read is still held.
  EXPECT_TRUE(eventually([&] { return held_->call_count() >= 2; }));
}

// Statuses that arrive after newer ones never replace them.
TEST_F(ScanWindowTest, LateStatusesDoNotUndoNewerOnes) {
  git(root_, "add a.txt");
  git(root_, "commit -qm a");
  std::ofstream(root_ / "a.txt", std::ios::app) << "changed";
  held_->stale = true;
  SharedPicker picker = start();
  ASSERT_TRUE(eventually([&] { return held_->call_count() == 1; }));
  // The held read saw a.txt modified; it is clean again before the read is
  // applied, and the watcher's query says so first.
  git(root_, "checkout -q -- a.txt");
  ASSERT_TRUE(eventually([&] { return watchtest::status_of(picker, "a.txt") == 0u; }));
  held_->let_go();
  ASSERT_TRUE(scantest::wait_for_initial_scan(picker));
  EXPECT_EQ(watchtest::status_of(picker, "a.txt"), 0u);
}

// The status word of the base item with this path, removed or not; none
// when the table has no such item or the item has no status.
std::optional<std::optional<std::uint32_t>> any_status_of(const SharedPicker& handle, const std::string& rel) {
  auto guard = handle.read();
  if (!guard->has_value()) return std::nullopt;
  const FileSync& sync = (*guard)->sync_data;
  for (std::size_t i = 0; i < sync.base_count; ++i) {
    const FileItem& item = sync.files[i];
    const ChunkStore* store = sync.store_for(item);
    if (store != nullptr && path_text(item.path, *store) == rel) return item.git_status();
  }
  return std::nullopt;
}

// A file removed after the held read saw it: the read's status for it,
// applied later, does not bring a status back to the removed item.
TEST_F(ScanWindowTest, ARemovedFilesStatusStaysClearedWhenALateStatusArrives) {
  held_->stale = true;
  SharedPicker picker = start();
  ASSERT_TRUE(eventually([&] { return held_->call_count() == 1; }));
  std::filesystem::remove(root_ / "gone.txt");
  ASSERT_TRUE(eventually([&] { return !is_live(picker, "gone.txt"); }));
  ASSERT_EQ(any_status_of(picker, "gone.txt"), std::optional<std::optional<std::uint32_t>>(std::in_place));
  held_->let_go();
  ASSERT_TRUE(scantest::wait_for_initial_scan(picker));
  EXPECT_EQ(watchtest::status_of(picker, "a.txt"), git_status_bits::kWtNew) << "the late read was applied";
  EXPECT_EQ(any_status_of(picker, "gone.txt"), std::optional<std::optional<std::uint32_t>>(std::in_place));
}

TEST_F(ScanWindowTest, AnIgnoreChangeDuringTheFirstScanStillRescans) {
  SharedPicker picker = start();
  ASSERT_TRUE(is_live(picker, "app.log"));
  dir_.write(".gitignore", "*.log\n");
  held_->let_go();
  EXPECT_TRUE(eventually([&] { return !is_live(picker, "app.log") && is_live(picker, ".gitignore"); }));
}

TEST_F(ScanWindowTest, ChangesDuringARescanReachTheNewTable) {
  held_->hold_call = 2;  // the first scan reads freely; the rescan stops
  SharedPicker picker = start();
  ASSERT_TRUE(scantest::wait_for_initial_scan(picker));

  dir_.write(".gitignore", "*.log\n");  // asks for a rescan
  ASSERT_TRUE(eventually([&] { return held_->call_count() == 2; }));
  ASSERT_TRUE(eventually([&] { return !is_live(picker, "app.log") && !picker.read()->value().is_scanning(); }));
  dir_.write("during.txt", "d");
  std::filesystem::remove(root_ / "a.txt");
  held_->let_go();
  EXPECT_TRUE(eventually([&] { return is_live(picker, "during.txt") && !is_live(picker, "a.txt"); }));
}

}  // namespace
}  // namespace quarn

// The files of a new folder added by the owner thread's step, and their git
// statuses through the picker's queue, failures logged in that step's words.
#include "quarn-search/src/watcher/owner_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "quarn-search/src/index/updates.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/watcher/event_handler.h"
#include "quarn-search/src/watcher/rescan.h"
#include "quarn-search/tests/watcher/watcher_fixture.h"

namespace quarn {
namespace {

using scantest::LogCapture;

// Git jobs wait at a gate, so that a test can change the folder between
// the injection and the status query.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void let_go() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
};

class InjectTest : public testing::Test {
 protected:
  InjectTest() : root_(*canonicalize_path(dir_.path())) {
    scantest::git_init(root_);
    dir_.write("old.txt", "o");
    scantest::git(root_, "add -A");
    scantest::git(root_, "commit -qm init");
    picker_ = scantest::start_picker(root_, false, git_scan_status_reader());
    EXPECT_TRUE(scantest::wait_for_initial_scan(picker_));
    PickerReadGuard guard = picker_.read();
    identity_ = picker_identity(**guard);
  }

  // A fresh queue whose status queries wait at a fresh gate.
  void open_queue() {
    gate_ = std::make_shared<Gate>();
    jobs_ = std::make_shared<std::atomic<int>>(0);
    queue_ = std::make_shared<GitRefreshQueue>(
        pool_,
        [gate = gate_, jobs = jobs_](GitRefreshJob job) {
          gate->pass();
          ++*jobs;
          run_watcher_git_job(std::move(job));
        },
        std::make_shared<SharedRepository>(root_));
  }

  std::vector<std::filesystem::path> absolute(const std::vector<std::string>& folders) const {
    std::vector<std::filesystem::path> paths;
    for (const std::string& folder : folders) paths.push_back(root_ / folder);
    return paths;
  }

  // Injects the folders' files, as one round; their status query waits at
  // the gate.
  void inject(const std::vector<std::string>& folders, const SharedFrecency& frecency) {
    open_queue();
    inject_existing_files(absolute(folders), picker_, identity_, frecency, admission_, *queue_);
  }
  void inject(const std::string& folder, const SharedFrecency& frecency) {
    inject(std::vector<std::string>{folder}, frecency);
  }

  void finish_jobs() {
    gate_->let_go();
    ASSERT_TRUE(scantest::wait_until([&] { return queue_->idle(); }));
  }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  std::filesystem::path root_;
  SharedPicker picker_;
  PathAdmission admission_{root_, true, false};
  const void* identity_ = nullptr;
  ThreadPool pool_{2, "test-inject-"};
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<GitRefreshQueue> queue_;
  std::shared_ptr<std::atomic<int>> jobs_;
};

SharedFrecency poisoned_frecency() {
  SharedFrecency frecency = shared_frecency_new();
  try {
    auto guard = SharedFrecency::Lock::write(frecency.lock);
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  return frecency;
}

TEST_F(InjectTest, TheFolderFilesComeWithTheirStatuses) {
  dir_.write("pkg/a.txt", "a");
  dir_.write("pkg/b.txt", "b");
  LogCapture logs;
  inject("pkg", shared_frecency_new());
  EXPECT_TRUE(watchtest::is_live(picker_, "pkg/a.txt") && watchtest::is_live(picker_, "pkg/b.txt"));
  finish_jobs();
  EXPECT_EQ(watchtest::status_of(picker_, "pkg/a.txt"), git_status_bits::kWtNew);
  EXPECT_EQ(watchtest::status_of(picker_, "pkg/b.txt"), git_status_bits::kWtNew);
  EXPECT_FALSE(logs.contains("inject_existing_files:"));
}

// A link to a file in a new folder comes in as the scan takes it: as a
// file where links are followed, not at all where they are not.
TEST_F(InjectTest, LinksToFilesComeInWhereTheScanFollowsLinks) {
  dir_.write("pkg/a.txt", "a");
  std::filesystem::create_symlink(root_ / "old.txt", root_ / "pkg" / "l.txt");
  inject("pkg", shared_frecency_new());
  finish_jobs();
  EXPECT_TRUE(watchtest::is_live(picker_, "pkg/a.txt"));
  EXPECT_FALSE(watchtest::is_live(picker_, "pkg/l.txt"));

  PathAdmission following(root_, true, true);
  open_queue();
  inject_existing_files(absolute({"pkg"}), picker_, identity_, shared_frecency_new(), following, *queue_);
  finish_jobs();
  EXPECT_TRUE(watchtest::is_live(picker_, "pkg/l.txt"));
}

// A rescan announces every folder; the owner takes them a round at a time,
// and a round is one lock and one status query, with the ignore rules
// still deciding for the files the table does not hold yet.
TEST_F(InjectTest, ARoundOfFoldersIsOneInjection) {
  dir_.write(".gitignore", "*.log\n");
  dir_.write("one/a.txt", "a");
  dir_.write("one/x.log", "x");
  dir_.write("two/b.txt", "b");
  inject(std::vector<std::string>{"one", "two"}, shared_frecency_new());
  EXPECT_TRUE(watchtest::is_live(picker_, "one/a.txt"));
  EXPECT_TRUE(watchtest::is_live(picker_, "two/b.txt"));
  EXPECT_FALSE(watchtest::is_live(picker_, "one/x.log"));
  finish_jobs();
  EXPECT_EQ(jobs_->load(), 1);
  EXPECT_EQ(watchtest::status_of(picker_, "one/a.txt"), git_status_bits::kWtNew);
  EXPECT_EQ(watchtest::status_of(picker_, "two/b.txt"), git_status_bits::kWtNew);
}

// The owner thread of a picker that was replaced in its slot (the folder
// opened again) still holds the old one's identity: what it lists goes
// neither into the new picker's table nor to its git queue.
TEST_F(InjectTest, AnInjectionForAReplacedPickerAddsNothingToTheNewOne) {
  SharedPicker next = scantest::start_picker(root_, false, git_scan_status_reader());
  ASSERT_TRUE(scantest::wait_for_initial_scan(next));
  {
    PickerWriteGuard from = next.write();
    PickerWriteGuard to = picker_.write();
    *to = std::move(*from);
    *from = std::nullopt;
  }
  dir_.write("pkg/a.txt", "a");
  inject("pkg", shared_frecency_new());
  EXPECT_FALSE(watchtest::is_live(picker_, "pkg/a.txt"));
  EXPECT_TRUE(queue_->idle());
  finish_jobs();

  // The same listing for the picker now in the slot adds the file.
  identity_ = picker_identity(**picker_.read());
  inject("pkg", shared_frecency_new());
  EXPECT_TRUE(watchtest::is_live(picker_, "pkg/a.txt"));
  finish_jobs();
}

// Between the owner's listing and its write lock, batches and rescans go
// on. What the round writes is what holds when it takes the lock: a folder
// removed meanwhile is not offered again, nor its files, and a file the
// table dropped under new ignore rules does not come back past them.
TEST_F(InjectTest, ARoundWritesOnlyWhatStillHoldsWhenItTakesTheLock) {
  struct Case {
    std::string name;
    std::string folder;
    std::vector<std::string> held;      // in the table before the listing
    std::vector<std::string> not_held;  // written just before the listing
    std::function<void()> meanwhile;
  };
  const Case cases[] = {
      {"the folder removed and the removal applied", "gone", {"gone/old.txt"}, {"gone/new.txt"},
       [&] {
         std::filesystem::remove_all(root_ / "gone");
         PickerWriteGuard guard = picker_.write();
         remove_directory(**guard, root_ / "gone");
       }},
      {"the table rescanned under new ignore rules", "logs", {"logs/x.log"}, {},
       [&] {
         dir_.write(".gitignore", "*.log\n");
         ASSERT_TRUE(trigger_full_rescan(picker_, shared_frecency_new()));
         ASSERT_TRUE(watchtest::eventually([&] { return !watchtest::is_live(picker_, "logs/x.log"); }));
         ASSERT_TRUE(scantest::wait_for_initial_scan(picker_));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& rel : c.held) dir_.write(rel, "h");
    inject(c.folder, shared_frecency_new());
    finish_jobs();
    for (const std::string& rel : c.held) ASSERT_TRUE(watchtest::is_live(picker_, rel)) << rel;
    ASSERT_EQ(watchtest::offered_dirs(picker_, c.folder), std::set<std::string>{c.folder + "/"});
    for (const std::string& rel : c.not_held) dir_.write(rel, "n");

    open_queue();
    ListedRound round = list_round(absolute({c.folder}), picker_, identity_, admission_, *queue_);
    ASSERT_EQ(round.files.size(), c.held.size() + c.not_held.size());
    c.meanwhile();
    apply_round(std::move(round), picker_, identity_, shared_frecency_new(), admission_, *queue_);

    for (const std::string& rel : c.held) EXPECT_FALSE(watchtest::is_live(picker_, rel)) << rel;
    for (const std::string& rel : c.not_held) EXPECT_FALSE(watchtest::is_live(picker_, rel)) << rel;
    EXPECT_TRUE(watchtest::offered_dirs(picker_, c.folder).empty());
    // Nothing was written, so git is asked nothing.
    EXPECT_TRUE(queue_->idle());
    finish_jobs();
  }
}

TEST_F(InjectTest, StatusFailuresAreLoggedAsTheInjectionsOwn) {
  struct Case {
    std::string name;
    bool remove_before_query;  // the file is gone when git is asked
    bool poisoned;             // the frecency lock cannot be read
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"query fails", true, false, "inject_existing_files: git status query failed e=Git"},
      {"update fails", false, true,
       "inject_existing_files: failed to update git statuses: " + Error::acquire_frecency_lock().message()},
  };
  for (const Case& c : cases) {
    const std::string folder = "new-" + std::to_string(&c - cases.data());
    dir_.write(folder + "/one.txt", "1");
    LogCapture logs;
    inject(folder, c.poisoned ? poisoned_frecency() : shared_frecency_new());
    ASSERT_TRUE(watchtest::is_live(picker_, folder + "/one.txt")) << c.name;
    if (c.remove_before_query) std::filesystem::remove(root_ / folder / "one.txt");
    finish_jobs();
    EXPECT_TRUE(logs.contains(c.logged)) << c.name;
    // Not the batch job's words.
    EXPECT_FALSE(logs.contains("Failed to query git status")) << c.name;
    EXPECT_FALSE(logs.contains("Failed to update git statuses")) << c.name;
    PickerReadGuard guard = picker_.read();
    const FileSync& sync = (*guard)->sync_data;
    for (const FileItem& item : sync.files) {
      if (path_text(item.path, *sync.store_for(item)) == folder + "/one.txt") {
        EXPECT_EQ(item.git_status(), std::nullopt) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace quarn

// Statuses written into a scanned picker: the whole refresh with its wait
// for index.lock, the watcher's refresh job, and the one-at-a-time queue.
#include "quarn-search/src/git/git_refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/index/updates.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/table/file_lookup.h"
#include "quarn-search/tests/index/scan_fixture.h"
#include "tests/support/scoped_env.h"

namespace quarn {
namespace {

using scantest::git;
using scantest::IsolatedHome;
using scantest::LogCapture;
using scantest::wait_until;

constexpr std::uint32_t kUnset = 0xFFFFFFFFu;

// A committed repository, scanned by a picker that reads statuses with the
// scan preset, as the server's pickers do.
class RefreshRepo : public testing::Test {
 protected:
  RefreshRepo() : root_(*canonicalize_path(dir_.path())) {
    scantest::git_init(root_);
    dir_.write("clean.txt", "c\n");
    dir_.write("src/edit.txt", "e\n");
    dir_.write("src/undo.txt", "u\n");
    git(root_, "add -A");
    git(root_, "commit -qm init");
    dir_.write("src/undo.txt", "changed\n");
    handle_ = scantest::start_picker(root_, false, git_scan_status_reader());
    EXPECT_TRUE(scantest::wait_for_initial_scan(handle_));
  }

  // The status word of the file, kUnset when it has none, or none when the
  // table does not hold it.
  std::optional<std::uint32_t> status(const std::string& rel) const {
    PickerReadGuard guard = handle_.read();
    const FilePicker& p = **guard;
    auto index = find_file_index(p.sync_data, root_ / rel, p.base_path);
    if (!index) return std::nullopt;
    return p.sync_data.files[*index].git_status().value_or(kUnset);
  }

  void add(const std::string& rel, const std::string& content) {
    dir_.write(rel, content);
    PickerWriteGuard guard = handle_.write();
    ASSERT_TRUE(handle_create_or_modify(**guard, root_ / rel));
  }

  GitRefreshJob job(std::vector<std::filesystem::path> paths, bool full) const {
    GitRefreshJob j;
    j.changed_paths = std::move(paths);
    j.git_workdir = root_;
    j.picker = handle_;
    j.full_refresh = full;
    return j;
  }

  IsolatedHome home_;
  testsupport::TempDir dir_;
  std::filesystem::path root_;
  SharedPicker handle_;
};

TEST_F(RefreshRepo, TheScanAppliesItsStatusesAndARefreshResetsUndoneChanges) {
  EXPECT_EQ(status("clean.txt"), kUnset);
  EXPECT_EQ(status("src/undo.txt"), 0x100u);
  EXPECT_EQ(status("src/edit.txt"), kUnset);

  git(root_, "checkout -q -- src/undo.txt");
  dir_.write("src/edit.txt", "edited\n");
  add("src/added.txt", "new\n");
  EXPECT_EQ(status("src/added.txt"), kUnset);

  auto count = refresh_git_status(handle_, shared_frecency_new());
  ASSERT_TRUE(count) << count.error().debug();
  // Every tracked file and the untracked one.
  EXPECT_EQ(*count, 4u);
  EXPECT_EQ(status("clean.txt"), 0u);
  EXPECT_EQ(status("src/undo.txt"), 0u);
  EXPECT_EQ(status("src/edit.txt"), 0x100u);
  EXPECT_EQ(status("src/added.txt"), 0x80u);
}

TEST_F(RefreshRepo, StatusesOfFilesOutsideTheTableAreSkipped) {
  LogCapture logs;
  logging::set_max_level(logging::Level::Debug);
  GitStatusMap map;
  map[(root_ / "clean.txt").native()] = 0x100;
  map[(root_ / "not-indexed.txt").native()] = 0x80;
  Result<> applied;
  {
    PickerWriteGuard guard = handle_.write();
    applied = update_git_statuses(**guard, map, shared_frecency_new());
  }
  logging::set_max_level(logging::Level::Info);
  ASSERT_TRUE(applied);
  EXPECT_EQ(status("clean.txt"), 0x100u);
  EXPECT_EQ(status("src/undo.txt"), 0x100u);
  EXPECT_TRUE(logs.contains("Git status for path not in index, skipping"));
  EXPECT_TRUE(logs.contains("not-indexed.txt"));
}

TEST_F(RefreshRepo, ALargeMapIsAppliedByOnePassOverTheTable) {
  // More statuses than the lookup path takes, most of them for files the
  // table does not hold.
  GitStatusMap map;
  for (int i = 0; i < 200; ++i) map[(root_ / ("ghost" + std::to_string(i))).native()] = 0x80;
  map[(root_ / "src/edit.txt").native()] = 0x2;
  map[(root_ / "src/undo.txt").native()] = 0;
  {
    PickerWriteGuard guard = handle_.write();
    ASSERT_TRUE(update_git_statuses(**guard, map, shared_frecency_new()));
  }
  EXPECT_EQ(status("src/edit.txt"), 0x2u);
  EXPECT_EQ(status("src/undo.txt"), 0u);
  EXPECT_EQ(status("clean.txt"), kUnset);
}

TEST_F(RefreshRepo, APoisonedFrecencyLockWritesNoStatus) {
  SharedFrecency frecency = shared_frecency_new();
  try {
    auto guard = SharedFrecency::Lock::write(frecency.lock);
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(frecency.lock->is_poisoned());
  GitStatusMap map;
  map[(root_ / "clean.txt").native()] = 0x100;
  Result<> applied;
  {
    PickerWriteGuard guard = handle_.write();
    applied = update_git_statuses(**guard, map, frecency);
  }
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), ErrorKind::AcquireFrecencyLock);
  EXPECT_EQ(status("clean.txt"), kUnset);

  // A whole refresh reads the statuses, then fails the same way.
  dir_.write("src/edit.txt", "edited\n");
  auto refreshed = refresh_git_status(handle_, frecency);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().kind(), ErrorKind::AcquireFrecencyLock);
  EXPECT_EQ(status("src/edit.txt"), kUnset);
}

// A file's access score, modification score and its folder's score.
struct Scores {
  std::int16_t access = -1;
  std::int16_t modification = -1;
  std::int32_t folder = -1;
  bool operator==(const Scores&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Scores& s) {
  return os << "{" << s.access << ", " << s.modification << ", " << s.folder << "}";
}

// With a store installed, every way statuses arrive recomputes both scores
// from the new status; without one, statuses change and scores do not.
TEST_F(RefreshRepo, StatusesRecomputeTheFrecencyScores) {
  auto scores = [&](const std::string& rel) {
    PickerReadGuard guard = handle_.read();
    const FileSync& sync = (*guard)->sync_data;
    const FileItem& item = sync.files[*find_file_index(sync, root_ / rel, (*guard)->base_path)];
    return Scores{item.access_frecency.load(), item.modification_frecency.load(),
                  item.parent_dir < sync.dirs.size() ? sync.dirs[item.parent_dir].frecency.load() : -1};
  };
  testsupport::TempDir stores;
  FrecencyOptions options;
  options.env.map_size = std::uint64_t{1} << 20;
  auto store = open_frecency_tracker(stores.path() / "f", options);
  ASSERT_TRUE(store);
  ASSERT_TRUE(track_access(*store, (root_ / "src/edit.txt").string()));
  SharedFrecency frecency = shared_frecency_new();
  frecency.enabled = true;
  ASSERT_TRUE(install_frecency_tracker(frecency, *store));

  dir_.write("src/edit.txt", "edited\n");
  ASSERT_TRUE(refresh_git_status(handle_, shared_frecency_new()));
  EXPECT_EQ(status("src/edit.txt"), 0x100u);
  EXPECT_EQ(scores("src/edit.txt"), (Scores{0, 0, 0})) << "no store";

  // Changed seconds ago: the top modification score.
  ASSERT_TRUE(refresh_git_status(handle_, frecency));
  EXPECT_EQ(scores("src/edit.txt"), (Scores{1, 16, 1})) << "whole refresh";
  EXPECT_EQ(scores("clean.txt"), (Scores{0, 0, 0}));

  git(root_, "commit -qam edit");
  GitRefreshJob paths = job({root_ / "src/edit.txt", root_ / "src/undo.txt"}, false);
  paths.frecency = frecency;
  async_git_rescan_job(std::move(paths));
  EXPECT_EQ(scores("src/edit.txt"), (Scores{1, 0, 1})) << "path job after the commit";

  // A map large enough for one pass over the table.
  dir_.write("src/undo.txt", "again\n");
  GitStatusMap map;
  for (int i = 0; i < 200; ++i) map[(root_ / ("ghost" + std::to_string(i))).native()] = 0x80;
  map[(root_ / "src/undo.txt").native()] = 0x100;
  {
    PickerWriteGuard guard = handle_.write();
    ASSERT_TRUE(handle_create_or_modify(**guard, root_ / "src/undo.txt"));
    ASSERT_TRUE(update_git_statuses(**guard, map, frecency));
  }
  EXPECT_EQ(scores("src/undo.txt"), (Scores{0, 16, 1})) << "table pass";
}

TEST_F(RefreshRepo, ARefreshGoesOnPastALingeringIndexLock) {
  std::ofstream(root_ / ".git" / "index.lock") << "";
  dir_.write("src/edit.txt", "edited\n");
  LogCapture logs;
  auto count = refresh_git_status(handle_, shared_frecency_new());
  ASSERT_TRUE(count);
  EXPECT_EQ(status("src/edit.txt"), 0x100u);
  EXPECT_TRUE(logs.contains("Proceeding with git status refresh despite lingering .git/index.lock at " +
                            (root_ / ".git" / "index.lock").native()));
}

// In a linked work tree ".git" is a file; the lock is in the folder it
// names.
TEST(RefreshWorkTree, ARefreshWaitsOnTheLinkedWorkTreesOwnIndexLock) {
  IsolatedHome home;
  testsupport::TempDir dir;
  const std::filesystem::path root = *canonicalize_path(dir.path());
  std::filesystem::create_directories(root / "main");
  scantest::git_init(root / "main");
  dir.write("main/a.txt", "a\n");
  git(root / "main", "add -A");
  git(root / "main", "commit -qm init");
  git(root / "main", "worktree add -q ../wt -b side");
  SharedPicker picker = scantest::start_picker(root / "wt", false, git_scan_status_reader());
  ASSERT_TRUE(scantest::wait_for_initial_scan(picker));
  const std::filesystem::path lock = root / "main" / ".git" / "worktrees" / "wt" / "index.lock";
  std::ofstream(lock) << "";
  LogCapture logs;
  ASSERT_TRUE(refresh_git_status(picker, shared_frecency_new()));
  EXPECT_TRUE(logs.contains("Proceeding with git status refresh despite lingering .git/index.lock at " +
                            lock.native()));
}

// Another git process stages an edit the way git does: the new index is
// written as index.lock and renamed into place. A refresh that meets the
// lock waits for it and reads the staged status, not the one before.
TEST_F(RefreshRepo, ARefreshWaitsForAnIndexLockThatGoesAway) {
  const std::filesystem::path index = root_ / ".git" / "index";
  const std::filesystem::path lock = root_ / ".git" / "index.lock";
  dir_.write("src/edit.txt", "edited\n");
  std::filesystem::copy_file(index, lock);
  {
    testsupport::ScopedEnv staged_into_lock("GIT_INDEX_FILE", lock.string());
    git(root_, "add src/edit.txt");
  }
  LogCapture logs;
  logging::set_max_level(logging::Level::Debug);
  std::optional<Result<std::size_t>> result;
  std::thread refresher([&] { result = refresh_git_status(handle_, shared_frecency_new()); });
  bool started = wait_until([&] { return logs.contains("Refreshing git status for picker"); });
  // Held a little while longer, well inside the refresh's wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::filesystem::rename(lock, index);
  refresher.join();
  logging::set_max_level(logging::Level::Info);
  ASSERT_TRUE(started);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(status("src/edit.txt"), git_status_bits::kIndexModified);
  EXPECT_FALSE(logs.contains("lingering"));
}

// Statuses are written in blocks of the table, in parallel: every item gets
// its own, the first and last of each block included. Both the scan's pass
// and a refresh's, over a table of several blocks of either.
TEST(GitStatusBlocks, EveryItemOfAManyBlockTableGetsItsStatus) {
  IsolatedHome home;
  testsupport::TempDir dir;
  const std::filesystem::path root = *canonicalize_path(dir.path());
  git(root, "init -q");
  constexpr int kFiles = 2 * 4096 + 7;
  for (int i = 0; i < kFiles; ++i) dir.write("d" + std::to_string(i % 37) + "/f" + std::to_string(i), "x");
  const std::uint32_t kinds[] = {0x1, 0x2, 0x80, 0x100, 0x102};
  // A status that depends on the file, so that an item given its
  // neighbour's shows as well as one given none.
  auto status_for = [&](const std::filesystem::path& path, std::uint32_t salt) {
    const std::string name = path.filename().string();
    return kinds[(std::stoul(name.substr(1)) + salt) % std::size(kinds)];
  };
  auto map_for = [&](std::uint32_t salt) {
    GitStatusMap map;
    for (int i = 0; i < kFiles; ++i) {
      std::filesystem::path path = root / ("d" + std::to_string(i % 37)) / ("f" + std::to_string(i));
      map[path.native()] = status_for(path, salt);
    }
    return map;
  };
  SharedPicker handle = scantest::start_picker(root, false, [&](const std::filesystem::path&) { return map_for(0); });
  ASSERT_TRUE(scantest::wait_for_initial_scan(handle));
  auto wrong = [&](std::uint32_t salt) {
    PickerReadGuard guard = handle.read();
    const FilePicker& picker = **guard;
    std::size_t count = 0;
    EXPECT_EQ(picker.sync_data.files.size(), static_cast<std::size_t>(kFiles));
    for (const FileItem& item : picker.sync_data.files) {
      const std::filesystem::path path = root / path_text(item.path, *picker.sync_data.store_for(item));
      if (item.git_status() != status_for(path, salt)) ++count;
    }
    return count;
  };
  EXPECT_EQ(wrong(0), 0u) << "the scan's pass";
  {
    PickerWriteGuard guard = handle.write();
    ASSERT_TRUE(update_git_statuses(**guard, map_for(1), shared_frecency_new()));
  }
  EXPECT_EQ(wrong(1), 0u) << "a refresh's pass";
}

TEST_F(RefreshRepo, ARefreshNeedsAPicker) {
  auto count = refresh_git_status(SharedPicker(), shared_frecency_new());
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind(), ErrorKind::FilePickerMissing);
}

TEST_F(RefreshRepo, TheJobQueriesTheChangedPathsOnly) {
  dir_.write("src/edit.txt", "edited\n");
  add("fresh.txt", "f\n");
  git(root_, "checkout -q -- src/undo.txt");
  LogCapture logs;
  async_git_rescan_job(job({root_ / "src/edit.txt", root_ / "fresh.txt"}, false));
  EXPECT_TRUE(logs.contains("Async: git statuses updated"));
  EXPECT_EQ(status("src/edit.txt"), 0x100u);
  EXPECT_EQ(status("fresh.txt"), 0x80u);
  // Not in the batch: keeps what the scan gave it.
  EXPECT_EQ(status("src/undo.txt"), 0x100u);

  async_git_rescan_job(job({}, true));
  EXPECT_TRUE(logs.contains("Async: triggering full git rescan"));
  EXPECT_EQ(status("src/undo.txt"), 0u);
  EXPECT_EQ(status("clean.txt"), 0u);
}

TEST_F(RefreshRepo, JobFailuresAreLoggedAndChangeNothing) {
  testsupport::TempDir other;
  struct Case {
    std::string name;
    GitRefreshJob job;
    std::string logged;  // empty: nothing to log
  };
  GitRefreshJob no_workdir = job({root_ / "src/undo.txt"}, true);
  no_workdir.git_workdir.reset();
  GitRefreshJob not_a_repo = job({root_ / "src/undo.txt"}, true);
  not_a_repo.git_workdir = other.path();
  GitRefreshJob no_picker = job({}, true);
  no_picker.picker = SharedPicker();
  std::vector<Case> cases;
  cases.push_back({"no repository", std::move(no_workdir), ""});
  cases.push_back({"cannot open", std::move(not_a_repo), "Failed to open git repo for async status update"});
  cases.push_back({"path outside", job({other.path() / "x.txt", root_ / "clean.txt"}, false),
                   "Failed to query git status: StripPrefixError"});
  cases.push_back({"picker gone", std::move(no_picker), "Failed to refresh git status: FilePickerMissing"});
  git(root_, "checkout -q -- src/undo.txt");
  for (Case& c : cases) {
    LogCapture logs;
    async_git_rescan_job(std::move(c.job));
    if (!c.logged.empty()) {
      EXPECT_TRUE(logs.contains(c.logged)) << c.name;
    }
    EXPECT_EQ(status("src/undo.txt"), 0x100u) << c.name;
    EXPECT_EQ(status("clean.txt"), kUnset) << c.name;
  }
}

// A runner that records what ran and can hold the first job.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  bool release_first = false;
  int running = 0;
  bool overlapped = false;
  std::vector<GitRefreshJob> ran;

  void run(GitRefreshJob job) {
    std::unique_lock lock(mutex);
    if (++running > 1) overlapped = true;
    if (ran.empty()) cv.wait(lock, [&] { return release_first; });
    ran.push_back(std::move(job));
    --running;
  }
  void release() {
    std::lock_guard lock(mutex);
    release_first = true;
    cv.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return ran.size();
  }
};

TEST(GitRefreshQueue, JobsRunOneAtATimeAndWaitingJobsMerge) {
  ThreadPool pool(4, "test-git-");
  auto recorder = std::make_shared<Recorder>();
  GitRefreshQueue queue(pool, [recorder](GitRefreshJob job) { recorder->run(std::move(job)); });
  SharedPicker picker;
  auto make = [&](std::vector<std::filesystem::path> paths, bool full) {
    GitRefreshJob j;
    j.changed_paths = std::move(paths);
    j.git_workdir = "/repo";
    j.picker = picker;
    j.full_refresh = full;
    return j;
  };
  queue.submit(make({"/repo/a"}, false));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(recorder->mutex);
    return recorder->running == 1;
  }));
  queue.submit(make({"/repo/c", "/repo/b"}, false));
  queue.submit(make({"/repo/b"}, true));
  queue.submit(make({"/repo/d"}, false));
  EXPECT_FALSE(queue.idle());
  recorder->release();
  ASSERT_TRUE(wait_until([&] { return queue.idle(); }));

  std::lock_guard lock(recorder->mutex);
  EXPECT_FALSE(recorder->overlapped);
  ASSERT_EQ(recorder->ran.size(), 2u);
  EXPECT_THAT(recorder->ran[0].changed_paths, testing::ElementsAre("/repo/a"));
  EXPECT_FALSE(recorder->ran[0].full_refresh);
  EXPECT_THAT(recorder->ran[1].changed_paths, testing::ElementsAre("/repo/b", "/repo/c", "/repo/d"));
  EXPECT_TRUE(recorder->ran[1].full_refresh);
}

// A batch's jobs and a new folder's alternate behind a long refresh; each
// joins the waiting job of its own kind, so two wait, not one per submit.
TEST(GitRefreshQueue, AlternatingKindsEachMergeIntoTheirWaitingJob) {
  ThreadPool pool(2, "test-git-");
  auto recorder = std::make_shared<Recorder>();
  GitRefreshQueue queue(pool, [recorder](GitRefreshJob job) { recorder->run(std::move(job)); });
  SharedPicker picker;
  auto submit = [&](GitJobSource source, const char* path) {
    GitRefreshJob j;
    j.git_workdir = "/repo";
    j.picker = picker;
    j.source = source;
    j.changed_paths = {path};
    queue.submit(std::move(j));
  };
  submit(GitJobSource::Batch, "/repo/first");
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(recorder->mutex);
    return recorder->running == 1;
  }));
  for (int round = 0; round < 50; ++round) {
    submit(GitJobSource::NewFolder, round % 2 ? "/repo/n1" : "/repo/n2");
    submit(GitJobSource::Batch, round % 2 ? "/repo/b1" : "/repo/b2");
  }
  recorder->release();
  ASSERT_TRUE(wait_until([&] { return queue.idle(); }));
  std::lock_guard lock(recorder->mutex);
  ASSERT_EQ(recorder->ran.size(), 3u);
  EXPECT_EQ(recorder->ran[1].source, GitJobSource::NewFolder);
  EXPECT_THAT(recorder->ran[1].changed_paths, testing::ElementsAre("/repo/n1", "/repo/n2"));
  EXPECT_EQ(recorder->ran[2].source, GitJobSource::Batch);
  EXPECT_THAT(recorder->ran[2].changed_paths, testing::ElementsAre("/repo/b1", "/repo/b2"));
}

// Behind a long refresh, a folder's worth of paths arrives again and again
// after a rescan; past the limit the waiting job refreshes everything and
// keeps no list. Up to it, the union stays distinct.
TEST(GitRefreshQueue, AWaitingJobPastThePathLimitBecomesAFullRefresh) {
  ThreadPool pool(2, "test-git-");
  constexpr std::size_t kLimit = 8;
  struct Case {
    const char* name;
    std::size_t jobs;  // waiting behind the first, 3 paths each
    bool distinct;     // the same 3 paths every time
    std::size_t paths;
    bool full;
  };
  const Case cases[] = {
      {"at the limit", 2, false, 6, false},
      {"past it", 3, false, 0, true},
      {"far past it", 400, false, 0, true},
      {"repeats stay within it", 400, true, 3, false},
  };
  for (const Case& c : cases) {
    auto recorder = std::make_shared<Recorder>();
    GitRefreshQueue queue(pool, [recorder](GitRefreshJob job) { recorder->run(std::move(job)); }, nullptr, kLimit);
    SharedPicker picker;
    auto submit = [&](std::size_t i) {
      GitRefreshJob j;
      j.git_workdir = "/repo";
      j.picker = picker;
      for (std::size_t k = 0; k < 3; ++k) {
        j.changed_paths.push_back(fmt::format("/repo/{}", c.distinct ? k : i * 3 + k));
      }
      queue.submit(std::move(j));
    };
    submit(0);
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(recorder->mutex);
      return recorder->running == 1;
    })) << c.name;
    for (std::size_t i = 1; i <= c.jobs; ++i) submit(i);
    recorder->release();
    ASSERT_TRUE(wait_until([&] { return queue.idle(); })) << c.name;
    std::lock_guard lock(recorder->mutex);
    ASSERT_EQ(recorder->ran.size(), 2u) << c.name;
    const GitRefreshJob& merged = recorder->ran[1];
    EXPECT_EQ(merged.changed_paths.size(), c.paths) << c.name;
    EXPECT_EQ(merged.full_refresh, c.full) << c.name;
    EXPECT_TRUE(std::is_sorted(merged.changed_paths.begin(), merged.changed_paths.end())) << c.name;
  }
}

// A job without a handle of its own uses the picker's kept one; one with a
// handle keeps it.
TEST(GitRefreshQueue, AJobWithoutARepositoryGetsThePickersKeptHandle) {
  ThreadPool pool(2, "test-git-");
  auto recorder = std::make_shared<Recorder>();
  recorder->release();
  auto kept = std::make_shared<SharedRepository>("/repo");
  auto own = std::make_shared<SharedRepository>("/repo");
  GitRefreshQueue queue(pool, [recorder](GitRefreshJob job) { recorder->run(std::move(job)); }, kept);
  SharedPicker picker;
  for (const auto& given : {std::shared_ptr<SharedRepository>(), own}) {
    GitRefreshJob j;
    j.git_workdir = "/repo";
    j.picker = picker;
    j.changed_paths = {"/repo/x"};
    j.repository = given;
    queue.submit(std::move(j));
    ASSERT_TRUE(wait_until([&] { return queue.idle(); }));
  }
  std::lock_guard lock(recorder->mutex);
  ASSERT_EQ(recorder->ran.size(), 2u);
  EXPECT_EQ(recorder->ran[0].repository, kept);
  EXPECT_EQ(recorder->ran[1].repository, own);
}

TEST(GitRefreshQueue, JobsOfAnotherPickerAreNotMerged) {
  ThreadPool pool(2, "test-git-");
  auto recorder = std::make_shared<Recorder>();
  GitRefreshQueue queue(pool, [recorder](GitRefreshJob job) { recorder->run(std::move(job)); });
  SharedPicker first;
  SharedPicker second;
  auto submit = [&](const SharedPicker& p) {
    GitRefreshJob j;
    j.git_workdir = "/repo";
    j.picker = p;
    j.changed_paths = {"/repo/x"};
    queue.submit(std::move(j));
  };
  submit(first);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(recorder->mutex);
    return recorder->running == 1;
  }));
  submit(first);
  submit(second);
  recorder->release();
  ASSERT_TRUE(wait_until([&] { return queue.idle(); }));
  EXPECT_FALSE(recorder->overlapped);
  EXPECT_EQ(recorder->count(), 3u);
}

// The repository is made again at the same path while a job waits: the
// watcher then keeps a new handle. A job with the new handle waits apart,
// and each job reads through the handle it came with.
TEST(GitRefreshQueue, AJobForARepositoryMadeAgainIsNotMergedIntoTheOldOnes) {
  ThreadPool pool(2, "test-git-");
  auto recorder = std::make_shared<Recorder>();
  auto before = std::make_shared<SharedRepository>("/repo");
  GitRefreshQueue queue(pool, [recorder](GitRefreshJob job) { recorder->run(std::move(job)); }, before);
  SharedPicker picker;
  auto submit = [&](const char* path) {
    GitRefreshJob j;
    j.git_workdir = "/repo";
    j.picker = picker;
    j.changed_paths = {path};
    queue.submit(std::move(j));
  };
  submit("/repo/first");
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(recorder->mutex);
    return recorder->running == 1;
  }));
  submit("/repo/old");
  auto again = std::make_shared<SharedRepository>("/repo");
  queue.set_repository(again);
  submit("/repo/new");
  recorder->release();
  ASSERT_TRUE(wait_until([&] { return queue.idle(); }));
  std::lock_guard lock(recorder->mutex);
  ASSERT_EQ(recorder->ran.size(), 3u);
  EXPECT_EQ(recorder->ran[1].repository, before);
  EXPECT_THAT(recorder->ran[1].changed_paths, testing::ElementsAre("/repo/old"));
  EXPECT_EQ(recorder->ran[2].repository, again);
  EXPECT_THAT(recorder->ran[2].changed_paths, testing::ElementsAre("/repo/new"));
}

}  // namespace
}  // namespace quarn

// The watcher's git queue on a real repository: a job waiting behind a
// running one keeps its paths up to the path-query limit, and past it waits
// as one refresh of the whole repository, with no list kept.
#include "quarn-search/src/watcher/event_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/watcher/watcher_fixture.h"

namespace quarn {
namespace {

// Paths f{from} to f{to - 1} under the root; no file holds them, and a path
// query lists them all the same.
std::vector<std::filesystem::path> listed(const std::filesystem::path& root, std::size_t from, std::size_t to) {
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = from; i < to; ++i) paths.push_back(root / ("f" + std::to_string(i)));
  return paths;
}

// Two batches wait behind a running one: src/edit.txt with f0 to f199,
// then f100 up to `through`, so that together they name 1 + `through`
// distinct paths. src/undo.txt, undone meanwhile, is in neither: only a
// refresh of everything gives it its new status.
TEST(WatcherGitQueue, AWaitingJobPastThePathQueryLimitBecomesAFullRefresh) {
  struct Case {
    const char* name;
    std::size_t through;
    GitRefreshQueue::Backlog waiting;
    std::uint32_t undone;
  };
  const Case cases[] = {
      {"exactly the limit stays a path query", kMaxPathQuery - 1, {1, kMaxPathQuery, false},
       git_status_bits::kWtModified},
      {"one past it refreshes everything", kMaxPathQuery, {1, 0, true}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scantest::IsolatedHome home;
    testsupport::TempDir dir;
    const std::filesystem::path root = *canonicalize_path(dir.path());
    scantest::git_init(root);
    dir.write("src/edit.txt", "e\n");
    dir.write("src/undo.txt", "u\n");
    scantest::git(root, "add -A");
    scantest::git(root, "commit -qm init");
    dir.write("src/undo.txt", "changed\n");
    SharedPicker picker = scantest::start_picker(root, false, git_scan_status_reader());
    ASSERT_TRUE(scantest::wait_for_initial_scan(picker));
    ASSERT_EQ(watchtest::status_of(picker, "src/undo.txt"), git_status_bits::kWtModified);
    scantest::git(root, "checkout -q -- src/undo.txt");
    dir.write("src/edit.txt", "edited\n");

    std::shared_ptr<GitRefreshQueue> queue = make_watcher_git_queue(root);
    auto submit = [&](std::vector<std::filesystem::path> paths) {
      GitRefreshJob job;
      job.changed_paths = std::move(paths);
      job.git_workdir = root;
      job.frecency = shared_frecency_new();
      job.picker = picker;
      queue->submit(std::move(job));
    };
    std::vector<std::filesystem::path> first = listed(root, 0, 200);
    first.push_back(root / "src/edit.txt");
    GitRefreshQueue::Backlog waiting;
    {
      // Statuses are written under the picker's write lock: while this
      // read lock is held, the running job cannot end.
      PickerReadGuard hold = picker.read();
      submit({root / "src/edit.txt"});
      ASSERT_TRUE(scantest::wait_until([&] { return queue->backlog().jobs == 0; }));
      submit(std::move(first));
      submit(listed(root, 100, c.through));
      waiting = queue->backlog();
    }
    EXPECT_EQ(waiting.jobs, c.waiting.jobs);
    EXPECT_EQ(waiting.paths, c.waiting.paths);
    EXPECT_EQ(waiting.full_refresh, c.waiting.full_refresh);
    ASSERT_TRUE(scantest::wait_until([&] { return queue->idle(); }));
    EXPECT_EQ(watchtest::status_of(picker, "src/edit.txt"), git_status_bits::kWtModified);
    EXPECT_EQ(watchtest::status_of(picker, "src/undo.txt"), c.undone);
  }
}

}  // namespace
}  // namespace quarn

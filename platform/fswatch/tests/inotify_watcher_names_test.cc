// The watcher's bookkeeping on real folders: a folder watched under a second
// name, and thousands of folders that come and go.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fswatch/src/inotify_watcher.h"
#include "platform/fswatch/tests/fswatch_fixture.h"
#include "tests/support/temp_dir.h"

namespace fswatch::testing {
namespace {

namespace fs = std::filesystem;

class WatcherNames : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = InotifyWatcher::create();
    ASSERT_TRUE(w);
    watcher_ = std::move(*w);
  }
  // Reads events until one equal to `e` came.
  bool seen(const Event& e) {
    return eventually([&] {
      Polled p = watcher_->wait(5ms);
      events_.insert(events_.end(), p.events.begin(), p.events.end());
      errors_.insert(errors_.end(), p.errors.begin(), p.errors.end());
      return std::find(events_.begin(), events_.end(), e) != events_.end();
    });
  }
  static void touch(const std::string& p) { std::ofstream(p, std::ios::app) << "x"; }
  std::string in(const std::string& rel) const { return root_ + "/" + rel; }

  testsupport::TempDir dir_;
  std::string root_ = fs::canonical(dir_.path()).string();
  std::unique_ptr<InotifyWatcher> watcher_;
  std::vector<Event> events_;
  std::vector<WatchError> errors_;
};

// A root through a link is the folder's own watch under a second name: the
// newest name wins, and the folder's events come under it.
TEST_F(WatcherNames, ASecondNameForAWatchedFolderTakesItsPlace) {
  fs::create_directories(in("a/b"));
  fs::create_directory_symlink(in("a"), in("l"));
  ASSERT_TRUE(watcher_->watch(in("a"), RecursiveMode::Recursive));
  EXPECT_EQ(watcher_->watched_paths(), (std::vector<std::string>{in("a"), in("a/b")}));
  ASSERT_TRUE(watcher_->watch(in("l"), RecursiveMode::NonRecursive));
  EXPECT_EQ(watcher_->watched_paths(), (std::vector<std::string>{in("a/b"), in("l")}));
  touch(in("a/f.txt"));
  EXPECT_TRUE(seen(Event::created(CreateKind::File, in("l/f.txt"))));
  touch(in("a/b/g.txt"));
  EXPECT_TRUE(seen(Event::created(CreateKind::File, in("a/b/g.txt"))));
  // The recursive root no longer holds the folder under its own name: only
  // what is below it goes with it.
  ASSERT_TRUE(watcher_->unwatch(in("a")));
  EXPECT_EQ(watcher_->watched_paths(), std::vector<std::string>{in("l")});
  ASSERT_TRUE(watcher_->unwatch(in("l")));
  EXPECT_TRUE(watcher_->watched_paths().empty());
  EXPECT_TRUE(errors_.empty());
}

// Each new folder takes a new descriptor, so a long run of folders made and
// removed leaves the live ones far apart: each is still found by its own.
TEST_F(WatcherNames, FoldersThatComeAndGoByTheThousandLeaveOnlyTheLive) {
  fs::create_directories(in("keep"));
  ASSERT_TRUE(watcher_->watch(root_, RecursiveMode::Recursive));
  for (int round = 0; round < 3; ++round) {
    const std::string batch = "batch" + std::to_string(round);
    for (int i = 0; i < 600; ++i) fs::create_directories(in(batch + "/" + std::to_string(i % 20) + "/" + std::to_string(i)));
    fs::create_directories(in(batch + "/last"));
    ASSERT_TRUE(seen(Event::created(CreateKind::Folder, in(batch + "/last"))));
    auto watched = watcher_->watched_paths();
    EXPECT_EQ(watched.size(), 2u + 1 + 20 + 600 + 1) << batch;
    fs::remove_all(in(batch));
    ASSERT_TRUE(seen(Event::removed(RemoveKind::Folder, in(batch))));
    EXPECT_EQ(watcher_->watched_paths(), (std::vector<std::string>{root_, in("keep")})) << batch;
  }
  // The first descriptors still answer after the later ones went.
  touch(in("keep/x.txt"));
  EXPECT_TRUE(seen(Event::created(CreateKind::File, in("keep/x.txt"))));
  fs::create_directories(in("keep/later/deeper"));
  ASSERT_TRUE(seen(Event::created(CreateKind::Folder, in("keep/later"))));
  EXPECT_EQ(watcher_->watched_paths(),
            (std::vector<std::string>{root_, in("keep"), in("keep/later"), in("keep/later/deeper")}));
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace fswatch::testing

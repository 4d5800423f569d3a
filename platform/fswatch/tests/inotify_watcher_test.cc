// The inotify source on real folders, alone and behind the debouncer: files
// and folders that come, change, move and go, overflow, and lost-nothing.
#include "platform/fswatch/src/inotify_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fswatch/src/debouncer.h"
#include "platform/fswatch/src/file_id_cache.h"
#include "platform/fswatch/tests/fswatch_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/scoped_mount.h"

namespace fswatch::testing {
namespace {

namespace fs = std::filesystem;

Event CFile(const std::string& p) { return Event::created(CreateKind::File, p); }
Event CDir(const std::string& p) { return Event::created(CreateKind::Folder, p); }
Event RFile(const std::string& p) { return Event::removed(RemoveKind::File, p); }
Event RDir(const std::string& p) { return Event::removed(RemoveKind::Folder, p); }

void write(const fs::path& p, std::string_view content = "x") {
  std::ofstream(p, std::ios::binary | std::ios::app) << content;
}

// The inotify instances this process holds open.
int inotify_instances() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec).string() == "anon_inode:inotify") ++n;
  }
  return n;
}

// A watched temp folder behind the real debouncer, with a folder outside
// it to move things from and to.
class WatchedFolder : public ::testing::Test {
 protected:
  void start(RecursiveMode mode = RecursiveMode::Recursive) {
    auto d = new_debouncer(rec_.handler());
    ASSERT_TRUE(d) << d.error().display();
    debouncer_ = std::move(*d);
    auto w = debouncer_->watch(root_, mode);
    ASSERT_TRUE(w) << w.error().display();
  }
  void TearDown() override { debouncer_.reset(); }

  std::string in(const std::string& rel) const { return root_ + "/" + rel; }
  std::string out(const std::string& rel) const { return outside_ + "/" + rel; }
  bool saw(const Event& e) { return eventually([&] { return rec_.saw(e); }); }
  // Events are read in order: once this file's create is seen, everything
  // done before it has been seen too.
  void sentinel(const std::string& name) {
    write(in(name));
    ASSERT_TRUE(saw(CFile(in(name))));
  }
  bool saw_any_under(const std::string& prefix) {
    for (const auto& e : rec_.events()) {
      for (const auto& p : e.paths) {
        if (p.starts_with(prefix)) return true;
      }
    }
    return false;
  }

  testsupport::TempDir root_dir_;
  testsupport::TempDir outside_dir_;
  std::string root_ = fs::canonical(root_dir_.path()).string();
  std::string outside_ = fs::canonical(outside_dir_.path()).string();
  Recorder rec_;
  std::unique_ptr<Debouncer> debouncer_;
};

TEST_F(WatchedFolder, CreateModifyRenameDelete) {
  start();
  write(in("a.txt"));
  ASSERT_TRUE(saw(CFile(in("a.txt"))));
  write(in("a.txt"), "more");
  EXPECT_TRUE(saw(Event::data_changed(DataChange::Content, in("a.txt"))) ||
              saw(Event::accessed(AccessKind::Close, AccessMode::Write, in("a.txt"))));
  fs::rename(in("a.txt"), in("b.txt"));
  EXPECT_TRUE(saw(RFile(in("a.txt"))));
  EXPECT_TRUE(saw(CFile(in("b.txt"))));
  fs::remove(in("b.txt"));
  EXPECT_TRUE(saw(RFile(in("b.txt"))));
}

TEST_F(WatchedFolder, AttributeChangeIsAMetadataModify) {
  write(in("a.txt"));
  start();
  fs::permissions(in("a.txt"), fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_TRUE(saw(Event::metadata_changed(MetadataKind::Any, in("a.txt"))));
}

TEST_F(WatchedFolder, MkdirPThenFilesReportsEveryLevel) {
  start();
  fs::create_directories(in("a/b/c"));
  write(in("a/b/c/deep.txt"));
  write(in("a/top.txt"));
  for (const char* d : {"a", "a/b", "a/b/c"}) EXPECT_TRUE(saw(CDir(in(d)))) << d;
  EXPECT_TRUE(saw(CFile(in("a/b/c/deep.txt"))));
  EXPECT_TRUE(saw(CFile(in("a/top.txt"))));
  // The deepest level is watched too.
  write(in("a/b/c/later.txt"));
  EXPECT_TRUE(saw(CFile(in("a/b/c/later.txt"))));
}

TEST_F(WatchedFolder, AFolderMovedInIsReportedWholeParentsFirst) {
  fs::create_directories(out("x/y/z"));
  write(out("x/top.txt"));
  write(out("x/y/mid.txt"));
  write(out("x/y/z/deep.txt"));
  start();
  fs::rename(out("x"), in("x"));
  std::vector<Event> wanted = {CDir(in("x")), CDir(in("x/y")), CDir(in("x/y/z")), CFile(in("x/top.txt")),
                               CFile(in("x/y/mid.txt")), CFile(in("x/y/z/deep.txt"))};
  for (const auto& e : wanted) EXPECT_TRUE(saw(e)) << debug_form(e);
  auto events = rec_.events();
  auto pos = [&](const Event& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  EXPECT_LT(pos(CDir(in("x"))), pos(CDir(in("x/y"))));
  EXPECT_LT(pos(CDir(in("x/y"))), pos(CDir(in("x/y/z"))));
  EXPECT_LT(pos(CDir(in("x/y/z"))), pos(CFile(in("x/y/z/deep.txt"))));
  write(in("x/y/z/new.txt"));
  EXPECT_TRUE(saw(CFile(in("x/y/z/new.txt"))));
}

TEST_F(WatchedFolder, AFolderMovedOutIsRemovedAndNoLongerWatched) {
  fs::create_directories(in("d/e"));
  write(in("d/e/f.txt"));
  start();
  fs::rename(in("d"), out("d"));
  EXPECT_TRUE(saw(RDir(in("d"))));
  write(out("d/e/g.txt"));
  write(out("d/e/f.txt"), "changed");
  sentinel("after.txt");
  EXPECT_FALSE(saw_any_under(in("d/e")));
  EXPECT_FALSE(saw_any_under(outside_));
}

TEST_F(WatchedFolder, AFolderRenamedInsideTheTreeMovesItsWatches) {
  fs::create_directories(in("old/sub"));
  write(in("old/sub/in.txt"));
  start();
  fs::rename(in("old"), in("new"));
  EXPECT_TRUE(saw(RDir(in("old"))));
  EXPECT_TRUE(saw(CDir(in("new"))));
  EXPECT_TRUE(saw(CDir(in("new/sub"))));
  EXPECT_TRUE(saw(CFile(in("new/sub/in.txt"))));
  write(in("new/sub/after.txt"));
  EXPECT_TRUE(saw(CFile(in("new/sub/after.txt"))));
  EXPECT_FALSE(saw_any_under(in("old/")));
}

TEST_F(WatchedFolder, RmRfReportsTheFolderAndEverythingInIt) {
  fs::create_directories(in("t/u"));
  write(in("t/u/v.txt"));
  write(in("t/w.txt"));
  start();
  fs::remove_all(in("t"));
  for (const auto& e : {RDir(in("t")), RDir(in("t/u")), RFile(in("t/u/v.txt")), RFile(in("t/w.txt"))}) {
    EXPECT_TRUE(saw(e)) << debug_form(e);
  }
  // A new folder of the same name is watched afresh.
  fs::create_directories(in("t"));
  write(in("t/again.txt"));
  EXPECT_TRUE(saw(CFile(in("t/again.txt"))));
}

// The engine starts watching before its walk and may be slow to take
// batches meanwhile: files made while the handler is held are all reported.
TEST_F(WatchedFolder, NothingIsLostWhileTheHandlerIsBusy) {
  std::mutex hold;
  std::unique_lock held(hold);
  auto d = new_debouncer([&](DebounceResult r) {
    std::lock_guard lock(hold);
    rec_.record(std::move(r));
  });
  ASSERT_TRUE(d);
  debouncer_ = std::move(*d);
  ASSERT_TRUE(debouncer_->watch(root_, RecursiveMode::Recursive));

  std::set<std::string> made;
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i) {
      std::string dir = "n" + std::to_string(i) + "/p/q";
      fs::create_directories(in(dir));
      for (int j = 0; j < 10; ++j) {
        std::string f = in(dir + "/f" + std::to_string(j));
        write(f);
        made.insert(f);
      }
    }
  });
  writer.join();
  held.unlock();
  ASSERT_TRUE(eventually([&] {
    for (const auto& f : made) {
      if (!rec_.saw(CFile(f))) return false;
    }
    return true;
  }));
  // The handler uses this test's lock: stop before it goes.
  debouncer_.reset();
  EXPECT_TRUE(rec_.errors.empty());
}

TEST_F(WatchedFolder, ANonRecursiveWatchSeesOnlyItsOwnEntries) {
  start(RecursiveMode::NonRecursive);
  fs::create_directories(in("sub"));
  EXPECT_TRUE(saw(CDir(in("sub"))));
  write(in("sub/x.txt"));
  sentinel("s.txt");
  EXPECT_FALSE(saw_any_under(in("sub/")));
}

TEST_F(WatchedFolder, StoppingClosesTheWatcher) {
  int before = inotify_instances();
  start();
  EXPECT_EQ(inotify_instances(), before + 1);
  debouncer_.reset();
  EXPECT_EQ(inotify_instances(), before);
}

// The source alone, read by the test.
class InotifySource : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = InotifyWatcher::create();
    ASSERT_TRUE(w);
    watcher_ = std::move(*w);
  }
  bool until(const std::function<bool()>& pred, std::chrono::milliseconds deadline = 3000ms) {
    return eventually(
        [&] {
          Polled p = watcher_->wait(5ms);
          events_.insert(events_.end(), p.events.begin(), p.events.end());
          errors_.insert(errors_.end(), p.errors.begin(), p.errors.end());
          return pred();
        },
        deadline);
  }
  bool seen(const Event& e, std::chrono::milliseconds deadline = 3000ms) {
    return until([&] { return std::find(events_.begin(), events_.end(), e) != events_.end(); }, deadline);
  }
  bool ever_seen(const Event& e) const { return std::find(events_.begin(), events_.end(), e) != events_.end(); }
  bool seen_event(const Event& e) { return seen(e); }
  bool watched(const std::string& p) const {
    auto all = watcher_->watched_paths();
    return std::find(all.begin(), all.end(), p) != all.end();
  }
  size_t count(const Event& e) const { return std::count(events_.begin(), events_.end(), e); }
  std::string in(const std::string& rel) const { return root_ + "/" + rel; }

  // Until the roots have been looked at again since this call: a root made
  // for the purpose loses its path without an event, which only a look at
  // every root reports. What that look said of the other roots is in
  // events_ by then.
  bool roots_looked_at_again() {
    const std::string parent = in("probe-" + std::to_string(probes_++));
    const std::string probe = parent + "/p";
    fs::create_directories(probe);
    if (!watcher_->watch(probe, RecursiveMode::NonRecursive)) return false;
    fs::rename(parent, parent + "-moved");
    const bool looked = seen(RDir(probe));
    return watcher_->unwatch(probe) && looked;
  }

  testsupport::TempDir dir_;
  std::string root_ = fs::canonical(dir_.path()).string();
  std::unique_ptr<InotifyWatcher> watcher_;
  std::vector<Event> events_;
  std::vector<WatchError> errors_;
  int probes_ = 0;
};

TEST_F(InotifySource, WatchesFollowFoldersThatComeAndGo) {
  fs::create_directories(in("a/b"));
  ASSERT_TRUE(watcher_->watch(root_ + "/", RecursiveMode::Recursive));
  EXPECT_EQ(watcher_->watched_paths(), (std::vector<std::string>{root_, in("a"), in("a/b")}));

  fs::create_directories(in("c/d"));
  ASSERT_TRUE(seen(CDir(in("c/d"))));
  EXPECT_TRUE(watched(in("c/d")));

  fs::rename(in("a"), dir_.path().parent_path() / (dir_.path().filename().string() + "-gone"));
  ASSERT_TRUE(seen(RDir(in("a"))));
  EXPECT_FALSE(watched(in("a")));
  EXPECT_FALSE(watched(in("a/b")));
  fs::remove_all(dir_.path().parent_path() / (dir_.path().filename().string() + "-gone"));

  fs::remove_all(in("c"));
  ASSERT_TRUE(seen(RDir(in("c"))));
  EXPECT_EQ(watcher_->watched_paths(), std::vector<std::string>{root_});

  ASSERT_TRUE(watcher_->unwatch(root_));
  EXPECT_TRUE(watcher_->watched_paths().empty());
  EXPECT_TRUE(errors_.empty());
}

// The watch's own walk registers the same identities as a walk of the cache.
TEST_F(InotifySource, TheWatchFillsTheCacheAsTheCacheWouldItself) {
  fs::create_directories(in("a/b"));
  write(in("a/b/f.txt"));
  write(in("top.txt"));
  fs::create_symlink(in("a"), in("link"));
  // Enough folders for the registration's threads to share them.
  std::vector<std::string> listed = {"", "a", "a/b", "a/b/f.txt", "top.txt", "link"};
  for (int i = 0; i < 30; ++i) {
    for (int j = 0; j < 8; ++j) {
      const std::string rel = "many/" + std::to_string(i) + "/" + std::to_string(j);
      fs::create_directories(in(rel));
      write(in(rel + "/f"));
      listed.insert(listed.end(), {rel, rel + "/f"});
    }
  }
  FileIdCache seen;
  ASSERT_TRUE(watcher_->watch(root_, RecursiveMode::Recursive, &seen));
  FileIdCache walked;
  walked.add_path(root_, RecursiveMode::Recursive);
  EXPECT_EQ(seen.size(), walked.size());
  for (const std::string& rel : listed) {
    std::string p = rel.empty() ? root_ : in(rel);
    EXPECT_TRUE(seen.cached(p)) << p;
    EXPECT_EQ(seen.cached(p), walked.cached(p)) << p;
  }
  std::set<std::string> folders{root_};
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    if (e.is_directory() && !e.is_symlink()) folders.insert(e.path().string());
  }
  auto watched = watcher_->watched_paths();
  EXPECT_EQ(std::set<std::string>(watched.begin(), watched.end()), folders);
}

// Walks a tree as a walker that registers it would: each folder opened
// before it is read, then its listing; folders named in `pass` are handed
// back whole. Workers take turns by depth, one of them past the slots.
void walk_into(TreeRegistration& tree, const std::string& dir, size_t depth, const std::set<std::string>& pass,
               const std::function<void(const std::string&, char)>& between = {}) {
  tree.opened(depth % 2 == 0 ? depth : 70, dir);
  if (between) between(dir, 'o');
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  struct stat st;
  ASSERT_EQ(fstat(dirfd(d), &st), 0);
  std::vector<std::string> names;
  std::vector<ListedName> entries;
  std::vector<std::string> folders;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
    entries.push_back({{}, e->d_ino, e->d_type == DT_DIR});
    if (e->d_type == DT_DIR) folders.push_back(dir + "/" + name);
  }
  closedir(d);
  for (size_t i = 0; i < names.size(); ++i) entries[i].name = names[i];
  tree.listed(depth % 2 == 0 ? depth : 70, dir, st.st_dev, entries);
  if (between) between(dir, 'l');
  for (const std::string& f : folders) {
    if (pass.contains(f)) {
      tree.passed_over(depth, f);
    } else {
      walk_into(tree, f, depth + 1, pass, between);
    }
  }
}

std::set<std::string> real_folders(const std::string& root) {
  std::set<std::string> folders{root};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory() && !e.is_symlink()) folders.insert(e.path().string());
  }
  return folders;
}

// A tree registered by the caller's walk ends as a tree watched in one go:
// the same watches and the same identities, the passed-over part included.
TEST_F(InotifySource, ATreeRegisteredByAWalkEqualsOneWatchedWhole) {
  fs::create_directories(in("a/b"));
  write(in("a/b/f.txt"));
  write(in("top.txt"));
  fs::create_symlink(in("a"), in("link"));
  for (int i = 0; i < 12; ++i) fs::create_directories(in("skipped/" + std::to_string(i) + "/deeper"));
  write(in("skipped/3/deeper/g.txt"));
  auto tree = watcher_->begin_tree(root_);
  ASSERT_TRUE(tree) << tree.error().display();
  walk_into(**tree, root_, 0, {in("skipped")});
  FileIdCache seen;
  ASSERT_TRUE(watcher_->finish_tree(std::move(*tree), &seen));

  auto watched = watcher_->watched_paths();
  EXPECT_EQ(std::set<std::string>(watched.begin(), watched.end()), real_folders(root_));
  FileIdCache walked;
  walked.add_path(root_, RecursiveMode::Recursive);
  EXPECT_EQ(seen.size(), walked.size());
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    const std::string p = e.path().string();
    EXPECT_TRUE(seen.cached(p)) << p;
    EXPECT_EQ(seen.cached(p), walked.cached(p)) << p;
  }
  EXPECT_EQ(seen.cached(root_), walked.cached(root_));
  // And it reports like one.
  write(in("skipped/3/deeper/new.txt"));
  EXPECT_TRUE(seen_event(CFile(in("skipped/3/deeper/new.txt"))));
}

// Nothing is reported while the tree is registered, and nothing done
// meanwhile is lost: what the walk's listings missed comes after it.
TEST_F(InotifySource, ChangesDuringATreeRegistrationAreReportedAfterIt) {
  fs::create_directories(in("a/b"));
  auto tree = watcher_->begin_tree(root_);
  ASSERT_TRUE(tree);
  walk_into(**tree, root_, 0, {}, [&](const std::string& dir, char step) {
    if (dir == in("a") && step == 'o') write(in("a/before.txt"));
    if (dir == in("a") && step == 'l') {
      write(in("a/after.txt"));
      fs::create_directories(in("a/new"));
      write(in("a/new/inner.txt"));
    }
    if (dir == root_ && step == 'l') write(in("top.txt"));
  });
  for (int i = 0; i < 3; ++i) {
    Polled p = watcher_->wait(5ms);
    EXPECT_TRUE(p.events.empty());
  }
  ASSERT_TRUE(watcher_->finish_tree(std::move(*tree)));
  for (const Event& e : {CFile(in("a/after.txt")), CDir(in("a/new")), CFile(in("a/new/inner.txt")),
                         CFile(in("top.txt"))}) {
    EXPECT_TRUE(seen_event(e)) << debug_form(e);
  }
  EXPECT_TRUE(watched(in("a/new")));
  EXPECT_TRUE(errors_.empty());
}

// Folders made while the watch walks the tree: once the walk is done and
// its events are read, every folder there is watched.
TEST_F(InotifySource, FoldersMadeDuringTheWalkAreAllWatched) {
  for (int i = 0; i < 40; ++i) fs::create_directories(in("pre/" + std::to_string(i % 10) + "/" + std::to_string(i)));
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread writer([&] {
    for (int i = 0; !stop && i < 1000; ++i, ++made) {
      fs::create_directories(in("pre/" + std::to_string(i % 10) + "/w" + std::to_string(i) + "/x"));
    }
  });
  ASSERT_TRUE(eventually([&] { return made.load() >= 5; }));
  ASSERT_TRUE(watcher_->watch(root_, RecursiveMode::Recursive));
  stop = true;
  writer.join();
  write(in("sentinel"));
  ASSERT_TRUE(seen(CFile(in("sentinel"))));
  std::set<std::string> folders{root_};
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    if (e.is_directory()) folders.insert(e.path().string());
  }
  auto watched = watcher_->watched_paths();
  EXPECT_EQ(std::set<std::string>(watched.begin(), watched.end()), folders);
  EXPECT_TRUE(errors_.empty());
}

// Like the repository's .git inside the base: two roots share a folder.
TEST_F(InotifySource, UnwatchKeepsWhatAnotherRootStillNeeds) {
  fs::create_directories(in(".git/refs"));
  ASSERT_TRUE(watcher_->watch(root_, RecursiveMode::Recursive));
  ASSERT_TRUE(watcher_->watch(in(".git"), RecursiveMode::NonRecursive));
  ASSERT_TRUE(watcher_->unwatch(in(".git")));
  EXPECT_EQ(watcher_->watched_paths(), (std::vector<std::string>{root_, in(".git"), in(".git/refs")}));
  ASSERT_TRUE(watcher_->watch(in(".git"), RecursiveMode::NonRecursive));
  ASSERT_TRUE(watcher_->unwatch(root_));
  EXPECT_EQ(watcher_->watched_paths(), std::vector<std::string>{in(".git")});
  // What is left watches .git's own entries only.
  fs::create_directories(in(".git/new"));
  ASSERT_TRUE(seen(CDir(in(".git/new"))));
  write(in(".git/HEAD"));
  ASSERT_TRUE(seen(CFile(in(".git/HEAD"))));
  EXPECT_FALSE(watched(in(".git/new")));
}

// A recursive root over folders that other roots already watch: the
// registration's entries go in among the ones already there.
TEST_F(InotifySource, ARootOverWatchedFoldersKeepsEveryPath) {
  for (const char* rel : {"a/b/c", "m", "z/y"}) fs::create_directories(in(rel));
  ASSERT_TRUE(watcher_->watch(in("a/b"), RecursiveMode::Recursive));
  ASSERT_TRUE(watcher_->watch(in("z"), RecursiveMode::NonRecursive));
  ASSERT_TRUE(watcher_->watch(root_, RecursiveMode::Recursive));
  EXPECT_EQ(watcher_->watched_paths(),
            (std::vector<std::string>{root_, in("a"), in("a/b"), in("a/b/c"), in("m"), in("z"), in("z/y")}));
  ASSERT_TRUE(watcher_->unwatch(root_));
  EXPECT_EQ(watcher_->watched_paths(), (std::vector<std::string>{in("a/b"), in("a/b/c"), in("z")}));
  write(in("a/b/c/f.txt"));
  ASSERT_TRUE(seen(CFile(in("a/b/c/f.txt"))));
}

// A root through a link is the folder's own watch under a second name: the
// newest name wins, and the folder's events come under it.
TEST_F(InotifySource, ASecondNameForAWatchedFolderTakesItsPlace) {
  fs::create_directories(in("a/b"));
  fs::create_directory_symlink(in("a"), in("l"));
  ASSERT_TRUE(watcher_->watch(in("a"), RecursiveMode::Recursive));
  EXPECT_EQ(watcher_->watched_paths(), (std::vector<std::string>{in("a"), in("a/b")}));
  ASSERT_TRUE(watcher_->watch(in("l"), RecursiveMode::NonRecursive));
  EXPECT_EQ(watcher_->watched_paths(), (std::vector<std::string>{in("a/b"), in("l")}));
  write(in("a/f.txt"));
  EXPECT_TRUE(seen(Event::created(CreateKind::File, in("l/f.txt"))));
  write(in("a/b/g.txt"));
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
TEST_F(InotifySource, FoldersThatComeAndGoByTheThousandLeaveOnlyTheLive) {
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
  write(in("keep/x.txt"));
  EXPECT_TRUE(seen(Event::created(CreateKind::File, in("keep/x.txt"))));
  fs::create_directories(in("keep/later/deeper"));
  ASSERT_TRUE(seen(Event::created(CreateKind::Folder, in("keep/later"))));
  EXPECT_EQ(watcher_->watched_paths(),
            (std::vector<std::string>{root_, in("keep"), in("keep/later"), in("keep/later/deeper")}));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(InotifySource, ARemovedRootIsReported) {
  fs::create_directories(in("r"));
  ASSERT_TRUE(watcher_->watch(in("r"), RecursiveMode::Recursive));
  fs::remove(in("r"));
  EXPECT_TRUE(seen(RDir(in("r"))));
  EXPECT_TRUE(watcher_->watched_paths().empty());
}

// However a watched root goes and comes back, it is reported removed, then
// watched again whole and reported for a rescan, and what happens in it
// afterwards is seen.
TEST_F(InotifySource, ARootThatGoesAndComesBackIsWatchedAgain) {
  const std::string r = in("r");
  const std::string away = in("away");
  auto fill = [](const std::string& at) {
    fs::create_directories(at + "/sub/deeper");
    write(at + "/sub/f.txt");
  };
  struct Case {
    std::string name;
    std::function<void()> go;
    std::function<void()> back;
  };
  const Case cases[] = {
      {"removed and copied afresh", [&] { fs::remove_all(r); }, [&] { fill(r); }},
      {"moved away and back", [&] { fs::rename(r, away); }, [&] { fs::rename(away, r); }},
      {"a new copy renamed into its place",
       [&] {
         fill(away);
         fs::rename(r, in("old"));
       },
       [&] { fs::rename(away, r); }},
      {"rmdir and mkdir", [&] { fs::remove_all(r + "/sub"); fs::remove(r); }, [&] { fs::create_directory(r); }},
  };
  for (const Case& c : cases) {
    fill(r);
    ASSERT_TRUE(watcher_->watch(r, RecursiveMode::Recursive)) << c.name;
    events_.clear();
    c.go();
    EXPECT_TRUE(seen(RDir(r))) << c.name;
    c.back();
    EXPECT_TRUE(seen(Event::need_rescan({r}))) << c.name;
    fs::create_directories(r + "/later/deeper");
    EXPECT_TRUE(seen(CDir(r + "/later/deeper"))) << c.name;
    EXPECT_TRUE(watched(r + "/later/deeper")) << c.name;
    // The tree that came back is watched whole.
    if (fs::exists(r + "/sub/deeper")) {
      EXPECT_TRUE(watched(r + "/sub/deeper")) << c.name;
    }
    EXPECT_TRUE(errors_.empty()) << c.name;
    ASSERT_TRUE(watcher_->unwatch(r)) << c.name;
    EXPECT_TRUE(watcher_->watched_paths().empty()) << c.name;
    fs::remove_all(r);
    fs::remove_all(in("old"));
  }
}

// A root folder replaced by a new one is reported removed and back once:
// the next look at the roots finds the folder it now watches, not the one
// it watched first. The old folder is kept, so the new one cannot take its
// inode number.
TEST_F(InotifySource, ARootFolderReplacedAndWatchedAgainIsNotReportedRemovedAgain) {
  const std::string r = in("r");
  fs::create_directories(r + "/sub");
  ASSERT_TRUE(watcher_->watch(r, RecursiveMode::Recursive));
  fs::rename(r, in("old"));
  fs::create_directories(r + "/sub");
  EXPECT_TRUE(seen(RDir(r)));
  EXPECT_TRUE(seen(Event::need_rescan({r})));
  ASSERT_TRUE(roots_looked_at_again());
  EXPECT_EQ(count(RDir(r)), 1u);
  EXPECT_EQ(count(Event::need_rescan({r})), 1u);
  write(r + "/sub/now.txt");
  EXPECT_TRUE(seen(CFile(r + "/sub/now.txt")));
  EXPECT_TRUE(errors_.empty());
}

// A root whose folder went is watched again by its user, in the new folder
// made in its place, before any look at the roots: the root then stands for
// the new folder, and the next look finds nothing to report. The old folders
// are kept, so that a new one cannot take an old one's inode number. Both
// ways of watching a root.
TEST_F(InotifySource, ARootWatchedAgainInANewFolderStandsForThatFolder) {
  const std::string r = in("r");
  struct Case {
    std::string name;
    std::function<bool()> watch;
  };
  const Case cases[] = {
      {"watched", [&] { return watcher_->watch(r, RecursiveMode::Recursive).has_value(); }},
      {"registered by a walk",
       [&] {
         auto tree = watcher_->begin_tree(r);
         return tree && watcher_->finish_tree(std::move(*tree)).has_value();
       }},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    fs::create_directories(r);
    ASSERT_TRUE(c.watch());
    events_.clear();
    fs::rename(r, in("old-" + std::to_string(i)));
    ASSERT_TRUE(seen(RDir(r)));
    fs::create_directories(r);
    ASSERT_TRUE(c.watch());
    ASSERT_TRUE(roots_looked_at_again());
    EXPECT_EQ(count(RDir(r)), 1u);
    EXPECT_EQ(count(Event::need_rescan({r})), 0u);
    write(r + "/now.txt");
    EXPECT_TRUE(seen(CFile(r + "/now.txt")));
    EXPECT_TRUE(errors_.empty());
    ASSERT_TRUE(watcher_->unwatch(r));
    fs::remove_all(r);
  }
}

// A folder above the root moves: its own watch hears nothing, yet its path
// is gone, and the moved tree is not reported under it.
TEST_F(InotifySource, ARootWhosePathGoesWithoutAnEventIsReportedRemoved) {
  fs::create_directories(in("parent/r/sub"));
  const std::string r = in("parent/r");
  ASSERT_TRUE(watcher_->watch(r, RecursiveMode::Recursive));
  // The roots are looked at a few times a second, the first time at once.
  EXPECT_TRUE(watcher_->wait(0ms).events.empty());
  fs::rename(in("parent"), in("moved"));
  EXPECT_TRUE(seen(RDir(r), 1000ms));
  EXPECT_TRUE(watcher_->watched_paths().empty());
  write(in("moved/r/sub/x.txt"));
  fs::rename(in("moved"), in("parent"));
  EXPECT_TRUE(seen(Event::need_rescan({r})));
  write(r + "/sub/y.txt");
  EXPECT_TRUE(seen(CFile(r + "/sub/y.txt")));
  for (const Event& e : events_) EXPECT_NE(e, CFile(r + "/sub/x.txt"));
}

// The root's path comes to name another folder without any event for the
// watched one: it is reported removed and back, once, and only the folder its
// path names now is followed, also when the root is itself a link. The path
// comes back to the very folder first watched, so that it is not left to the
// file system whether a new folder gets that folder's inode number.
TEST_F(InotifySource, ARootWhosePathNamesAnotherFolderIsWatchedAgain) {
  const std::string r = in("r");
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::function<void()> swap;
    std::string old_folder;  // what was watched, followed no more
  };
  const Case cases[] = {
      {"a link put in place of the folder, then the folder back in its place",
       [&] { fs::create_directories(r + "/sub"); },
       [&] {
         fs::rename(r, in("kept"));
         EXPECT_TRUE(seen(RDir(r)));
         fs::create_directory_symlink(in("other"), r);
         EXPECT_TRUE(seen(Event::need_rescan({r})));
         events_.clear();
         // At once, so that no look at the root finds its path missing.
         ASSERT_EQ(renameat2(AT_FDCWD, in("kept").c_str(), AT_FDCWD, r.c_str(), RENAME_EXCHANGE), 0)
             << strerror(errno);
       },
       in("other")},
      {"a root that is a link pointed elsewhere",
       [&] { fs::create_directory_symlink(in("first"), r); },
       [&] {
         fs::create_directory_symlink(in("other"), in("next"));
         fs::rename(in("next"), r);
       },
       in("first")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(in("first/sub"));
    fs::create_directories(in("other/sub"));
    c.prepare();
    ASSERT_TRUE(watcher_->watch(r, RecursiveMode::Recursive));
    events_.clear();
    c.swap();
    EXPECT_TRUE(seen(RDir(r)));
    EXPECT_TRUE(seen(Event::need_rescan({r})));
    write(r + "/sub/now.txt");
    EXPECT_TRUE(seen(CFile(r + "/sub/now.txt")));
    // The folder watched before is left alone: a marker written after a
    // change to it shows nothing of it came.
    write(c.old_folder + "/sub/stale.txt");
    write(r + "/marker.txt");
    EXPECT_TRUE(seen(CFile(r + "/marker.txt")));
    EXPECT_FALSE(ever_seen(CFile(r + "/sub/stale.txt")));
    ASSERT_TRUE(roots_looked_at_again());
    EXPECT_EQ(count(RDir(r)), 1u);
    EXPECT_EQ(count(Event::need_rescan({r})), 1u);
    EXPECT_TRUE(errors_.empty());
    ASSERT_TRUE(watcher_->unwatch(r));
    EXPECT_TRUE(watcher_->watched_paths().empty());
    fs::remove_all(r);
    fs::remove_all(in("kept"));
    fs::remove_all(in("first"));
    fs::remove_all(in("other"));
  }
}

// A file system mounted over the root hides what was watched: the root is
// reported removed and back, new files on the mount are seen, and once it
// is unmounted the folder below is watched again.
TEST_F(InotifySource, AMountOverTheRootIsWatchedInItsPlace) {
  const std::string r = in("r");
  fs::create_directories(r + "/sub");
  ASSERT_TRUE(watcher_->watch(r, RecursiveMode::Recursive));
  testsupport::ScopedTmpfs mount(r);
  if (!mount.mounted()) GTEST_SKIP() << "mounting is not permitted here: " << mount.error();
  EXPECT_TRUE(seen(RDir(r)));
  EXPECT_TRUE(seen(Event::need_rescan({r})));
  write(r + "/on_mount.txt");
  EXPECT_TRUE(seen(CFile(r + "/on_mount.txt")));

  events_.clear();
  ASSERT_EQ(mount.unmount(), "");
  EXPECT_TRUE(seen(Event::need_rescan({r})));
  write(r + "/sub/below.txt");
  EXPECT_TRUE(seen(CFile(r + "/sub/below.txt")));
  EXPECT_TRUE(errors_.empty());
}

// Two roots, one inside the other: each keeps what it needs of the other's
// watches, and new folders below a recursive one are still watched.
TEST_F(InotifySource, NestedRootsKeepNewFoldersBelowThemWatched) {
  fs::create_directories(in("a/b/c"));
  fs::create_directories(in("x"));
  ASSERT_TRUE(watcher_->watch(root_, RecursiveMode::Recursive));
  ASSERT_TRUE(watcher_->watch(in("a/b"), RecursiveMode::Recursive));
  ASSERT_TRUE(watcher_->watch(in("x"), RecursiveMode::NonRecursive));
  // A non-recursive root inside a recursive one: new folders below it are
  // the outer root's to watch.
  fs::create_directories(in("x/new/deeper"));
  ASSERT_TRUE(seen(CDir(in("x/new/deeper"))));
  EXPECT_TRUE(watched(in("x/new/deeper")));
  ASSERT_TRUE(watcher_->unwatch(in("x")));
  fs::create_directories(in("x/later"));
  ASSERT_TRUE(seen(CDir(in("x/later"))));
  EXPECT_TRUE(watched(in("x/later")));

  // Unwatching the outer root keeps the inner root's tree, recursive.
  ASSERT_TRUE(watcher_->unwatch(root_));
  EXPECT_EQ(watcher_->watched_paths(), (std::vector<std::string>{in("a/b"), in("a/b/c")}));
  fs::create_directories(in("a/b/c/new/deeper"));
  ASSERT_TRUE(seen(CDir(in("a/b/c/new/deeper"))));
  EXPECT_TRUE(watched(in("a/b/c/new/deeper")));
  EXPECT_TRUE(errors_.empty());
}

// A kernel pseudo file system as a root is watched at its top only: its
// folders are not walked into.
TEST_F(InotifySource, APseudoFileSystemIsNotWalkedIntoByAWatch) {
  ASSERT_TRUE(watcher_->watch("/sys/class", RecursiveMode::Recursive));
  EXPECT_EQ(watcher_->watched_paths(), std::vector<std::string>{"/sys/class"});
}

TEST_F(InotifySource, AWatchedFileReportsItsOwnChanges) {
  write(in("f.txt"));
  ASSERT_TRUE(watcher_->watch(in("f.txt"), RecursiveMode::Recursive));
  write(in("f.txt"), "more");
  EXPECT_TRUE(seen(Event::data_changed(DataChange::Content, in("f.txt"))));
  fs::remove(in("f.txt"));
  EXPECT_TRUE(seen(RFile(in("f.txt"))));
}

TEST_F(InotifySource, FailuresAreValues) {
  auto missing = watcher_->watch(in("missing"), RecursiveMode::Recursive);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, WatchError::Kind::PathNotFound);
  EXPECT_EQ(missing.error().paths, std::vector<std::string>{in("missing")});
  auto unknown = watcher_->unwatch(root_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, WatchError::Kind::WatchNotFound);
  EXPECT_TRUE(watcher_->watched_paths().empty());
}

// Flood the kernel's queue without reading it: the overflow comes out as a
// rescan of the root, and a folder made during the flood is watched after.
TEST_F(InotifySource, OverflowIsARescanOfTheRootAndTheWatchesCatchUp) {
  long limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit <= 0 || limit > 200000) GTEST_SKIP() << "queue limit " << limit << " too large to flood";
  ASSERT_TRUE(watcher_->watch(root_, RecursiveMode::Recursive));
  std::string f = in("flood");
  // Each round queues a create, a close after writing and a delete.
  for (long i = 0; i < limit / 2 + 100; ++i) {
    int fd = open(f.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    unlink(f.c_str());
  }
  fs::create_directories(in("late/deeper"));
  ASSERT_TRUE(seen(Event::need_rescan({root_})));
  EXPECT_TRUE(watched(in("late")));
  EXPECT_TRUE(watched(in("late/deeper")));
  write(in("late/deeper/x.txt"));
  EXPECT_TRUE(seen(CFile(in("late/deeper/x.txt"))));
}

}  // namespace
}  // namespace fswatch::testing

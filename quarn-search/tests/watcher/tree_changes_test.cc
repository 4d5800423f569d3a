// The watcher under changes to the tree's shape: the base going away and
// coming back, folders that go and come, folders moved in past the ignore
// rules, and batches kept by a hold longer than the debounce window.
#include <gtest/gtest.h>


#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/watcher/background_watcher.h"
#include "quarn-search/tests/watcher/watcher_fixture.h"
#include "tests/support/shell.h"
#include "tests/support/scoped_mount.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Paths = std::set<std::string>;
using watchtest::eventually;
using watchtest::is_live;
using watchtest::live_paths;
using watchtest::offered_dirs;
using testsupport::quoted;
using testsupport::shell;
using testsupport::write_file;

std::shared_ptr<BackgroundWatcher> watcher_of(const SharedPicker& picker) {
  auto guard = picker.read();
  return std::dynamic_pointer_cast<BackgroundWatcher>((*guard)->background_watcher);
}

// The base is a folder inside the temp folder, so that it can be moved
// and copied beside itself.
class TreeChanges : public ::testing::Test {
 protected:
  TreeChanges() : top_(*canonicalize_path(dir_.path())), base_(top_ / "ws") { fs::create_directory(base_); }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  fs::path top_;
  fs::path base_;
};

// Each way the base goes and comes back: meanwhile nothing is offered, then
// the index holds what the folder holds, and later changes are followed.
TEST_F(TreeChanges, TheBaseGoesAwayAndComesBack) {
  struct Case {
    std::string name;
    bool git;
    std::function<void(const fs::path& base, const fs::path& top)> prepare;  // before the picker starts
    std::function<void(const fs::path& base, const fs::path& top)> go;
    std::function<void(const fs::path& base, const fs::path& top)> back;
    Paths after;
  };
  const Case cases[] = {
      {"rm -rf and a fresh copy", true,
       [](const fs::path& base, const fs::path& top) {
         write_file(base / "a.txt");
         write_file(base / "old.txt");
         shell("cp -a " + quoted(base) + " " + quoted(top / "fresh"));
         fs::remove(top / "fresh" / "old.txt");
         write_file(top / "fresh" / "sub" / "new.txt");
       },
       [](const fs::path& base, const fs::path&) { shell("rm -rf " + quoted(base)); },
       [](const fs::path& base, const fs::path& top) { shell("cp -a " + quoted(top / "fresh") + " " + quoted(base)); },
       {"a.txt", "sub/new.txt"}},
      {"mv away and back", true,
       [](const fs::path& base, const fs::path&) {
         write_file(base / "a.txt");
         write_file(base / "old.txt");
       },
       [](const fs::path& base, const fs::path& top) {
         fs::rename(base, top / "away");
         write_file(top / "away" / "while_away.txt");
       },
       [](const fs::path& base, const fs::path& top) { fs::rename(top / "away", base); },
       {"a.txt", "old.txt", "while_away.txt"}},
      {"a new copy swapped in by rename", true,
       [](const fs::path& base, const fs::path& top) {
         write_file(base / "a.txt");
         write_file(base / "old.txt");
         shell("cp -a " + quoted(base) + " " + quoted(top / "next"));
         fs::remove(top / "next" / "old.txt");
         write_file(top / "next" / "swapped.txt");
       },
       [](const fs::path& base, const fs::path& top) { fs::rename(base, top / "previous"); },
       [](const fs::path& base, const fs::path& top) { fs::rename(top / "next", base); },
       {"a.txt", "swapped.txt"}},
      {"rmdir and mkdir without git", false, [](const fs::path&, const fs::path&) {},
       [](const fs::path& base, const fs::path&) { fs::remove(base); },
       [](const fs::path& base, const fs::path&) {
         fs::create_directory(base);
         write_file(base / "made.txt");
       },
       {"made.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(top_);
    fs::create_directories(base_);
    if (c.git) scantest::git_init(base_);
    c.prepare(base_, top_);
    SharedPicker picker = watchtest::start_watched(base_);

    c.go(base_, top_);
    EXPECT_TRUE(eventually([&] { return live_paths(picker).empty(); }));
    EXPECT_TRUE(watchtest::search(picker, "txt").empty());
    c.back(base_, top_);
    EXPECT_TRUE(eventually([&] { return live_paths(picker) == c.after; })) << ::testing::PrintToString(live_paths(picker));
    write_file(base_ / "later" / "afterwards.txt");
    EXPECT_TRUE(eventually([&] { return is_live(picker, "later/afterwards.txt"); }));
    EXPECT_EQ(offered_dirs(picker, "later"), Paths{"later/"});
  }
}

// A link to another folder put in the base's place and then a real folder
// again: no event tells the watched folder of either, yet each time the
// index comes to hold what the path names, and the folder left behind is
// followed no more. A base that is itself a link is indexed as its target,
// and keeps following it when the link is pointed elsewhere.
TEST_F(TreeChanges, TheBaseSwappedForAnotherFolderIsFollowed) {
  const fs::path other = top_ / "other";
  const fs::path first = top_ / "first";
  struct Case {
    std::string name;
    std::function<void(const fs::path& base)> prepare;  // puts old.txt in the indexed folder
    std::function<void(const fs::path& base, const SharedPicker& picker)> swap;
    Paths after;
    fs::path indexed;  // the folder the index follows in the end
    fs::path stale;    // written where the index must not look
  };
  const Case cases[] = {
      {"a real folder, a link, a real folder", [](const fs::path& base) { write_file(base / "old.txt"); },
       [&](const fs::path& base, const SharedPicker& picker) {
         shell("rm -rf " + quoted(base));
         fs::create_directory_symlink(other, base);
         EXPECT_TRUE(eventually([&] { return live_paths(picker) == Paths{"lnk/via_link.txt"}; }))
             << ::testing::PrintToString(live_paths(picker));
         fs::remove(base);
         write_file(base / "new.txt");
       },
       {"new.txt"}, base_, other / "lnk" / "stale.txt"},
      {"a link base pointed elsewhere",
       [&](const fs::path& base) {
         fs::remove(base);
         write_file(first / "old.txt");
         fs::create_directory_symlink(first, base);
       },
       [&](const fs::path& base, const SharedPicker&) {
         fs::create_directory_symlink(other, top_ / "next");
         fs::rename(top_ / "next", base);
         write_file(first / "new.txt");
       },
       {"old.txt", "new.txt"}, first, other / "lnk" / "stale.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(top_);
    fs::create_directories(base_);
    write_file(other / "lnk" / "via_link.txt");
    c.prepare(base_);
    SharedPicker picker = watchtest::start_watched(base_);
    ASSERT_EQ(live_paths(picker), Paths{"old.txt"});

    c.swap(base_, picker);
    EXPECT_TRUE(eventually([&] { return live_paths(picker) == c.after; }))
        << ::testing::PrintToString(live_paths(picker));
    write_file(c.indexed / "later" / "afterwards.txt");
    EXPECT_TRUE(eventually([&] { return is_live(picker, "later/afterwards.txt"); }));
    EXPECT_EQ(offered_dirs(picker, "later"), Paths{"later/"});
    // A marker written after the stale file: once it is in, the stale
    // file's events would have been applied too.
    write_file(c.stale);
    write_file(c.indexed / "marker.txt");
    EXPECT_TRUE(eventually([&] { return is_live(picker, "marker.txt"); }));
    Paths expected = c.after;
    expected.insert({"later/afterwards.txt", "marker.txt"});
    EXPECT_EQ(live_paths(picker), expected);
  }
}

// A file system mounted over the base hides its files: they are offered no
// more, files made on the mount are, and the unmount brings the old back.
TEST_F(TreeChanges, AMountOverTheBaseReplacesItsFiles) {
  write_file(base_ / "hidden.txt");
  write_file(base_ / "sub" / "hidden_too.txt");
  SharedPicker picker = watchtest::start_watched(base_);
  testsupport::ScopedTmpfs mount(base_.string());
  if (!mount.mounted()) GTEST_SKIP() << "mounting is not permitted here: " << mount.error();
  EXPECT_TRUE(eventually([&] { return live_paths(picker).empty(); })) << ::testing::PrintToString(live_paths(picker));
  write_file(base_ / "on_mount.txt");
  EXPECT_TRUE(eventually([&] { return live_paths(picker) == Paths{"on_mount.txt"}; }))
      << ::testing::PrintToString(live_paths(picker));

  ASSERT_EQ(mount.unmount(), "");
  EXPECT_TRUE(eventually([&] { return live_paths(picker) == Paths{"hidden.txt", "sub/hidden_too.txt"}; }))
      << ::testing::PrintToString(live_paths(picker));
  write_file(base_ / "sub" / "below.txt");
  EXPECT_TRUE(eventually([&] { return is_live(picker, "sub/below.txt"); }));
}

TEST_F(TreeChanges, ARemovedFolderIsNeverOfferedAndANewOneIsOffered) {
  write_file(base_ / "gamma" / "sub" / "deep.txt");
  write_file(base_ / "gamma" / "top.txt");
  write_file(base_ / "delta" / "d.txt");
  SharedPicker picker = watchtest::start_watched(base_);
  ASSERT_EQ(offered_dirs(picker, "gamma"), (Paths{"gamma/", "gamma/sub/"}));

  shell("rm -rf " + quoted(base_ / "gamma"));
  EXPECT_TRUE(eventually([&] { return live_paths(picker) == Paths{"delta/d.txt"}; }));
  // A folder's own remove comes after its files' and may fall in a later
  // batch; until then it is offered empty, as it was on disk.
  EXPECT_TRUE(eventually([&] { return offered_dirs(picker, "gamma").empty(); }));

  // Moved out, the same.
  const fs::path outside = top_ / "outside";
  fs::create_directory(outside);
  fs::rename(base_ / "delta", outside / "delta");
  EXPECT_TRUE(eventually([&] { return live_paths(picker).empty(); }));
  EXPECT_TRUE(offered_dirs(picker, "delta").empty());

  // A folder made after the scan is offered once its file is, and goes with it.
  write_file(base_ / "epsilon" / "inner" / "e.txt");
  EXPECT_TRUE(eventually([&] { return is_live(picker, "epsilon/inner/e.txt"); }));
  EXPECT_EQ(offered_dirs(picker, "epsilon"), Paths{"epsilon/inner/"});
  shell("rm -rf " + quoted(base_ / "epsilon"));
  // The owner thread, still at the folder, may find the file gone before
  // the batch that removes the folders.
  EXPECT_TRUE(eventually([&] { return !is_live(picker, "epsilon/inner/e.txt"); }));
  EXPECT_TRUE(eventually([&] { return offered_dirs(picker, "epsilon").empty(); }));

  // Moved back in, a removed folder is offered again.
  fs::rename(outside / "delta", base_ / "delta");
  EXPECT_TRUE(eventually([&] { return is_live(picker, "delta/d.txt"); }));
  EXPECT_EQ(offered_dirs(picker, "delta"), Paths{"delta/"});
  // The batches and owner rounds since have brought none of the others back.
  EXPECT_EQ(live_paths(picker), Paths{"delta/d.txt"});
  EXPECT_TRUE(offered_dirs(picker, "gamma").empty());
  EXPECT_TRUE(offered_dirs(picker, "epsilon").empty());
}

// Whichever way a moved-in folder's files reach the table (the batch's
// creates or the owner thread's listing), the ignore rules hold for them.
TEST_F(TreeChanges, AMovedInFoldersFilesAreCheckedAgainstTheIgnoreRules) {
  scantest::git_init(base_);
  write_file(base_ / ".gitignore", "*.log\n");
  // Not watched (reached through a link), so only the owner thread adds
  // what appears in it: a marker that the folders sent before are done.
  const fs::path linked = top_ / "linked";
  fs::create_directory(linked);
  fs::create_directory_symlink(linked, base_ / "linked");
  const fs::path staging = top_ / "staging";
  write_file(staging / "pkg" / "main.c");
  write_file(staging / "pkg" / "debug.log");
  write_file(staging / "pkg" / "sub" / "util.c");
  write_file(staging / "pkg" / "sub" / "trace.log");
  FilePickerOptions options = watchtest::watched_options(base_);
  options.follow_links = true;
  SharedPicker picker = watchtest::start_watched(options);

  fs::rename(staging / "pkg", base_ / "pkg");
  ASSERT_TRUE(eventually([&] { return is_live(picker, "pkg/main.c") && is_live(picker, "pkg/sub/util.c"); }));
  // A later batch: the one that moved pkg in has sent its folders on.
  write_file(base_ / "after.txt");
  ASSERT_TRUE(eventually([&] { return is_live(picker, "after.txt"); }));
  write_file(linked / "marker.txt");
  watcher_of(picker)->send_folder(base_ / "linked");
  ASSERT_TRUE(eventually([&] { return is_live(picker, "linked/marker.txt"); }));

  const Paths live = live_paths(picker);
  EXPECT_FALSE(live.contains("pkg/debug.log"));
  EXPECT_FALSE(live.contains("pkg/sub/trace.log"));
}

// A link made after the scan is a new folder to the watcher; one that leads
// into a kernel pseudo file system adds nothing.
TEST_F(TreeChanges, ALinkIntoAPseudoFileSystemMadeLaterAddsNothing) {
  const fs::path linked = top_ / "linked";
  fs::create_directory(linked);
  fs::create_directory_symlink(linked, base_ / "linked");
  write_file(base_ / "a.txt");
  FilePickerOptions options = watchtest::watched_options(base_);
  options.follow_links = true;
  SharedPicker picker = watchtest::start_watched(options);

  fs::create_directory_symlink("/proc/self", base_ / "me");
  fs::create_directory_symlink("/sys/kernel", base_ / "kernel");
  write_file(base_ / "after.txt");
  ASSERT_TRUE(eventually([&] { return is_live(picker, "after.txt"); }));
  // A batch after the links' own: theirs has sent its folders on.
  write_file(base_ / "after2.txt");
  ASSERT_TRUE(eventually([&] { return is_live(picker, "after2.txt"); }));
  // The owner thread takes folders in order: once the marker is in, the
  // links' folders have been looked at.
  write_file(linked / "marker.txt");
  watcher_of(picker)->send_folder(base_ / "linked");
  ASSERT_TRUE(eventually([&] { return is_live(picker, "linked/marker.txt"); }));
  EXPECT_EQ(live_paths(picker), (Paths{"a.txt", "after.txt", "after2.txt", "linked/marker.txt"}));
}

// A hold that lasts well past the debounce window keeps every batch, and
// its release applies them all, in order, to the table.
TEST_F(TreeChanges, BatchesHeldLongerThanTheDebounceWindowAreAllApplied) {
  write_file(base_ / "keep.txt");
  write_file(base_ / "gone1.txt");
  write_file(base_ / "gone2.txt");
  write_file(base_ / "dir" / "gone3.txt");
  SharedPicker picker = watchtest::start_watched(base_);
  std::shared_ptr<BackgroundWatcher> watcher = watcher_of(picker);
  ASSERT_TRUE(watcher);
  const Paths before = live_paths(picker);

  watcher->hold();
  write_file(base_ / "new1.txt");
  fs::remove(base_ / "gone1.txt");
  ASSERT_TRUE(eventually([&] { return watcher->gate->held_batches() >= 1; }));
  const std::size_t first = watcher->gate->held_batches();
  write_file(base_ / "new" / "deep" / "new2.txt");
  fs::remove(base_ / "gone2.txt");
  shell("rm -rf " + quoted(base_ / "dir"));
  ASSERT_TRUE(eventually([&] { return watcher->gate->held_batches() > first; }));
  EXPECT_EQ(live_paths(picker), before);

  watcher->release();
  EXPECT_TRUE(eventually([&] { return live_paths(picker) == Paths{"keep.txt", "new1.txt", "new/deep/new2.txt"}; }))
      << ::testing::PrintToString(live_paths(picker));
  // The folder's own remove may come in a batch after the release.
  EXPECT_TRUE(eventually([&] { return offered_dirs(picker, "dir").empty(); }));
  EXPECT_EQ(watcher->gate->held_batches(), 0u);
}

}  // namespace
}  // namespace quarn

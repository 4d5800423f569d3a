// The watcher over real folders: each change on disk seen through the
// picker within a deadline, git statuses following the repository, and the
// limits of one batch and of the table's spare slots.
#include "quarn-search/src/watcher/background_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "quarn-search/src/git/git_status.h"
#include "platform/log/src/log.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/watcher/rescan.h"
#include "quarn-search/tests/watcher/watcher_fixture.h"

namespace quarn {
namespace {

using scantest::git;
using watchtest::eventually;
using watchtest::is_live;
using watchtest::live_paths;
using watchtest::status_of;
using ::testing::Contains;
using ::testing::Not;

void append(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

void shell(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// A listening socket's file at `path`; false when the path is too long for one.
bool make_socket(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::copy(path.native().begin(), path.native().end(), addr.sun_path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);  // the file stays
  return bound;
}

// The FIFOs, sockets and device nodes made in `folder`, by relative path.
std::vector<std::string> make_special_files(const std::filesystem::path& root, const std::string& folder) {
  std::vector<std::string> made;
  std::filesystem::create_directories(root / folder);
  if (::mkfifo((root / folder / "pipe.txt").c_str(), 0600) == 0) made.push_back(folder + "/pipe.txt");
  if (make_socket(root / folder / "sock.txt")) made.push_back(folder + "/sock.txt");
  // A copy of /dev/null; only where device nodes may be made.
  if (::mknod((root / folder / "null.txt").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    made.push_back(folder + "/null.txt");
  }
  return made;
}

class WatcherTest : public ::testing::Test {
 protected:
  WatcherTest() : root_(*canonicalize_path(dir_.path())) {}
  std::string sh_path(const std::string& rel) const { return "'" + (root_ / rel).string() + "'"; }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  std::filesystem::path root_;
};

TEST_F(WatcherTest, CreateModifyRenameAndDeleteFiles) {
  dir_.write("keep.txt", "k");
  SharedPicker picker = watchtest::start_watched(root_);
  ASSERT_TRUE(is_live(picker, "keep.txt"));

  dir_.write("notes.md", "first");
  EXPECT_TRUE(eventually([&] { return is_live(picker, "notes.md"); })) << "create";

  append(root_ / "notes.md", " and more");
  EXPECT_TRUE(eventually([&] { return watchtest::size_of(picker, "notes.md") == 14u; })) << "modify";

  std::filesystem::rename(root_ / "notes.md", root_ / "renamed.md");
  EXPECT_TRUE(eventually([&] { return is_live(picker, "renamed.md") && !is_live(picker, "notes.md"); }))
      << "rename";

  std::filesystem::remove(root_ / "renamed.md");
  EXPECT_TRUE(eventually([&] { return !is_live(picker, "renamed.md"); })) << "delete";

  // A file deleted and made again comes back in its old slot.
  std::filesystem::remove(root_ / "keep.txt");
  EXPECT_TRUE(eventually([&] { return !is_live(picker, "keep.txt"); }));
  dir_.write("keep.txt", "again");
  EXPECT_TRUE(eventually([&] { return is_live(picker, "keep.txt"); }));
  EXPECT_EQ(scantest::table_paths(picker), std::vector<std::string>{"keep.txt"});
}

// The binary test of files the watcher reports is read before the table's
// lock is taken; its answer must still reach the item, and a file that
// cannot be read whole holds nothing up.
TEST_F(WatcherTest, TheBinaryTestFollowsCreatesAndEdits) {
  dir_.write("text.txt", "plain");
  SharedPicker picker = watchtest::start_watched(root_);
  ASSERT_EQ(watchtest::binary_of(picker, "text.txt"), false);

  dir_.write("blob.dat", std::string("ab\0cd", 5));
  EXPECT_TRUE(eventually([&] { return watchtest::binary_of(picker, "blob.dat") == true; })) << "create";
  append(root_ / "text.txt", std::string("\0", 1));
  EXPECT_TRUE(eventually([&] { return watchtest::binary_of(picker, "text.txt") == true; })) << "edit";

  ASSERT_EQ(::mkfifo((root_ / "pipe.txt").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", root_ / "zero.txt");
  dir_.write("after.txt", "after");
  EXPECT_TRUE(eventually([&] { return watchtest::binary_of(picker, "after.txt") == false; }));
}

// Only regular files are indexed, as by the scan: special files made after
// it are not added by a batch, by a new folder's listing, nor by the
// listings that follow a rescan, and one renamed over a file takes it away.
TEST_F(WatcherTest, SpecialFilesMadeAfterTheScanAreNeverAdded) {
  dir_.write("sub/plain.txt", "p");
  dir_.write("replaced.txt", "r");
  SharedPicker picker = watchtest::start_watched(root_);
  ASSERT_TRUE(is_live(picker, "replaced.txt"));

  std::vector<std::string> special = make_special_files(root_, "sub");
  ASSERT_GE(special.size(), 2u);  // a FIFO and a socket at least
  const std::filesystem::path staging = root_.parent_path() / (root_.filename().string() + "-staging");
  for (const std::string& rel : make_special_files(staging, "moved")) special.push_back(rel);
  dir_.write("../" + staging.filename().string() + "/moved/kept.txt", "k");
  std::filesystem::rename(staging / "moved", root_ / "moved");
  ASSERT_EQ(::mkfifo((root_ / "fifo-tmp").c_str(), 0600), 0);
  std::filesystem::rename(root_ / "fifo-tmp", root_ / "replaced.txt");
  dir_.write("marker.txt", "m");
  ASSERT_TRUE(eventually([&] { return is_live(picker, "marker.txt") && is_live(picker, "moved/kept.txt"); }));
  EXPECT_TRUE(eventually([&] { return !is_live(picker, "replaced.txt"); }));
  for (const std::string& rel : special) EXPECT_FALSE(is_live(picker, rel)) << rel;

  // The rescan lists every folder of its table again on the owner thread;
  // "sub" was there at the first scan, so only the rescan lists it.
  const logging::Level level = logging::max_level();
  logging::set_max_level(logging::Level::Debug);
  scantest::LogCapture log;
  ASSERT_TRUE(trigger_full_rescan(picker, shared_frecency_new()));
  const std::string listed = "existing files from new directory " + (root_ / "sub").string();
  EXPECT_TRUE(eventually([&] { return log.contains(listed); }));
  logging::set_max_level(level);
  EXPECT_THAT(scantest::table_paths(picker), Contains("moved/kept.txt"));
  for (const std::string& rel : special) EXPECT_FALSE(is_live(picker, rel)) << rel;
  std::filesystem::remove_all(staging);
}

TEST_F(WatcherTest, RemovingAFolderRecursivelyRemovesItsFiles) {
  dir_.write("tree/a.txt", "a");
  dir_.write("tree/sub/b.txt", "b");
  dir_.write("tree/sub/deeper/c.txt", "c");
  dir_.write("tree2/d.txt", "d");
  SharedPicker picker = watchtest::start_watched(root_);
  ASSERT_EQ(live_paths(picker).size(), 4u);

  shell("rm -rf " + sh_path("tree"));
  EXPECT_TRUE(eventually([&] { return live_paths(picker) == std::set<std::string>{"tree2/d.txt"}; }));
}

TEST_F(WatcherTest, FoldersMovedInBringAllTheirFilesAndMovedOutTakeThem) {
  testsupport::TempDir outside;
  // Same file system, so mv renames instead of copying.
  const std::filesystem::path staging = root_.parent_path() / (root_.filename().string() + "-staging");
  std::filesystem::create_directories(staging / "pkg" / "lib" / "deep");
  std::ofstream(staging / "pkg" / "top.txt") << "t";
  std::ofstream(staging / "pkg" / "lib" / "mid.txt") << "m";
  std::ofstream(staging / "pkg" / "lib" / "deep" / "low.txt") << "l";
  dir_.write("base.txt", "b");
  SharedPicker picker = watchtest::start_watched(root_);

  shell("mv '" + (staging / "pkg").string() + "' " + sh_path("pkg"));
  const std::set<std::string> all = {"base.txt", "pkg/top.txt", "pkg/lib/mid.txt", "pkg/lib/deep/low.txt"};
  EXPECT_TRUE(eventually([&] { return live_paths(picker) == all; })) << "moved in";

  // Files written after the move are seen too: the new folders are watched.
  dir_.write("pkg/lib/deep/later.txt", "x");
  EXPECT_TRUE(eventually([&] { return is_live(picker, "pkg/lib/deep/later.txt"); }));

  shell("mv " + sh_path("pkg") + " '" + (staging / "pkg").string() + "'");
  EXPECT_TRUE(eventually([&] { return live_paths(picker) == std::set<std::string>{"base.txt"}; })) << "moved out";
  std::filesystem::remove_all(staging);
}

TEST_F(WatcherTest, EditingGitignoreRescansWithTheNewRules) {
  scantest::git_init(root_);
  dir_.write(".gitignore", "*.tmp\n");
  dir_.write("app.log", "l");
  dir_.write("keep.txt", "k");
  dir_.write("scratch.tmp", "s");
  SharedPicker picker = watchtest::start_watched(root_);
  ASSERT_TRUE(is_live(picker, "app.log"));
  ASSERT_FALSE(is_live(picker, "scratch.tmp"));

  append(root_ / ".gitignore", "*.log\n");
  EXPECT_TRUE(eventually([&] { return !is_live(picker, "app.log"); }));
  EXPECT_TRUE(is_live(picker, "keep.txt"));

  dir_.write(".gitignore", "");
  EXPECT_TRUE(eventually([&] { return is_live(picker, "app.log") && is_live(picker, "scratch.tmp"); }));

  // Files git ignores are not added, nor are the files of ignored folders.
  dir_.write(".gitignore", "out/\n*.o\n");
  EXPECT_TRUE(eventually([&] { return is_live(picker, ".gitignore") && !is_live(picker, "app.o"); }));
  dir_.write("app.o", "o");
  dir_.write("out/bin", "b");
  dir_.write("seen.c", "c");
  EXPECT_TRUE(eventually([&] { return is_live(picker, "seen.c"); }));
  EXPECT_THAT(live_paths(picker), Not(Contains("app.o")));
  EXPECT_THAT(live_paths(picker), Not(Contains("out/bin")));
}

TEST_F(WatcherTest, GitStatusesFollowEditsStagingAndCommits) {
  scantest::git_init(root_);
  dir_.write("tracked.txt", "v1\n");
  git(root_, "add -A");
  git(root_, "commit -qm init");
  SharedPicker picker = watchtest::start_watched(root_);

  append(root_ / "tracked.txt", "v2\n");
  EXPECT_TRUE(eventually([&] { return status_of(picker, "tracked.txt") == git_status_bits::kWtModified; }))
      << "modified";

  dir_.write("fresh.txt", "new\n");
  EXPECT_TRUE(eventually([&] { return status_of(picker, "fresh.txt") == git_status_bits::kWtNew; }))
      << "untracked";

  git(root_, "add tracked.txt fresh.txt");
  EXPECT_TRUE(eventually([&] {
    return status_of(picker, "tracked.txt") == git_status_bits::kIndexModified &&
           status_of(picker, "fresh.txt") == git_status_bits::kIndexNew;
  })) << "staged";

  git(root_, "commit -qm second");
  EXPECT_TRUE(eventually([&] { return status_of(picker, "tracked.txt") == 0u && status_of(picker, "fresh.txt") == 0u; }))
      << "committed";
}

TEST_F(WatcherTest, APickerBelowTheRepositoryTopSeesStagingThroughGitsFolder) {
  // The base does not hold .git, which is then watched on its own.
  scantest::git_init(root_);
  dir_.write("sub/doc.txt", "v1\n");
  dir_.write("top.txt", "t\n");
  git(root_, "add -A");
  git(root_, "commit -qm init");
  SharedPicker picker = watchtest::start_watched(root_ / "sub");
  ASSERT_EQ(live_paths(picker), std::set<std::string>{"doc.txt"});

  append(root_ / "sub" / "doc.txt", "v2\n");
  EXPECT_TRUE(eventually([&] { return status_of(picker, "doc.txt") == git_status_bits::kWtModified; }));
  git(root_, "add sub/doc.txt");
  EXPECT_TRUE(eventually([&] { return status_of(picker, "doc.txt") == git_status_bits::kIndexModified; }));
  git(root_, "commit -qm second");
  EXPECT_TRUE(eventually([&] { return status_of(picker, "doc.txt") == 0u; }));
}

TEST_F(WatcherTest, TheGitBoostReordersSearchResults) {
  scantest::git_init(root_);
  dir_.write("alpha/notes.md", "a\n");
  dir_.write("beta/notes.md", "b\n");
  git(root_, "add -A");
  git(root_, "commit -qm init");
  SharedPicker picker = watchtest::start_watched(root_);
  std::vector<std::string> before = watchtest::search(picker, "notes.md");
  ASSERT_GE(before.size(), 2u);
  // Both score alike; editing the one behind puts it in front.
  const std::string behind = before[0] == "alpha/notes.md" ? "beta/notes.md" : "alpha/notes.md";
  append(root_ / behind, "edited\n");
  EXPECT_TRUE(eventually([&] {
    std::vector<std::string> now = watchtest::search(picker, "notes.md");
    return !now.empty() && now[0] == behind;
  }));
}

TEST_F(WatcherTest, AFullTableRescansInsteadOfDroppingFiles) {
  dir_.write("seed.txt", "s");
  SharedPicker picker = watchtest::start_watched(root_);
  scantest::LogCapture log;
  // The table has 1024 spare slots; 1100 new files cannot all be appended.
  for (int batch = 0; batch < 11; ++batch) {
    for (int i = 0; i < 100; ++i) dir_.write("many/" + std::to_string(batch) + "-" + std::to_string(i), "x");
  }
  EXPECT_TRUE(eventually([&] { return live_paths(picker).size() == 1101u; }));
  // Whether by the batch limit or by the full table, a rescan put the files
  // in the scanned part of the table: at least the 1025 that outgrew the
  // spare slots. Files written after the rescan began may come as added.
  EXPECT_TRUE(eventually([&] { return scantest::table_paths(picker).size() >= 1025u; }))
      << scantest::table_paths(picker).size();
  EXPECT_TRUE(log.contains("Triggering full rescan") || log.contains("Watcher faced limit of index overflow"));
}

// With no folder slot left, a file in a new folder is refused, not added
// without its folder's record, and the refusal brings the rescan.
TEST_F(WatcherTest, AFullFolderTableRescansInsteadOfAddingAFileWithoutItsFolder) {
  dir_.write("seed/s.txt", "s");
  SharedPicker picker = watchtest::start_watched(root_);
  {
    PickerWriteGuard guard = picker.write();
    FileSync& sync = (*guard)->sync_data;
    std::vector<DirItem> dirs(sync.dirs.begin(), sync.dirs.end());
    sync.dirs = StableVec<DirItem>(std::move(dirs), 0);
  }
  scantest::LogCapture log;
  dir_.write("fresh/new.txt", "n");
  EXPECT_TRUE(eventually([&] { return log.contains("Watcher faced limit of index overflow. Triggering rescan"); }));
  EXPECT_TRUE(eventually([&] { return std::ranges::count(scantest::table_paths(picker), "fresh/new.txt") == 1; }));
  EXPECT_EQ(live_paths(picker), (std::set<std::string>{"fresh/new.txt", "seed/s.txt"}));
}

TEST_F(WatcherTest, TheOwnerThreadCarriesItsNameCutForLinux) {
  SharedPicker picker = watchtest::start_watched(root_);
  auto thread_names = [] {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      names.push_back(name);
    }
    return names;
  };
  // The thread names itself once it runs, which may be after the start returns.
  EXPECT_TRUE(eventually([&] { return std::ranges::count(thread_names(), "quarn-watcher-o") > 0; }))
      << testing::PrintToString(thread_names());
}

TEST_F(WatcherTest, StopsWithItsPicker) {
  dir_.write("a.txt", "a");
  scantest::LogCapture log;
  {
    SharedPicker picker = watchtest::start_watched(root_);
    *picker.write() = std::nullopt;
  }
  EXPECT_TRUE(eventually([&] { return log.contains("Background file watcher stop signaled"); }));
  EXPECT_TRUE(eventually([&] { return log.contains("Background watcher is stopped"); }));
}

}  // namespace
}  // namespace quarn

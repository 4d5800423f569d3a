// Following the repository that holds a watched folder: the folders watched
// outside the base for each layout, the batches that make the watcher look
// again, and statuses that only those folders' changes can bring.
#include "quarn-search/src/watcher/git_follow.h"

#include <gtest/gtest.h>

#include <fstream>

#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/watcher/watcher_fixture.h"
#include "tests/support/git_cli.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scantest::git;
using watchtest::eventually;
using watchtest::status_of;
using Watched = std::vector<std::string>;
using watchtest::kGitDeadline;

class GitFollowTest : public ::testing::Test {
 protected:
  GitFollowTest() : root_(*canonicalize_path(dir_.path())) {}

  // A repository with a.txt and lib/b.txt committed on `main`.
  void make_repository(const fs::path& dir) {
    fs::create_directories(dir / "lib");
    scantest::git_init(dir);
    git(dir, "checkout -q -b main");
    std::ofstream(dir / "a.txt") << "a\n";
    std::ofstream(dir / "lib" / "b.txt") << "b\n";
    git(dir, "add -A");
    git(dir, "commit -qm init");
  }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  fs::path root_;
};

// Only what lies outside the base gets a watch of its own: the base's
// recursive watch already covers the rest. Dropping the repository drops
// them all.
TEST_F(GitFollowTest, WatchesTheRepositoryFoldersOutsideTheBaseOnly) {
  make_repository(root_ / "plain");
  make_repository(root_ / "main");
  git(root_ / "main", "worktree add -q ../wt -b side");
  fs::create_directories(root_ / "sep");
  git(root_, "init -q --separate-git-dir '" + (root_ / "store").string() + "' sep");
  const fs::path main_git = root_ / "main" / ".git";
  struct Case {
    const char* name;
    fs::path base;
    Watched watched;
  };
  const Case cases[] = {
      {"plain repository", root_ / "plain", {}},
      {"a folder below the top", root_ / "plain" / "lib",
       {(root_ / "plain" / ".git").string(), (root_ / "plain" / ".git" / "refs" / "heads").string()}},
      {"linked work tree", root_ / "wt",
       {(main_git / "worktrees" / "wt").string(), main_git.string(), (main_git / "refs" / "heads").string()}},
      {"separate git folder", root_ / "sep", {(root_ / "store").string(), (root_ / "store" / "refs" / "heads").string()}},
  };
  auto debouncer = fswatch::new_debouncer([](fswatch::DebounceResult) {});
  ASSERT_TRUE(debouncer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitDirWatches watches(c.base);
    watches.attach(debouncer->get());
    const std::optional<GitDirs> dirs = discover_git_dirs(c.base);
    ASSERT_TRUE(dirs);
    watches.follow(dirs);
    EXPECT_EQ(watches.watched(), c.watched);
    watches.follow(std::nullopt);
    EXPECT_EQ(watches.watched(), Watched{});
    watches.detach();
  }
}

// Which batches make the watcher look for the repository again. While none
// is known, every batch does; with one, only a ".git" entry of the base or
// above it, or the repository's own folders themselves.
TEST(MayMoveRepository, AnyWithoutARepositoryElseAGitEntryOfTheBaseOrAboveOrTheGitFolders) {
  const fs::path base = "/w/proj";
  const GitDirs plain{"/w/proj", "/w/proj/.git", "/w/proj/.git"};
  const GitDirs linked{"/w/proj", "/w/main/.git/worktrees/p", "/w/main/.git"};
  struct Case {
    const char* path;
    std::optional<GitDirs> dirs;
    bool moves;
  };
  const Case cases[] = {
      {"/w/proj/.git", std::nullopt, true},
      {"/w/proj/a.txt", std::nullopt, true},
      {"/w/other/.git", std::nullopt, true},
      {"/w/proj/.git", plain, true},
      {"/w/.git", plain, true},
      {"/w/proj", plain, false},
      {"/w/proj/.git/index", plain, false},
      {"/w/proj/.git/refs/heads/main", plain, false},
      {"/w/proj/a.txt", plain, false},
      {"/w/proj/sub", plain, false},
      {"/w/proj/sub/.git", plain, false},
      {"/w/proj/sub/.git/HEAD", plain, false},
      {"/w/other/.git", plain, false},
      {"/w/proj/.git", linked, true},
      {"/w/proj", linked, false},
      {"/w/main/.git/worktrees/p", linked, true},
      {"/w/main/.git", linked, true},
      {"/w/main/.git/worktrees/p/index", linked, false},
      {"/w/main/.git/refs/heads/side", linked, false},
      {"/w/main", linked, false},
  };
  for (const Case& c : cases) {
    std::vector<fswatch::Event> events = {fswatch::Event::data_changed(fswatch::DataChange::Content, c.path)};
    EXPECT_EQ(may_move_repository(events, base, c.dirs), c.moves) << c.path << (c.dirs ? " in a repository" : "");
  }
}

// The work tree's branch lives only in packed-refs; deleting it from the
// main work tree rewrites that file in the common folder and nothing in the
// work tree's own: HEAD is then unborn and every tracked file staged new.
TEST_F(GitFollowTest, ABranchInPackedRefsChangedFromTheMainWorkTreeIsSeen) {
  make_repository(root_ / "main");
  git(root_ / "main", "branch side");
  git(root_ / "main", "worktree add -q ../wt side");
  git(root_ / "main", "pack-refs --all");
  ASSERT_FALSE(fs::exists(root_ / "main" / ".git" / "refs" / "heads" / "side"));
  SharedPicker picker = watchtest::start_watched(root_ / "wt");
  ASSERT_EQ(status_of(picker, "a.txt").value_or(0), 0u);

  git(root_ / "main", "update-ref -d refs/heads/side");
  EXPECT_TRUE(eventually([&] { return status_of(picker, "a.txt") == git_status_bits::kIndexNew; }, kGitDeadline))
      << status_of(picker, "a.txt").value_or(0);
  // Asked only now: a status that refreshes the index writes the work
  // tree's own folder, which is watched anyway.
  EXPECT_EQ(testsupport::git_output(root_ / "wt", "status --porcelain=v1 a.txt"), "A  a.txt\n");
}

// No repository when the watcher starts; one is made above the base. The
// next change in the base finds it upwards, and its folders are watched
// from then on, so staging from the top is seen too.
TEST_F(GitFollowTest, ARepositoryMadeAboveTheBaseIsFollowed) {
  const fs::path top = root_ / "top";
  fs::create_directories(top / "sub");
  std::ofstream(top / "sub" / "doc.txt") << "d1\n";
  SharedPicker picker = watchtest::start_watched(top / "sub");
  ASSERT_FALSE(status_of(picker, "doc.txt"));

  scantest::git_init(top);
  git(top, "add -A");
  git(top, "commit -qm init");
  std::ofstream(top / "sub" / "doc.txt", std::ios::app) << "d2\n";
  EXPECT_TRUE(eventually([&] { return status_of(picker, "doc.txt") == git_status_bits::kWtModified; }, kGitDeadline));
  git(top, "add sub/doc.txt");
  EXPECT_TRUE(eventually([&] { return status_of(picker, "doc.txt") == git_status_bits::kIndexModified; }, kGitDeadline));
  git(top, "commit -qm second");
  EXPECT_TRUE(eventually([&] { return status_of(picker, "doc.txt") == 0u; }, kGitDeadline));
}

// A repository made between the base and the one that holds it: nothing
// there is watched, so it is only seen when a rescan looks again, and from
// then on it is the one followed.
TEST_F(GitFollowTest, ARepositoryMadeBetweenIsFollowedAfterARescan) {
  const fs::path top = root_ / "top";
  const fs::path mid = top / "mid";
  fs::create_directories(mid / "sub");
  std::ofstream(mid / "sub" / "doc.txt") << "d1\n";
  scantest::git_init(top);
  git(top, "add -A");
  git(top, "commit -qm init");
  SharedPicker picker = watchtest::start_watched(mid / "sub");

  scantest::git_init(mid);
  git(mid, "add -A");
  git(mid, "commit -qm nested");
  std::ofstream(mid / "sub" / ".gitignore") << "*.log\n";
  ASSERT_TRUE(eventually([&] { return status_of(picker, ".gitignore") == git_status_bits::kWtNew; }, kGitDeadline));
  std::ofstream(mid / "sub" / "doc.txt", std::ios::app) << "d2\n";
  EXPECT_TRUE(eventually([&] { return status_of(picker, "doc.txt") == git_status_bits::kWtModified; }, kGitDeadline));
  git(mid, "add sub/doc.txt");
  EXPECT_TRUE(eventually([&] { return status_of(picker, "doc.txt") == git_status_bits::kIndexModified; }, kGitDeadline));
}

}  // namespace
}  // namespace quarn

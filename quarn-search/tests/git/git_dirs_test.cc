// Where each layout git supports keeps a work tree's HEAD and index and its
// branches, made with the git command line and found at the work tree
// itself and upwards from a folder inside it.
#include "quarn-search/src/git/git_dirs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using scantest::git;

std::string describe(const std::optional<GitDirs>& dirs) {
  if (!dirs) return "none";
  return dirs->workdir.string() + " | " + dirs->git_dir.string() + " | " + dirs->common_dir.string();
}

class GitDirsTest : public ::testing::Test {
 protected:
  GitDirsTest() : root_(*canonicalize_path(dir_.path())) {}

  // A repository with one commit and a folder "lib" holding a file.
  void make_repository(const fs::path& dir) {
    fs::create_directories(dir / "lib");
    scantest::git_init(dir);
    std::ofstream(dir / "lib" / "a.txt") << "a\n";
    git(dir, "add -A");
    git(dir, "commit -qm init");
  }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  fs::path root_;
};

TEST_F(GitDirsTest, EachLayoutFoundAtTheWorkTreeAndFromInsideIt) {
  make_repository(root_ / "plain");

  make_repository(root_ / "main");
  git(root_ / "main", "worktree add -q ../wt -b side");

  make_repository(root_ / "origin");
  fs::create_directories(root_ / "super");
  scantest::git_init(root_ / "super");
  git(root_ / "super", "-c protocol.file.allow=always submodule add -q '" + (root_ / "origin").string() + "' sub");

  // Kept apart: no ".git" anywhere in the repository's own paths.
  fs::create_directories(root_ / "sep");
  git(root_, "init -q --separate-git-dir '" + (root_ / "store").string() + "' sep");
  git(root_ / "sep", "-c user.name=t -c user.email=t@example.invalid commit -q --allow-empty -m init");
  fs::create_directories(root_ / "sep" / "lib");
  git(root_ / "sep", "worktree add -q ../sepwt -b other");
  fs::create_directories(root_ / "sepwt" / "lib");

  struct Case {
    const char* name;
    fs::path workdir;
    fs::path git_dir;
    fs::path common_dir;
  };
  const Case cases[] = {
      {"plain", root_ / "plain", root_ / "plain" / ".git", root_ / "plain" / ".git"},
      {"linked work tree", root_ / "wt", root_ / "main" / ".git" / "worktrees" / "wt", root_ / "main" / ".git"},
      {"submodule", root_ / "super" / "sub", root_ / "super" / ".git" / "modules" / "sub",
       root_ / "super" / ".git" / "modules" / "sub"},
      {"separate git folder", root_ / "sep", root_ / "store", root_ / "store"},
      {"linked work tree of a separate git folder", root_ / "sepwt", root_ / "store" / "worktrees" / "sepwt",
       root_ / "store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GitDirs want{c.workdir, c.git_dir, c.common_dir};
    EXPECT_EQ(describe(git_dirs_at(c.workdir)), describe(want));
    EXPECT_EQ(describe(discover_git_dirs(c.workdir)), describe(want));
    // Searched upwards: the repository's top is not the folder asked about.
    EXPECT_EQ(describe(discover_git_dirs(c.workdir / "lib")), describe(want));
    EXPECT_EQ(describe(git_dirs_at(c.workdir / "lib")), "none");
  }
}

// `git init` in a folder above the base: found from the base, not at it.
TEST_F(GitDirsTest, ARepositoryAboveTheBaseIsFoundFromIt) {
  fs::create_directories(root_ / "top" / "sub");
  EXPECT_EQ(describe(discover_git_dirs(root_ / "top" / "sub")), "none");
  scantest::git_init(root_ / "top");
  const GitDirs want{root_ / "top", root_ / "top" / ".git", root_ / "top" / ".git"};
  EXPECT_EQ(describe(discover_git_dirs(root_ / "top" / "sub")), describe(want));
  EXPECT_EQ(describe(git_dirs_at(root_ / "top" / "sub")), "none");
}

TEST_F(GitDirsTest, NoRepositoryWhereGitWouldOpenNone) {
  fs::create_directories(root_ / "loose" / "lib");
  fs::create_directories(root_ / "dangling");
  std::ofstream(root_ / "dangling" / ".git") << "gitdir: " << (root_ / "nowhere").string() << "\n";
  fs::create_directories(root_ / "empty" / ".git");
  for (const fs::path& dir : {root_ / "loose", root_ / "loose" / "lib", root_ / "dangling", root_ / "empty"}) {
    EXPECT_EQ(describe(git_dirs_at(dir)), "none") << dir;
    EXPECT_EQ(describe(discover_git_dirs(dir)), "none") << dir;
  }
}

}  // namespace
}  // namespace quarn

// Statuses through the watcher in the layouts git itself supports: a linked
// work tree, a submodule opened on its own, and a folder made a repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/watcher/watcher_fixture.h"
#include "tests/support/git_cli.h"
#include "tests/support/shell.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using scantest::git;
using watchtest::eventually;

using watchtest::kGitDeadline;

void append(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

std::uint32_t index_bits(char x) {
  switch (x) {
    case 'A': return git_status_bits::kIndexNew;
    case 'M': return git_status_bits::kIndexModified;
    case 'D': return git_status_bits::kIndexDeleted;
    default: return 0;
  }
}

std::uint32_t worktree_bits(char y) {
  switch (y) {
    case 'M': return git_status_bits::kWtModified;
    case 'D': return git_status_bits::kWtDeleted;
    default: return 0;
  }
}

// What `git status --porcelain=v1 -uall` says of each path it lists. It
// leaves the index as it is: a refreshed index would start the very
// refresh the watcher is to start by itself.
std::map<std::string, std::uint32_t> porcelain(const std::filesystem::path& workdir) {
  std::map<std::string, std::uint32_t> out;
  std::istringstream lines(
      testsupport::git_output(workdir, "--no-optional-locks status --porcelain=v1 -uall").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 4) continue;
    const std::string path = line.substr(3);
    out[path] = line.starts_with("??") ? git_status_bits::kWtNew : index_bits(line[0]) | worktree_bits(line[1]);
  }
  return out;
}

// The files a fresh scan would offer: tracked ones still on disk and
// untracked ones git does not ignore.
std::set<std::string> git_files(const std::filesystem::path& workdir) {
  std::set<std::string> out;
  std::istringstream lines(
      testsupport::git_output(workdir, "ls-files --cached --others --exclude-standard").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (std::filesystem::exists(workdir / line)) out.insert(line);
  }
  return out;
}

// Where the table and git disagree, one line each; empty when they agree
// path for path. No status and 0 both read as clean.
std::string differences(const SharedPicker& picker, const std::filesystem::path& workdir) {
  const std::map<std::string, std::uint32_t> want = porcelain(workdir);
  const std::set<std::string> files = git_files(workdir);
  const std::set<std::string> live = watchtest::live_paths(picker);
  std::ostringstream out;
  for (const std::string& path : files) {
    if (!live.contains(path)) out << "missing " << path << "\n";
  }
  for (const std::string& path : live) {
    if (!files.contains(path)) out << "extra " << path << "\n";
    auto found = want.find(path);
    const std::uint32_t expected = found == want.end() ? 0 : found->second;
    const std::uint32_t actual = watchtest::status_of(picker, path).value_or(0);
    if (expected != actual) out << path << ": table " << actual << ", git " << expected << "\n";
  }
  return out.str();
}

class GitLayoutTest : public ::testing::Test {
 protected:
  GitLayoutTest() : root_(*canonicalize_path(dir_.path())) {}

  // Two branches: `main` is checked out, `other` drops one file and
  // changes another.
  void make_repository(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    scantest::git_init(dir);
    git(dir, "checkout -q -b main");
    std::ofstream(dir / "a.txt") << "a1\n";
    std::filesystem::create_directories(dir / "lib");
    std::ofstream(dir / "lib" / "b.txt") << "b1\n";
    std::ofstream(dir / "gone.txt") << "g\n";
    git(dir, "add -A");
    git(dir, "commit -qm init");
    git(dir, "checkout -q -b other");
    std::filesystem::remove(dir / "gone.txt");
    std::ofstream(dir / "lib" / "b.txt") << "b2\n";
    git(dir, "commit -qam other");
    git(dir, "checkout -q main");
  }

  // The table agrees with git once the watcher has caught up.
  void expect_agrees(const SharedPicker& picker, const std::filesystem::path& workdir, const std::string& step) {
    EXPECT_TRUE(eventually([&] { return differences(picker, workdir).empty(); }, kGitDeadline))
        << step << ":\n" << differences(picker, workdir);
  }

  // Edits, a new file, staging, a commit and a switch to the other branch,
  // each checked against git.
  void walk_through_changes(const std::filesystem::path& workdir) {
    SharedPicker picker = watchtest::start_watched(workdir);
    expect_agrees(picker, workdir, "start");

    append(workdir / "a.txt", "a2\n");
    expect_agrees(picker, workdir, "edit");
    std::ofstream(workdir / "lib" / "new.txt") << "n\n";
    expect_agrees(picker, workdir, "new file");
    git(workdir, "add a.txt lib/new.txt");
    expect_agrees(picker, workdir, "git add");
    append(workdir / "a.txt", "a3\n");
    expect_agrees(picker, workdir, "edit after add");
    git(workdir, "commit -qam second");
    expect_agrees(picker, workdir, "commit");
    git(workdir, "checkout -q other");
    expect_agrees(picker, workdir, "branch switch");
    append(workdir / "lib" / "b.txt", "b3\n");
    git(workdir, "commit -qam third");
    expect_agrees(picker, workdir, "commit on the other branch");
  }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  std::filesystem::path root_;
};

TEST_F(GitLayoutTest, PlainRepository) {
  make_repository(root_ / "repo");
  walk_through_changes(root_ / "repo");
}

// ".git" is a file naming <main>/.git/worktrees/wt; the branches live in
// the main repository's folder.
TEST_F(GitLayoutTest, LinkedWorkTree) {
  make_repository(root_ / "main");
  git(root_ / "main", "branch side main");
  git(root_ / "main", "worktree add -q ../wt side");
  ASSERT_TRUE(std::filesystem::is_regular_file(root_ / "wt" / ".git"));
  walk_through_changes(root_ / "wt");
}

// The linked work tree removed and added again at the same path: its own
// git folder outside the base is made anew, and the base comes back with
// its ".git" already written. Whether the watcher saw the work tree gone
// or not, it follows the new one: edits, staging and a commit.
TEST_F(GitLayoutTest, ALinkedWorkTreeRemovedAndAddedAgain) {
  const std::filesystem::path main = root_ / "main";
  const std::filesystem::path wt = root_ / "wt";
  for (const bool seen_gone : {true, false}) {
    SCOPED_TRACE(seen_gone ? "the removal seen first" : "removed and added at once");
    std::filesystem::remove_all(root_);
    make_repository(main);
    git(main, "worktree add -q ../wt -b side");
    SharedPicker picker = watchtest::start_watched(wt);
    expect_agrees(picker, wt, "start");

    if (seen_gone) {
      git(main, "worktree remove --force ../wt");
      ASSERT_TRUE(eventually([&] { return watchtest::live_paths(picker).empty(); }, kGitDeadline));
      git(main, "worktree add -q ../wt -b again");
    } else {
      testsupport::shell("cd " + testsupport::quoted(main) +
                         " && git worktree remove --force ../wt && git worktree add -q ../wt -b again 2>/dev/null");
    }
    expect_agrees(picker, wt, "added again");
    append(wt / "a.txt", "a2\n");
    std::ofstream(wt / "new.txt") << "n\n";
    expect_agrees(picker, wt, "edits");
    git(wt, "add new.txt");
    expect_agrees(picker, wt, "git add");
    git(wt, "commit -qam again");
    expect_agrees(picker, wt, "commit");
  }
}

// A submodule's ".git" is a file too, naming <super>/.git/modules/sub.
TEST_F(GitLayoutTest, SubmoduleOpenedAsTheWorkspace) {
  make_repository(root_ / "origin");
  std::filesystem::create_directories(root_ / "super");
  scantest::git_init(root_ / "super");
  std::ofstream(root_ / "super" / "top.txt") << "t\n";
  git(root_ / "super", "add -A");
  git(root_ / "super", "commit -qm top");
  git(root_ / "super", "-c protocol.file.allow=always submodule add -q '" + (root_ / "origin").string() + "' sub");
  git(root_ / "super", "commit -qm sub");
  ASSERT_TRUE(std::filesystem::is_regular_file(root_ / "super" / "sub" / ".git"));
  git(root_ / "super" / "sub", "checkout -q main");
  walk_through_changes(root_ / "super" / "sub");
}

// No repository at the start: `git init`, add and commit while the watcher
// runs; removing ".git" again leaves what a scan without git gives.
TEST_F(GitLayoutTest, AFolderThatBecomesARepository) {
  const std::filesystem::path work = root_ / "work";
  std::filesystem::create_directories(work / "lib");
  std::ofstream(work / "a.txt") << "a\n";
  std::ofstream(work / "lib" / "b.txt") << "b\n";
  std::ofstream(work / ".hidden") << "h\n";
  SharedPicker picker = watchtest::start_watched(work);
  ASSERT_EQ(watchtest::live_paths(picker), (std::set<std::string>{"a.txt", "lib/b.txt"}));

  scantest::git_init(work);
  expect_agrees(picker, work, "git init");
  git(work, "add -A");
  expect_agrees(picker, work, "git add");
  git(work, "commit -qm init");
  expect_agrees(picker, work, "commit");
  append(work / "a.txt", "more\n");
  std::ofstream(work / "lib" / "c.txt") << "c\n";
  expect_agrees(picker, work, "edits");

  std::filesystem::remove_all(work / ".git");
  auto like_a_fresh_scan = [&] {
    const std::set<std::string> live = watchtest::live_paths(picker);
    if (live != std::set<std::string>{"a.txt", "lib/b.txt", "lib/c.txt"}) return false;
    return std::ranges::all_of(live, [&](const std::string& p) { return !watchtest::status_of(picker, p); });
  };
  EXPECT_TRUE(eventually(like_a_fresh_scan, kGitDeadline));

  // And once more a repository.
  scantest::git_init(work);
  git(work, "add a.txt");
  expect_agrees(picker, work, "second git init");
}

// The base lies below the work tree's top, so the repository's folder is
// watched on its own; when it goes, statuses go with it.
TEST_F(GitLayoutTest, ARepositoryAboveTheBaseThatGoesIsDropped) {
  make_repository(root_ / "repo");
  SharedPicker picker = watchtest::start_watched(root_ / "repo" / "lib");
  append(root_ / "repo" / "lib" / "b.txt", "b2\n");
  EXPECT_TRUE(eventually([&] { return watchtest::status_of(picker, "b.txt") == git_status_bits::kWtModified; },
                         kGitDeadline));
  std::filesystem::remove_all(root_ / "repo" / ".git");
  EXPECT_TRUE(eventually(
      [&] { return watchtest::is_live(picker, "b.txt") && !watchtest::status_of(picker, "b.txt"); }, kGitDeadline));
}

}  // namespace
}  // namespace quarn

// The repository detector against git: which folders git takes for a work
// tree's root, and where it says the repository's folders are.
#include "platform/walk/src/repository.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/walk/tests/walk_fixture.h"

namespace walk::testing {
namespace {

// What git says from dir: nothing when it finds no work tree there.
std::optional<GitRepository> git_view(const std::filesystem::path& dir) {
  // One call prints the top level, git folder and common folder as absolute paths, one per line;
  // stderr is dropped and a failing exit, as outside any work tree, yields nullopt through
  // sh_maybe.
  auto out = sh_maybe("cd " + quote(dir.string()) +
                      " && git rev-parse --path-format=absolute --show-toplevel --git-dir --git-common-dir"
                      " 2>/dev/null");
  if (!out) return std::nullopt;
  std::istringstream lines(*out);
  GitRepository r;
  // All three lines must be read; output with fewer counts as no repository.
  if (!std::getline(lines, r.work_tree) || !std::getline(lines, r.git_dir) || !std::getline(lines, r.common_dir))
    return std::nullopt;
  return r;
}

// A string form lets EXPECT_EQ compare and print both sides in one go, and makes an absent result
// on both sides compare equal as "none".
std::string describe(const std::optional<GitRepository>& r) {
  if (!r) return "none";
  return "{" + r->work_tree + ", " + r->git_dir + ", " + r->common_dir + "}";
}

// git worktree add needs a commit to check out; the identity is passed with -c because the
// sandbox's home holds no config.
void commit_one(const std::filesystem::path& repo) {
  sh("cd " + quote(repo.string()) +
     " && touch f && git add f && git -c user.name=t -c user.email=t@example.com commit -qm init");
}

struct DetectCase {
  const char* name;
  std::function<void(const std::filesystem::path& root)> make;
  const char* ask;  // the folder asked about, relative to the root
};

TEST(Repository, AgreesWithGitOnWhatIsARepository) {
  // Keeps the user's config and variables such as GIT_DIR out of both git and the detector for
  // every case.
  GitSandbox sandbox;
  const DetectCase cases[] = {
      {"work tree root", [](auto& t) { git_init(t / "r"); }, "r"},
      {"folder below a work tree", [](auto& t) { git_init(t / "r"); std::filesystem::create_directories(t / "r/a/b"); },
       "r/a/b"},
      {"plain folder", [](auto& t) { std::filesystem::create_directories(t / "p/q"); }, "p/q"},
      {"empty .git folder", [](auto& t) { std::filesystem::create_directories(t / "e/.git"); }, "e"},
      {"empty .git folder in a work tree",
       [](auto& t) { git_init(t / "r"); std::filesystem::create_directories(t / "r/e/.git"); }, "r/e"},
      {".git folder holding only HEAD",
       [](auto& t) {
         std::filesystem::create_directories(t / "h/.git");
         std::ofstream(t / "h/.git/HEAD") << "ref: refs/heads/main\n";
       },
       "h"},
      {"gitdir naming nowhere",
       [](auto& t) {
         std::filesystem::create_directories(t / "d");
         std::ofstream(t / "d/.git") << "gitdir: nowhere\n";
       },
       "d"},
      // git stops at such a file instead of looking further up.
      {"gitdir naming nowhere in a work tree",
       [](auto& t) {
         git_init(t / "r");
         std::filesystem::create_directories(t / "r/d/x");
         std::ofstream(t / "r/d/.git") << "gitdir: nowhere\n";
       },
       "r/d/x"},
      {"gitdir file, absolute",
       [](auto& t) { sh("git init -q --separate-git-dir=" + quote((t / "store").string()) + " " + quote((t / "w").string())); },
       "w"},
      {"gitdir file, relative",
       [](auto& t) {
         // --separate-git-dir writes an absolute gitdir line; it is rewritten to a relative one,
         // which git resolves against w.
         sh("git init -q --separate-git-dir=" + quote((t / "store").string()) + " " + quote((t / "w").string()));
         std::ofstream(t / "w/.git", std::ios::trunc) << "gitdir: ../store\n";
       },
       "w"},
      {"link to a .git folder",
       [](auto& t) {
         git_init(t / "r");
         std::filesystem::create_directories(t / "l");
         // The folder l has only a link named .git pointing at r's git folder.
         std::filesystem::create_directory_symlink(t / "r/.git", t / "l/.git");
       },
       "l"},
      {"linked work tree",
       [](auto& t) {
         git_init(t / "r");
         commit_one(t / "r");
         sh("cd " + quote((t / "r").string()) + " && git worktree add -q ../wt 2>/dev/null");
       },
       "wt"},
      {"bare repository", [](auto& t) { sh("git init -q --bare " + quote((t / "b.git").string())); }, "b.git"},
  };
  for (const auto& c : cases) {
    // A fresh folder per case, so no case sees another's files.
    testsupport::TempDir tmp;
    c.make(tmp.path());
    auto dir = tmp.path() / c.ask;
    auto git = git_view(dir);
    auto found = discover_repository(dir.string());
    EXPECT_EQ(describe(found), describe(git)) << c.name;
    // A work tree's root is where git's top level is the folder itself.
    auto at = repository_at(dir.string());
    // repository_at answers only for a work tree's root: for "r/a/b" git's top level is r, so none
    // is expected, while for "r" git's whole view is.
    auto expected_at = git && git->work_tree == dir.string() ? git : std::nullopt;
    EXPECT_EQ(describe(at), describe(expected_at)) << c.name;
  }
}

TEST(Repository, ManyThreadsAskAtOnce) {
  GitSandbox sandbox;
  testsupport::TempDir tmp;
  git_init(tmp.path() / "r");
  std::filesystem::create_directories(tmp.path() / "e/.git");
  std::vector<std::thread> threads;
  std::vector<int> right(8, 0);
  for (size_t i = 0; i < right.size(); ++i) {
    // i is copied so each thread adds only to its own slot in right, which needs no lock; all else
    // is shared by reference.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        bool ok = repository_at((tmp.path() / "r").string()).has_value() &&
                  !repository_at((tmp.path() / "e").string()).has_value();
        right[i] += ok;
      }
    });
  }
  // right is read only after every thread has been joined.
  for (auto& t : threads) t.join();
  // Each of the 8 threads must have got both answers right in all 20 rounds.
  for (int r : right) EXPECT_EQ(r, 20);
}

}  // namespace
}  // namespace walk::testing

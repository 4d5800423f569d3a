// Reading git's config for ignore rules: "~" expansion, which file wins,
// includes, and files that are broken or not files at all.
#include "platform/walk/src/git_config.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "platform/log/src/log.h"
#include "platform/walk/tests/walk_fixture.h"

namespace walk {
namespace {

using walk::testing::GitSandbox;
using walk::testing::git_init;

// An env with only the home set; every other field keeps its default.
GitEnv with_home(std::string home) {
  GitEnv env;
  env.home = std::move(home);
  return env;
}

TEST(ExpandTilde, HomeAndUsers) {
  GitEnv env = with_home("/home/u");
  EXPECT_EQ(expand_tilde("~/ig", env), "/home/u/ig");
  EXPECT_EQ(expand_tilde("~", env), "/home/u");
  EXPECT_EQ(expand_tilde("/abs/~/x", env), "/abs/~/x");
  // Another user's home comes from the system's user database. An unknown user leaves the path as
  // written, and so does an env with no home.
  EXPECT_EQ(expand_tilde("~root/x", env), "/root/x");
  EXPECT_EQ(expand_tilde("~no-such-user-here/x", env), "~no-such-user-here/x");
  EXPECT_EQ(expand_tilde("~/x", GitEnv{}), "~/x");
}

// A temp home, a repository in it and the env that names them; each case
// writes the files it needs.
struct Place {
  // Both references are to the loop's locals, so whatever a case changes in env is what
  // read_ignore_settings then reads.
  const testsupport::TempDir& tmp;
  GitEnv& env;
  GitRepository repo;
  std::string home() const { return tmp.path().string() + "/home"; }
  void home_file(const std::string& rel, std::string_view text) const { tmp.write("home/" + rel, text); }
  void repo_config(std::string_view text) const { tmp.write("repo/.git/config", text); }
};

struct SettingsCase {
  const char* name;
  std::function<void(Place&)> make;
  // The expected excludes file, with "H" for the home and "R" for the work
  // tree at its front; null for none.
  const char* excludes;
  bool ignore_case = false;
};

TEST(ReadIgnoreSettings, WhereGitFindsThem) {
  GitSandbox sandbox;
  const SettingsCase cases[] = {
      {"nothing set: the XDG default under the home", [](Place&) {}, "H/.config/git/ignore"},
      {"nothing set, XDG_CONFIG_HOME given", [](Place& s) { s.env.xdg_config_home = s.home() + "/xdg"; },
       "H/xdg/git/ignore"},
      {"an empty XDG_CONFIG_HOME counts as unset", [](Place& s) { s.env.xdg_config_home = ""; },
       "H/.config/git/ignore"},
      {"XDG config", [](Place& s) { s.home_file(".config/git/config", "[core]\n\texcludesFile = ~/from-xdg\n"); },
       "H/from-xdg"},
      {"~/.gitconfig wins over the XDG config",
       [](Place& s) {
         s.home_file(".config/git/config", "[core]\n\texcludesFile = ~/from-xdg\n");
         // Section and key names are in a different case here and the value is quoted with a
         // space, yet this file still wins.
         s.home_file(".gitconfig", "[Core]\n\tExcludesFile = \"~/from home\"\n");
       },
       "H/from home"},
      {"the repository's config wins over the global one",
       [](Place& s) {
         s.home_file(".gitconfig", "[core]\n\texcludesFile = ~/global\n");
         s.repo_config("[core]\n\texcludesFile = /from/repo\n");
       },
       "/from/repo"},
      {"include with a path relative to the including file",
       [](Place& s) {
         s.home_file(".gitconfig", "[include]\n\tpath = more/inc\n");
         s.home_file("more/inc", "[core]\n\texcludesFile = ~/included\n");
       },
       "H/included"},
      {"include with a ~/ path",
       [](Place& s) {
         s.home_file(".gitconfig", "[include]\n\tpath = ~/inc2\n");
         s.home_file("inc2", "[core]\n\texcludesFile = ~/included2\n");
       },
       "H/included2"},
      {"includeIf on this repository's git folder",
       [](Place& s) {
         // The trailing "/" lets the pattern match any git folder below the work tree, so the
         // repository's ".git" matches. The second section names a place where no repository lies.
         s.home_file(".gitconfig", "[includeIf \"gitdir:" + s.repo.work_tree + "/\"]\n\tpath = inc3\n"
                                   "[includeIf \"gitdir:/elsewhere/\"]\n\tpath = inc4\n");
         s.home_file("inc3", "[core]\n\texcludesFile = /matched\n\tignorecase = true\n");
         s.home_file("inc4", "[core]\n\texcludesFile = /not-matched\n");
       },
       "/matched", true},
      {"system config",
       [](Place& s) {
         s.home_file("sys", "[core]\n\texcludesFile = /from/system\n");
         s.env.config_system = s.home() + "/sys";
       },
       "/from/system"},
      {"system config left out under GIT_CONFIG_NOSYSTEM",
       [](Place& s) {
         s.home_file("sys", "[core]\n\texcludesFile = /from/system\n");
         s.env.config_system = s.home() + "/sys";
         s.env.no_system = true;
       },
       "H/.config/git/ignore"},
      {"GIT_CONFIG_GLOBAL replaces both user files",
       [](Place& s) {
         s.home_file(".gitconfig", "[core]\n\texcludesFile = /home-file\n");
         // The XDG file's ignorecase must not count either, since the case expects false.
         s.home_file(".config/git/config", "[core]\n\tignorecase = true\n");
         s.home_file("alt", "[core]\n\texcludesFile = /alt-file\n");
         s.env.config_global = s.home() + "/alt";
       },
       "/alt-file"},
      {"work tree config with extensions.worktreeConfig",
       [](Place& s) {
         // The config is rewritten with format version 1 and the extension set. The next case
         // shows the same config.worktree left out without them.
         s.repo_config("[core]\n\trepositoryformatversion = 1\n[extensions]\n\tworktreeConfig = true\n");
         s.tmp.write("repo/.git/config.worktree", "[core]\n\texcludesFile = /per-worktree\n");
       },
       "/per-worktree"},
      {"work tree config ignored without the extension",
       [](Place& s) { s.tmp.write("repo/.git/config.worktree", "[core]\n\texcludesFile = /per-worktree\n"); },
       "H/.config/git/ignore"},
      {"a relative path is taken from the work tree",
       [](Place& s) { s.repo_config("[core]\n\texcludesFile = rel/ignore\n"); }, "R/rel/ignore"},
      {"an empty value names no file and stops the default", [](Place& s) { s.repo_config("[core]\n\texcludesFile =\n"); },
       ""},
      {"a user that does not exist", [](Place& s) { s.repo_config("[core]\n\texcludesFile = ~nobody-here-at-all/x\n"); },
       nullptr},
      {"ignorecase spelt yes", [](Place& s) { s.repo_config("[core]\n\tignoreCase = yes\n"); }, "H/.config/git/ignore",
       true},
      {"ignorecase given without a value", [](Place& s) { s.home_file(".gitconfig", "[core]\n\tignorecase\n"); },
       "H/.config/git/ignore", true},
      {"ignorecase switched off again by the repository",
       [](Place& s) {
         s.home_file(".gitconfig", "[core]\n\tignorecase = true\n");
         s.repo_config("[core]\n\tignorecase = 0\n");
       },
       "H/.config/git/ignore", false},
  };
  // Each case gets a fresh temp folder, repository and env, so no file left by an earlier case can
  // change its answer.
  for (const auto& c : cases) {
    testsupport::TempDir tmp;
    git_init(tmp.path() / "repo");
    GitEnv env = with_home((tmp.path() / "home").string());
    std::filesystem::create_directories(tmp.path() / "home");
    auto repo = repository_at((tmp.path() / "repo").string());
    ASSERT_TRUE(repo) << c.name;
    Place place{tmp, env, *repo};
    c.make(place);
    auto got = read_ignore_settings(env, *repo);
    std::optional<std::string> want;
    if (c.excludes) {
      std::string w = c.excludes;
      // H or R is replaced by the home or the work tree and the rest is kept, so "H/from home"
      // becomes the temp home followed by "/from home". A null expectation stays absent, while ""
      // stays an empty path.
      if (w.starts_with("H")) w = place.home() + w.substr(1);
      if (w.starts_with("R")) w = repo->work_tree + w.substr(1);
      want = w;
    }
    EXPECT_EQ(got.excludes_file, want) << c.name;
    EXPECT_EQ(got.ignore_case, c.ignore_case) << c.name;
  }
}

TEST(ReadIgnoreSettings, BrokenAndOddFilesAreLeftOut) {
  GitSandbox sandbox;
  testsupport::TempDir tmp;
  git_init(tmp.path() / "repo");
  auto repo = repository_at((tmp.path() / "repo").string());
  ASSERT_TRUE(repo);
  std::string home = (tmp.path() / "home").string();
  GitEnv env = with_home(home);
  // The XDG config is the only valid file, so every check below expects its value.
  tmp.write("home/.config/git/config", "[core]\n\texcludesFile = /from-xdg\n");
  // A config that is a folder, or a FIFO nobody writes to, must not stop the
  // walk. (libgit2 itself opens ~/.gitconfig when it opens a repository, so
  // the FIFO stands where only this reader looks.)
  std::filesystem::create_directories(home + "/.gitconfig");
  // ~/.gitconfig is a folder at this point; reading must skip it and use the XDG value.
  EXPECT_EQ(read_ignore_settings(env, *repo).excludes_file, "/from-xdg");
  // Removed so that a regular ~/.gitconfig can be written in its place below.
  std::filesystem::remove(home + "/.gitconfig");
  // Opening a FIFO with no writer for reading blocks, so getting a result shows the reader passed
  // it by.
  ASSERT_EQ(mkfifo((home + "/system-fifo").c_str(), 0600), 0);
  env.config_system = home + "/system-fifo";
  EXPECT_EQ(read_ignore_settings(env, *repo).excludes_file, "/from-xdg");
  // Reset so that the broken-file check below sees only the home files.
  env.config_system.reset();

  // A file libgit2 cannot parse is skipped with a warning; the others still count.
  tmp.write("home/.gitconfig", "[core\n\texcludesFile = /broken\n");
  std::vector<std::string> lines;
  // Log lines are captured to check that the broken file is reported exactly once.
  logging::set_sink([&](std::string_view l) { lines.emplace_back(l); });
  auto got = read_ignore_settings(env, *repo);
  // The sink is restored before the checks, because the ASSERT below can return early and would
  // otherwise leave it capturing.
  logging::reset_sink();
  EXPECT_EQ(got.excludes_file, "/from-xdg");
  // Only one line is expected: the folder and FIFO checks ran before the sink was set, and the XDG
  // file parses without warning.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("git config file left out"), std::string::npos);
  EXPECT_NE(lines[0].find(".gitconfig"), std::string::npos);
}

}  // namespace
}  // namespace walk

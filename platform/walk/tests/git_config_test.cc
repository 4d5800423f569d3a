// Locating git's files by hand: config values, "~" expansion, where the
// global excludes file is, and what a ".git" file points at.
#include "platform/walk/src/git_config.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace walk {
namespace {

struct ConfigCase {
  const char* name;
  const char* text;
  std::optional<std::string> value;
};

TEST(GitConfigValue, Table) {
  const ConfigCase cases[] = {
      {"plain", "[core]\n\texcludesFile = /a/b\n", "/a/b"},
      {"names ignore case", "[CORE]\n  EXCLUDESFILE=/x\n", "/x"},
      {"other section", "[user]\n excludesfile = /x\n", std::nullopt},
      {"subsection is another section", "[core \"x\"]\n excludesfile = /x\n", std::nullopt},
      {"last one wins", "[core]\nexcludesfile = /1\n[user]\nname = n\n[core]\nexcludesfile = /2\n", "/2"},
      {"quotes and escapes", "[core]\nexcludesfile = \"/a b/\\\"q\\\"\\\\t\"\n", "/a b/\"q\"\\t"},
      {"comments", "# top\n[core] ; c\nexcludesfile = /a # trailing\n", "/a"},
      {"hash inside quotes", "[core]\nexcludesfile = \"/a#b\"\n", "/a#b"},
      {"continued line", "[core]\nexcludesfile = /a\\\n/b\n", "/a/b"},
      {"key on the header line", "[core] excludesfile = /h\n", "/h"},
      {"no value", "[core]\nexcludesfile\n", std::nullopt},
      {"empty value", "[core]\nexcludesfile =\n", ""},
      {"crlf", "[core]\r\nexcludesfile = /c\r\n", "/c"},
      {"similar key", "[core]\nexcludesfile2 = /x\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(git_config_value(c.text, "core", "excludesfile"), c.value) << c.name;
  }
}

TEST(ExpandTilde, HomeAndUsers) {
  GitEnv env{"/home/u", std::nullopt};
  EXPECT_EQ(expand_tilde("~/ig", env), "/home/u/ig");
  EXPECT_EQ(expand_tilde("~", env), "/home/u");
  EXPECT_EQ(expand_tilde("/abs/~/x", env), "/abs/~/x");
  EXPECT_EQ(expand_tilde("~root/x", env), "/root/x");
  EXPECT_EQ(expand_tilde("~no-such-user-here/x", env), "~no-such-user-here/x");
  EXPECT_EQ(expand_tilde("~/x", GitEnv{}), "~/x");
}

TEST(GlobalExcludesPath, DefaultsAndConfigs) {
  testsupport::TempDir home;
  std::string h = home.path().string();
  // Nothing configured: the XDG default, under $HOME/.config when XDG is unset or empty.
  EXPECT_EQ(global_excludes_path(GitEnv{h, std::nullopt}), h + "/.config/git/ignore");
  EXPECT_EQ(global_excludes_path(GitEnv{h, ""}), h + "/.config/git/ignore");
  EXPECT_EQ(global_excludes_path(GitEnv{h, "/xdg"}), "/xdg/git/ignore");
  EXPECT_EQ(global_excludes_path(GitEnv{}), std::nullopt);

  home.write(".config/git/config", "[core]\nexcludesfile = ~/from-xdg\n");
  EXPECT_EQ(global_excludes_path(GitEnv{h, std::nullopt}), h + "/from-xdg");
  home.write(".gitconfig", "[core]\nexcludesfile = /from-home\n");
  EXPECT_EQ(global_excludes_path(GitEnv{h, std::nullopt}), "/from-home");
  // A config that is not a regular file is not read.
  std::filesystem::remove(home.path() / ".gitconfig");
  std::filesystem::create_directory(home.path() / ".gitconfig");
  EXPECT_EQ(global_excludes_path(GitEnv{h, std::nullopt}), h + "/from-xdg");
}

TEST(ResolveGitDir, FolderAndGitFile) {
  testsupport::TempDir tmp;
  std::string d = tmp.path().string();
  EXPECT_EQ(resolve_git_dir(d, true), d + "/.git");
  tmp.write(".git", "gitdir: ../store  \r\n");
  EXPECT_EQ(resolve_git_dir(d, false), d + "/../store");
  tmp.write(".git", "gitdir:/abs/store\n");
  EXPECT_EQ(resolve_git_dir(d, false), "/abs/store");
  tmp.write(".git", "not a pointer\n");
  EXPECT_EQ(resolve_git_dir(d, false), std::nullopt);
  tmp.write(".git", "gitdir: \n");
  EXPECT_EQ(resolve_git_dir(d, false), std::nullopt);
}

TEST(GitCommonDir, LinkedWorktreePointsAtItsRepository) {
  testsupport::TempDir tmp;
  std::string gd = (tmp.path() / "main/.git/worktrees/wt").string();
  tmp.write("main/.git/worktrees/wt/commondir", "../..\n");
  EXPECT_EQ(git_common_dir(gd), gd + "/../..");
  std::string plain = (tmp.path() / "other").string();
  EXPECT_EQ(git_common_dir(plain), plain);
}

TEST(DiscoverRepository, NearestWorkTreeAbove) {
  testsupport::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "r/.git");
  std::filesystem::create_directories(tmp.path() / "r/a/b");
  auto found = discover_repository((tmp.path() / "r/a/b").string());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->work_tree, (tmp.path() / "r").string());
  EXPECT_EQ(found->git_dir, (tmp.path() / "r/.git").string());
  EXPECT_FALSE(discover_repository(tmp.path().string()));
}

}  // namespace
}  // namespace walk

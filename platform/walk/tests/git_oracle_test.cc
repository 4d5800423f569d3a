// The walker against git: on generated repositories the files it keeps must
// be exactly what `git ls-files --cached --others --exclude-standard` lists.
#include <fstream>
#include <iostream>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "platform/walk/tests/random_repo.h"
#include "platform/walk/tests/walk_fixture.h"

namespace walk::testing {
namespace {

// Names every entry found in only one of the two sets, walker side first, one per line in brackets
// so that trailing spaces stay visible; the result is empty when the sets are equal, and it serves
// only as a failure message.
std::string describe(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::string out;
  for (const auto& f : a)
    if (!b.count(f)) out += "  only walker: [" + f + "]\n";
  for (const auto& f : b)
    if (!a.count(f)) out += "  only git:    [" + f + "]\n";
  return out;
}

// Returns git's list so that callers can look at it further.
std::set<std::string> expect_same_as_git(const std::filesystem::path& base, const std::string& context = "") {
  // git's list is taken before the walk and is returned whatever the comparison shows, so callers
  // can run their own checks on it even when the walker disagrees.
  auto git = git_files(base);
  auto walked = walk_all(git_like(base));
  EXPECT_TRUE(walked.ok);
  // The set comparison cannot see a file reported twice, so the walker's duplicate count is
  // checked on its own.
  EXPECT_EQ(walked.duplicates, 0u);
  // EXPECT rather than ASSERT, so a mismatch is logged with the caller's context and the diff, and
  // the calling test goes on.
  EXPECT_EQ(walked.files, git) << context << describe(walked.files, git);
  return git;
}

// Each test gets a fresh sandbox for git's home and config, and a temporary folder. Members are
// built in declaration order, so tmp exists before repo's initializer calls tmp.path().
class GitOracle : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  testsupport::TempDir tmp;
  std::filesystem::path repo = tmp.path() / "repo";

  // Takes a path relative to the work tree and adds the "repo/" prefix that the temporary folder
  // needs; content defaults to empty.
  void write(const std::string& rel, std::string_view content = "") const { tmp.write("repo/" + rel, content); }
};

TEST_F(GitOracle, HandWrittenRulesOfEveryKind) {
  git_init(repo);
  write(".gitignore",
        "# comment\n"
        "*.log\n"
        "!important.log\n"
        "/root_only.txt\n"
        "build/\n"
        "!build/keep\n"
        "docs/**/*.tmp\n"
        "**/cache\n"
        "sp\\ \n"
        "trail.txt   \n"
        "\\#hash\n"
        "\\!bang\n"
        "[Tt]emp*\n"
        "lib/*/gen\n");
  // CRLF line ends. "!*.log" here re-includes sub/a.log, and "/anchored_sub" is anchored to sub,
  // so sub/deep/anchored_sub stays listed.
  write("sub/.gitignore", "!*.log\r\nlocal.txt\r\n/anchored_sub\r\n");
  // The mark bytes before the first rule must be skipped, or "excluded_by_info" would not be
  // hidden.
  tmp.write("repo/.git/info/exclude", "\xEF\xBB\xBF" "excluded_by_info\n");
  // core.excludesFile with a "~" path, read from the sandbox home; it is what hides f.swp.
  sandbox.home_dir().write(".gitconfig", "[core]\n\texcludesFile = ~/global_ignore\n");
  sandbox.home_dir().write("global_ignore", "*.swp\n");
  for (const char* f : {"a.log", "important.log", "root_only.txt", "sub/root_only.txt", "build/x", "build/keep",
                        "sub/build/y", "other/build", "docs/a/b/c.tmp", "docs/c.tmp", "docs/c.txt",
                        "x/cache/file", "cache", "sp ", "sp", "trail.txt", "#hash", "!bang", "Temp1", "temp2",
                        "tEmp", "excluded_by_info", "f.swp", "sub/a.log", "sub/local.txt", "sub/anchored_sub",
                        "sub/deep/anchored_sub", ".hidden", ".config/x", "lib/a/gen", "lib/a/b/gen", "plain.txt"})
    write(f, "x");

  auto git = git_files(repo);
  // The fixture does exercise both sides of the rules.
  for (const char* kept : {"important.log", "sub/root_only.txt", "other/build", "sp", "tEmp", "sub/a.log",
                           "sub/deep/anchored_sub", ".hidden", "lib/a/b/gen", "docs/c.txt"})
    EXPECT_TRUE(git.count(kept)) << kept;
  for (const char* gone : {"a.log", "root_only.txt", "build/keep", "docs/c.tmp", "cache", "sp ", "trail.txt",
                           "#hash", "!bang", "temp2", "excluded_by_info", "f.swp", "sub/local.txt", "lib/a/gen"})
    EXPECT_FALSE(git.count(gone)) << gone;
  // Checked once from the work tree's top, then from sub.
  expect_same_as_git(repo);
  // From a folder inside: the root's .gitignore still applies.
  expect_same_as_git(repo / "sub");
}

TEST_F(GitOracle, TrackedFilesAreListedToo) {
  git_init(repo);
  write(".gitignore", "*.o\n");
  write("a.c", "x");
  write("b.o", "x");
  write("d/e.c", "x");
  // "git add ." stages .gitignore, a.c and d/e.c but skips b.o, which "*.o" ignores; new.c is
  // written afterwards and stays untracked.
  sh("cd " + quote(repo.string()) + " && git add .");
  write("new.c", "x");
  auto git = git_files(repo);
  // Tracked and untracked-but-not-ignored files are both listed; only b.o is missing.
  EXPECT_EQ(git, (std::set<std::string>{".gitignore", "a.c", "d/e.c", "new.c"}));
  expect_same_as_git(repo);
}

// One place that can name the global excludes file; a null config means that file is not written
// for the case.
struct GlobalCase {
  const char* name;
  const char* xdg_config;   // $XDG_CONFIG_HOME/git/config, or null
  const char* home_config;  // ~/.gitconfig, or null
  const char* ignored;      // the file the global rules must hide
};

TEST_F(GitOracle, GlobalExcludesFileFromEachPlace) {
  const GlobalCase cases[] = {
      {"xdg default ignore", nullptr, nullptr, "g1"},
      {"xdg config", "[core]\n  excludesfile = ~/ex2\n", nullptr, "g2"},
      {"home config wins", "[core]\n  excludesfile = ~/ex2\n", "[Core]\n  ExcludesFile = \"~/ex3\"\n", "g3"},
  };
  git_init(repo);
  for (const char* f : {"g1", "g2", "g3", "other"}) write(f, "x");
  for (const auto& c : cases) {
    // Each case starts from a clean home: both configs are removed and all three excludes files
    // are written again, so only this case's configs decide which one git reads.
    std::filesystem::remove_all(sandbox.home() / ".config");
    std::filesystem::remove(sandbox.home() / ".gitconfig");
    // The default global ignore file, expected to hold when no config names core.excludesFile, as
    // in the first case.
    sandbox.home_dir().write(".config/git/ignore", "g1\n");
    sandbox.home_dir().write("ex2", "g2\n");
    sandbox.home_dir().write("ex3", "g3\n");
    if (c.xdg_config) sandbox.home_dir().write(".config/git/config", c.xdg_config);
    // The third case writes the section and key in another case and quotes the value, and expects
    // ~/.gitconfig to beat the XDG config.
    if (c.home_config) sandbox.home_dir().write(".gitconfig", c.home_config);
    auto git = git_files(repo);
    EXPECT_FALSE(git.count(c.ignored)) << c.name;
    // Four files, one hidden: three listed proves that exactly one of the three excludes files
    // took effect.
    EXPECT_EQ(git.size(), 3u) << c.name;
    expect_same_as_git(repo, c.name);
  }
}

TEST_F(GitOracle, GitFileNamesTheRepositoryFolder) {
  // ".git" as a file with an absolute gitdir, then with a relative one.
  auto store = tmp.path() / "store";
  // --separate-git-dir leaves repo/.git as a file naming the store by absolute path, so the
  // store's info/exclude holds for repo.
  sh("git init -q --separate-git-dir=" + quote(store.string()) + " " + quote(repo.string()));
  tmp.write("store/info/exclude", "hidden_by_exclude\n");
  write("hidden_by_exclude", "x");
  write("kept", "x");
  auto git = git_files(repo);
  // The ".git" file itself is never listed.
  EXPECT_EQ(git, (std::set<std::string>{"kept"}));
  expect_same_as_git(repo);

  // The relative gitdir is resolved from the folder holding ".git", so "../store" names the same
  // store and git's list must not change.
  std::ofstream(repo / ".git", std::ios::trunc) << "gitdir: ../store\n";
  EXPECT_EQ(git_files(repo), git);
  expect_same_as_git(repo);
}

TEST_F(GitOracle, LinkedWorktreeSharesInfoExclude) {
  git_init(repo);
  write("a", "x");
  // The commit gives "worktree add" something to check out; the identity is passed with -c so no
  // user config is needed. The worktree is created as tmp/wt, beside repo.
  sh("cd " + quote(repo.string()) +
     " && git add a && git -c user.name=t -c user.email=t@example.com commit -qm init"
     " && git worktree add -q ../wt 2>/dev/null");
  // Written in the main repository after the worktree exists; the worktree reads it too, so
  // wt/wt_only is hidden.
  tmp.write("repo/.git/info/exclude", "wt_only\n");
  tmp.write("wt/wt_only", "x");
  tmp.write("wt/b", "x");
  auto git = git_files(tmp.path() / "wt");
  // "a" comes from the checkout of the commit, "b" is untracked.
  EXPECT_EQ(git, (std::set<std::string>{"a", "b"}));
  expect_same_as_git(tmp.path() / "wt");
}

// A ".git" git would not open, in a folder "sub" that is the base or below
// it, with and without a repository around it. Where git finds no work tree
// (it refuses a "gitdir:" naming nowhere on its way up) no git rule applies.
TEST(GitOracleRepository, GitEntriesGitWouldNotOpen) {
  // Eight combinations, each built from scratch.
  for (bool outer : {true, false}) {
    for (bool at_base : {true, false}) {
      for (bool empty_folder : {true, false}) {
        std::string context = std::string(outer ? "in a repository, " : "outside any repository, ") +
                              (empty_folder ? "empty .git folder " : "dangling gitdir file ") +
                              (at_base ? "at the base" : "below the base");
        GitSandbox sandbox;
        testsupport::TempDir tmp;
        auto top = tmp.path() / "top";
        if (outer) {
          git_init(top);
          tmp.write("top/.git/info/exclude", "excluded\n");
        }
        // A global rule and rules at both levels, so any rule applied where git applies none shows
        // up as a missing file.
        sandbox.home_dir().write(".config/git/ignore", "*.g\n");
        tmp.write("top/.gitignore", "*.o\n");
        tmp.write("top/sub/.gitignore", "local\n");
        for (const char* f : {"x.o", "y", "sub/a.o", "sub/b", "sub/local", "sub/deep/c.o", "sub/excluded", "sub/z.g",
                              "sub/.hidden"})
          tmp.write("top/" + std::string(f), "x");
        if (empty_folder) {
          std::filesystem::create_directories(top / "sub/.git");
        } else {
          tmp.write("top/sub/.git", "gitdir: nowhere\n");
        }
        // At the base, the broken ".git" sits in the folder the walk starts from; below the base,
        // the walk starts at top.
        auto base = at_base ? top / "sub" : top;
        auto git = git_files_if_any(base);
        // git lists files only inside an outer repository, and not when it starts in sub beside
        // the dangling gitdir file. For example, outer with a dangling file at the base gives no
        // list, while outer with an empty folder at the base gives one.
        EXPECT_EQ(git.has_value(), outer && (empty_folder || !at_base)) << context;
        auto walked = walk_all(git_like(base));
        EXPECT_TRUE(walked.ok) << context;
        if (git) {
          // The outer rules reach into sub, which the fixture shows.
          EXPECT_FALSE(git->count(at_base ? "a.o" : "sub/a.o")) << context;
          EXPECT_TRUE(git->count(at_base ? "b" : "sub/b")) << context;
          EXPECT_EQ(walked.files, *git) << context << describe(walked.files, *git);
        } else {
          // With no list from git, the walker must apply no git rule at all, so its output equals
          // a walk with git rules switched off; sub/a.o then stays although "*.o" names it.
          WalkOptions no_git = git_like(base);
          no_git.git_ignore = false;
          auto plain = walk_all(no_git).files;
          EXPECT_TRUE(plain.count(at_base ? "a.o" : "sub/a.o")) << context;
          EXPECT_EQ(walked.files, plain) << context << describe(walked.files, plain);
        }
      }
    }
  }
}

// One way to set core.excludesFile; null fields are left unwritten.
struct ExcludesCase {
  const char* name;
  const char* home_config;    // ~/.gitconfig, or null
  const char* repo_config;    // appended to the repository's config, or null
  const char* extra_name;     // one more file in the home, or null
  const char* extra_text;
  const char* system_config;  // a system config named by GIT_CONFIG_SYSTEM, or null
  const char* global_config;  // a global config named by GIT_CONFIG_GLOBAL, or null
  const char* hidden;         // the file the global excludes must hide
  const char* kept;           // one that a losing setting would have hidden, or null
};

// core.excludesFile from every level and through includes, "@" standing for
// the sandbox's home and "%" for the work tree.
TEST(GitOracleConfig, ExcludesFileFromEveryLevel) {
  // Marks are filled in before writing. ex hides e1, rules/ex hides e2, ex-other hides e3; "kept"
  // is e3 where ex-other is the setting that must lose.
  const ExcludesCase cases[] = {
      {"repository config", nullptr, "[core]\n\texcludesFile = @/ex\n", nullptr, nullptr, nullptr, nullptr, "e1",
       nullptr},
      {"relative path in the repository config", nullptr, "[core]\n\texcludesFile = rules/ex\n", nullptr, nullptr,
       nullptr, nullptr, "e2", nullptr},
      {"include in ~/.gitconfig, relative", "[include]\n\tpath = inc\n", nullptr, "inc",
       "[core]\n\texcludesFile = ~/ex\n", nullptr, nullptr, "e1", nullptr},
      {"include in ~/.gitconfig, from ~/", "[include]\n\tpath = ~/inc\n", nullptr, "inc",
       "[core]\n\texcludesFile = ~/ex\n", nullptr, nullptr, "e1", nullptr},
      {"includeIf on the repository", "[includeIf \"gitdir:%/\"]\n\tpath = inc\n", nullptr, "inc",
       "[core]\n\texcludesFile = ~/ex\n", nullptr, nullptr, "e1", nullptr},
      {"system config", nullptr, nullptr, nullptr, nullptr, "[core]\n\texcludesFile = @/ex\n", nullptr, "e1",
       nullptr},
      {"repository config wins over ~/.gitconfig", "[core]\n\texcludesFile = ~/ex-other\n",
       "[core]\n\texcludesFile = @/ex\n", nullptr, nullptr, nullptr, nullptr, "e1", "e3"},
      {"GIT_CONFIG_GLOBAL instead of ~/.gitconfig", "[core]\n\texcludesFile = ~/ex-other\n", nullptr, nullptr,
       nullptr, nullptr, "[core]\n\texcludesFile = ~/ex\n", "e1", "e3"},
  };
  for (const auto& c : cases) {
    GitSandbox sandbox;
    testsupport::TempDir tmp;
    auto repo = tmp.path() / "repo";
    git_init(repo);
    std::string home = sandbox.home().string();
    // Replaces every "@" with the home path, then every "%" with the work tree path.
    auto fill = [&](const char* text) {
      std::string out = text;
      for (auto [mark, with] : {std::pair{'@', home}, std::pair{'%', repo.string()}})
        for (size_t at; (at = out.find(mark)) != std::string::npos;) out.replace(at, 1, with);
      return out;
    };
    sandbox.home_dir().write("ex", "e1\n");
    sandbox.home_dir().write("ex-other", "e3\n");
    tmp.write("repo/rules/ex", "e2\n");
    // The same names sit at the top and in sub, so each case's expectations hold from either base.
    for (const char* f : {"e1", "e2", "e3", "sub/e1", "sub/e2", "sub/e3", "sub/plain"}) tmp.write("repo/" + std::string(f), "x");
    if (c.home_config) sandbox.home_dir().write(".gitconfig", fill(c.home_config));
    if (c.extra_name) sandbox.home_dir().write(c.extra_name, fill(c.extra_text));
    if (c.repo_config) {
      // Appended after the config that git init wrote, adding a second core section.
      std::ofstream(repo / ".git/config", std::ios::app) << fill(c.repo_config);
    }
    // Empty unless the case writes a system or alternate global config; the path is then the file
    // written in the home.
    std::optional<std::string> system_file, global_file;
    if (c.system_config) {
      sandbox.home_dir().write("sysconfig", fill(c.system_config));
      system_file = home + "/sysconfig";
    }
    if (c.global_config) {
      sandbox.home_dir().write("altconfig", fill(c.global_config));
      global_file = home + "/altconfig";
    }
    testsupport::ScopedEnv system_env("GIT_CONFIG_SYSTEM", system_file);
    // GIT_CONFIG_NOSYSTEM gets "1" only when no system file is written, so the host's system
    // config is never read and the sandbox file is read only when the case asks for it.
    testsupport::ScopedEnv nosystem_env("GIT_CONFIG_NOSYSTEM", system_file ? std::nullopt : std::optional<std::string>("1"));
    testsupport::ScopedEnv global_env("GIT_CONFIG_GLOBAL", global_file);
    for (auto base : {repo, repo / "sub"}) {
      std::string context = std::string(c.name) + ", base " + base.string() + "\n";
      // From sub git lists sub/e1 as "e1", so the same names serve both bases.
      auto git = git_files(base);
      EXPECT_FALSE(git.count(c.hidden)) << context;
      if (c.kept) {
        // The losing setting's file must not have been read.
        EXPECT_TRUE(git.count(c.kept)) << context;
      }
      expect_same_as_git(base, context);
    }
  }
}

// A repository inside another reads its own config: its excludes file and
// its case setting hold inside it only, and each side matches git run there.
TEST(GitOracleConfig, NestedRepositoryReadsItsOwnConfig) {
  GitSandbox sandbox;
  testsupport::TempDir tmp;
  auto top = tmp.path() / "top";
  auto inner = top / "inner";
  git_init(top);
  git_init(inner);
  std::string home = sandbox.home().string();
  sandbox.home_dir().write("ex-outer", "*.a\n");
  sandbox.home_dir().write("ex-inner", "*.b\n");
  // Each repository gets its own excludes file through its own config: "*.a" for top, "*.b" for
  // inner.
  sh("git -C " + quote(top.string()) + " config core.excludesFile " + quote(home + "/ex-outer"));
  sh("git -C " + quote(inner.string()) + " config core.excludesFile " + quote(home + "/ex-inner"));
  sh("git -C " + quote(inner.string()) + " config core.ignorecase true");
  // The same "CASE" rule in both; only inner folds case, so top/case stays while inner/case is
  // hidden.
  tmp.write("top/.gitignore", "CASE\n");
  tmp.write("top/inner/.gitignore", "CASE\n");
  for (const char* f : {"x.a", "x.b", "case", "inner/y.a", "inner/y.b", "inner/case"}) tmp.write("top/" + std::string(f), "x");

  auto outer_git = git_files(top);
  auto inner_git = git_files(inner);
  EXPECT_FALSE(outer_git.count("x.a"));
  EXPECT_TRUE(outer_git.count("x.b"));
  EXPECT_TRUE(outer_git.count("case"));
  EXPECT_TRUE(inner_git.count("y.a"));
  EXPECT_FALSE(inner_git.count("y.b"));
  EXPECT_FALSE(inner_git.count("case"));
  // git shows the nested repository as one entry of the outer one.
  EXPECT_TRUE(outer_git.erase("inner/"));

  // A single walk from top must apply each repository's own config on its side of the boundary.
  auto walked = walk_all(git_like(top));
  ASSERT_TRUE(walked.ok);
  std::set<std::string> outer_walked, inner_walked;
  for (const auto& f : walked.files) {
    if (f.starts_with("inner/")) {
      // Drops the six characters of "inner/" so the names compare with git run inside inner.
      inner_walked.insert(f.substr(6));
    } else {
      outer_walked.insert(f);
    }
  }
  EXPECT_EQ(outer_walked, outer_git) << describe(outer_walked, outer_git);
  EXPECT_EQ(inner_walked, inner_git) << describe(inner_walked, inner_git);
}

// core.ignorecase folds every git rule, quirks included: a class member or
// an escaped letter keeps its case while the name is lowered.
TEST(GitOracleConfig, IgnoreCaseFoldsGitRules) {
  for (bool fold : {true, false}) {
    GitSandbox sandbox;
    testsupport::TempDir tmp;
    auto repo = tmp.path() / "repo";
    git_init(repo);
    // Set explicitly either way, so the result never depends on git's default.
    sh("git -C " + quote(repo.string()) + " config core.ignorecase " + (fold ? "true" : "false"));
    tmp.write("repo/.gitignore",
              "*.TXT\n"
              "!KEEP.txt\n"
              "Build/\n"
              "/Root.md\n"
              "Docs/*.C\n"
              "[A]x\n"
              "[a]y\n"
              "[A-C]z*\n"
              "\\Qq\n"
              "[[:upper:]]u\n"
              "[[:lower:]]w\n"
              "sub/Deep/\n"
              "Ab?d\n");
    tmp.write("repo/sub/.gitignore", "LOCAL\n");
    tmp.write("repo/.git/info/exclude", "EXCL\n");
    sandbox.home_dir().write(".config/git/ignore", "*.SWP\n");
    for (const char* f : {"a.txt", "B.Txt", "keep.txt", "build/x", "BUILD/y", "root.md", "sub/root.md", "docs/a.c",
                          "DOCS/b.C", "Ax", "ax", "ay", "Ay", "az1", "Bz2", "dz", "qq", "Qq", "uu", "Uu", "Ww",
                          "ww", "sub/local", "sub/Local", "sub/deep/f", "SUB/deep/g", "excl", "f.swp", "abcd", "ABCD",
                          ".GIT/config", "sub/.Git", "plain"})
      tmp.write("repo/" + std::string(f), "x");
    auto git = git_files(repo);
    std::string context = fold ? "ignorecase\n" : "case-sensitive\n";
    // Which names the rules hide depends on the setting.
    EXPECT_EQ(git.count("B.Txt"), fold ? 0u : 1u) << context;
    EXPECT_EQ(git.count("sub/Local"), fold ? 0u : 1u) << context;
    // When folding, ".GIT" is taken for the repository folder and left out.
    EXPECT_EQ(git.count(".GIT/config"), fold ? 0u : 1u) << context;
    // Folded, "!KEEP.txt" brings keep.txt back; unfolded, "*.TXT" never hid it.
    EXPECT_TRUE(git.count("keep.txt")) << context;
    expect_same_as_git(repo, context);
    expect_same_as_git(repo / "sub", context + "base sub\n");
  }
}

TEST(GitOracleRandom, RandomTreesAndRulesMatchGit) {
  constexpr uint32_t kSeed = 20261216;
  constexpr int kRounds = 20;
  size_t kept = 0, ignored = 0;
  for (int round = 0; round < kRounds; ++round) {
    GitSandbox sandbox;
    testsupport::TempDir tmp;
    auto repo = tmp.path() / "repo";
    // An empty --template gives a repository without template files, so only the generator's rules
    // apply.
    sh("git init -q --template= " + quote(repo.string()));
    // Each round has its own seed, shown in the context so that a failing round can be rebuilt.
    RandomRepo gen(kSeed + static_cast<uint32_t>(round), repo);
    gen.build(sandbox.home_dir(), repo / ".git");
    std::string context = "round " + std::to_string(round) + " (seed " + std::to_string(kSeed + round) + ")\n";
    auto listed = expect_same_as_git(repo, context);
    WalkOptions everything = git_like(repo);
    everything.git_ignore = false;
    // The files seen with git rules off, minus those git keeps, give the ignored count for this
    // round.
    size_t all = walk_all(everything).files.size();
    kept += listed.size();
    ignored += all - listed.size();
    // A folder inside the repository as the base, with rules above it. The
    // walker always walks its base, so only a folder git does not ignore.
    for (const auto& dir : gen.dirs()) {
      if (dir.empty()) continue;
      // The first listed name at or after "dir/"; if it starts with "dir/", git keeps a file
      // inside, so the folder itself is not ignored. Only the first such folder is checked each
      // round.
      auto inside = listed.lower_bound(dir + "/");
      if (inside == listed.end() || !inside->starts_with(dir + "/")) continue;
      expect_same_as_git(repo / dir, context + "base " + dir + "\n");
      break;
    }
    // True after any failure so far in this test; because the loop stops at the first failing
    // round, the dump belongs to that round.
    if (::testing::Test::HasFailure()) {
      // Leave the rule files in the log to reproduce the round.
      std::string rules = sh("cd " + quote(repo.string()) +
                             " && find . -name .gitignore -exec sh -c 'echo \"== $1\"; cat -A \"$1\"' _ {} \\;; "
                             "echo '== exclude'; cat -A .git/info/exclude 2>/dev/null; "
                             "echo '== global'; cat -A \"$HOME/global\" 2>/dev/null; true");
      ADD_FAILURE() << context << rules;
      break;
    }
  }
  // The generator gives rules that bite and rules that let files through.
  EXPECT_GT(kept, 200u);
  EXPECT_GT(ignored, 200u);
  std::cout << "random rounds: " << kept << " files kept, " << ignored << " ignored\n";
}

TEST(GitOracleRandom, RandomTreesUnderIgnoreCaseMatchGit) {
  constexpr uint32_t kSeed = 20270301;
  constexpr int kRounds = 12;
  size_t kept = 0, ignored = 0;
  for (int round = 0; round < kRounds; ++round) {
    GitSandbox sandbox;
    testsupport::TempDir tmp;
    auto repo = tmp.path() / "repo";
    sh("git init -q --template= " + quote(repo.string()) + " && git -C " + quote(repo.string()) +
       " config core.ignorecase true");
    RandomRepo gen(kSeed + static_cast<uint32_t>(round), repo, true);
    gen.build(sandbox.home_dir(), repo / ".git");
    std::string context = "ignorecase round " + std::to_string(round) + " (seed " + std::to_string(kSeed + round) + ")\n";
    auto listed = expect_same_as_git(repo, context);
    WalkOptions everything = git_like(repo);
    everything.git_ignore = false;
    kept += listed.size();
    // Same counting as the round above; no folder inside is used as the base here.
    ignored += walk_all(everything).files.size() - listed.size();
    if (::testing::Test::HasFailure()) {
      // Same dump of the rule files as in the other random test, for the first failing round.
      ADD_FAILURE() << context
                    << sh("cd " + quote(repo.string()) +
                          " && find . -name .gitignore -exec sh -c 'echo \"== $1\"; cat -A \"$1\"' _ {} \\;; "
                          "echo '== exclude'; cat -A .git/info/exclude 2>/dev/null; "
                          "echo '== global'; cat -A \"$HOME/global\" 2>/dev/null; true");
      break;
    }
  }
  EXPECT_GT(kept, 100u);
  EXPECT_GT(ignored, 100u);
  std::cout << "ignorecase rounds: " << kept << " files kept, " << ignored << " ignored\n";
}

}  // namespace
}  // namespace walk::testing

// The walker against git: on generated repositories the files it keeps must
// be exactly what `git ls-files --cached --others --exclude-standard` lists.
#include <fstream>
#include <iostream>
#include <random>

#include <gtest/gtest.h>

#include "platform/walk/tests/walk_fixture.h"

namespace walk::testing {
namespace {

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
  auto git = git_files(base);
  auto walked = walk_all(git_like(base));
  EXPECT_TRUE(walked.ok);
  EXPECT_EQ(walked.duplicates, 0u);
  EXPECT_EQ(walked.files, git) << context << describe(walked.files, git);
  return git;
}

class GitOracle : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  testsupport::TempDir tmp;
  std::filesystem::path repo = tmp.path() / "repo";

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
  write("sub/.gitignore", "!*.log\r\nlocal.txt\r\n/anchored_sub\r\n");
  tmp.write("repo/.git/info/exclude", "\xEF\xBB\xBF" "excluded_by_info\n");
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
  sh("cd " + quote(repo.string()) + " && git add .");
  write("new.c", "x");
  auto git = git_files(repo);
  EXPECT_EQ(git, (std::set<std::string>{".gitignore", "a.c", "d/e.c", "new.c"}));
  expect_same_as_git(repo);
}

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
    std::filesystem::remove_all(sandbox.home() / ".config");
    std::filesystem::remove(sandbox.home() / ".gitconfig");
    sandbox.home_dir().write(".config/git/ignore", "g1\n");
    sandbox.home_dir().write("ex2", "g2\n");
    sandbox.home_dir().write("ex3", "g3\n");
    if (c.xdg_config) sandbox.home_dir().write(".config/git/config", c.xdg_config);
    if (c.home_config) sandbox.home_dir().write(".gitconfig", c.home_config);
    auto git = git_files(repo);
    EXPECT_FALSE(git.count(c.ignored)) << c.name;
    EXPECT_EQ(git.size(), 3u) << c.name;
    expect_same_as_git(repo, c.name);
  }
}

TEST_F(GitOracle, GitFileNamesTheRepositoryFolder) {
  // ".git" as a file with an absolute gitdir, then with a relative one.
  auto store = tmp.path() / "store";
  sh("git init -q --separate-git-dir=" + quote(store.string()) + " " + quote(repo.string()));
  tmp.write("store/info/exclude", "hidden_by_exclude\n");
  write("hidden_by_exclude", "x");
  write("kept", "x");
  auto git = git_files(repo);
  EXPECT_EQ(git, (std::set<std::string>{"kept"}));
  expect_same_as_git(repo);

  std::ofstream(repo / ".git", std::ios::trunc) << "gitdir: ../store\n";
  EXPECT_EQ(git_files(repo), git);
  expect_same_as_git(repo);
}

TEST_F(GitOracle, LinkedWorktreeSharesInfoExclude) {
  git_init(repo);
  write("a", "x");
  sh("cd " + quote(repo.string()) +
     " && git add a && git -c user.name=t -c user.email=t@example.com commit -qm init"
     " && git worktree add -q ../wt 2>/dev/null");
  tmp.write("repo/.git/info/exclude", "wt_only\n");
  tmp.write("wt/wt_only", "x");
  tmp.write("wt/b", "x");
  auto git = git_files(tmp.path() / "wt");
  EXPECT_EQ(git, (std::set<std::string>{"a", "b"}));
  expect_same_as_git(tmp.path() / "wt");
}

// Random trees with random rule files, every one checked against git.
class RandomRepo {
 public:
  RandomRepo(uint32_t seed, const std::filesystem::path& root) : rng_(seed), root_(root) {}

  void build(const testsupport::TempDir& home, const std::filesystem::path& git_dir) {
    make_dir("", 0);
    for (const auto& dir : dirs_) {
      if (chance(0.45)) write(dir.empty() ? ".gitignore" : dir + "/.gitignore", rule_file());
    }
    if (chance(0.5)) write_abs(git_dir / "info/exclude", rule_file());
    if (chance(0.5)) {
      home.write(".gitconfig", "[core]\n\texcludesFile = ~/global\n");
      home.write("global", rule_file());
    }
  }

  const std::vector<std::string>& dirs() const { return dirs_; }

 private:
  bool chance(double p) { return std::uniform_real_distribution<>(0, 1)(rng_) < p; }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  static constexpr const char* kNames[] = {"a",   "b",     "ab", "ba",  "a.txt", "b.txt", "c.md", ".h",
                                           "x y", "sp ",   "d1", "[a]", "#h",    "!b",    "foo", "foo.o",
                                           "bar", "a.log", "B",  "cache", "*x", "]"};

  void write(const std::string& rel, const std::string& content) { write_abs(root_ / rel, content); }
  static void write_abs(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  }

  void make_dir(const std::string& dir, int depth) {
    dirs_.push_back(dir);
    size_t n = 2 + pick(6);
    std::set<std::string> used;
    for (size_t i = 0; i < n; ++i) {
      std::string name = kNames[pick(std::size(kNames))];
      if (!used.insert(name).second) continue;
      std::string rel = dir.empty() ? name : dir + "/" + name;
      if (depth < 4 && chance(0.35)) {
        make_dir(rel, depth + 1);
      } else {
        write(rel, "x");
      }
    }
    if (dir.empty() || used.empty()) write(dir.empty() ? "top" : dir + "/f", "x");
  }

  std::string segment() {
    static constexpr const char* kPieces[] = {"a",   "b",      "ab",   "*",    "?",     "a*",  "*.txt", "[ab]",
                                              "[!a]", "foo*",  "*.o",  "**",   "c.md",  "B",   "[a-c]*", "\\#h",
                                              "\\!b", "sp\\ ", "x y",  "\\[a]", "cache", "d?", "*a", "ba",
                                              "[[:upper:]]*", "\\*", "[]a]", "*x*", "a**"};
    return kPieces[pick(std::size(kPieces))];
  }

  std::string rule_line() {
    if (chance(0.06)) return "# comment";
    if (chance(0.04)) return "";
    std::string line;
    if (chance(0.25)) line += '!';
    if (chance(0.2)) line += '/';
    size_t segs = 1 + (chance(0.35) ? 1 + pick(2) : 0);
    for (size_t i = 0; i < segs; ++i) {
      if (i) line += '/';
      line += segment();
    }
    if (chance(0.2)) line += '/';
    if (chance(0.1)) line += "  ";
    return line;
  }

  std::string rule_file() {
    std::string text;
    if (chance(0.15)) text += "\xEF\xBB\xBF";
    const char* eol = chance(0.3) ? "\r\n" : "\n";
    size_t n = 1 + pick(4);
    for (size_t i = 0; i < n; ++i) text += rule_line() + eol;
    return text;
  }

  std::mt19937 rng_;
  std::filesystem::path root_;
  std::vector<std::string> dirs_;
};

TEST(GitOracleRandom, RandomTreesAndRulesMatchGit) {
  constexpr uint32_t kSeed = 20261216;
  constexpr int kRounds = 20;
  size_t kept = 0, ignored = 0;
  for (int round = 0; round < kRounds; ++round) {
    GitSandbox sandbox;
    testsupport::TempDir tmp;
    auto repo = tmp.path() / "repo";
    sh("git init -q --template= " + quote(repo.string()));
    RandomRepo gen(kSeed + static_cast<uint32_t>(round), repo);
    gen.build(sandbox.home_dir(), repo / ".git");
    std::string context = "round " + std::to_string(round) + " (seed " + std::to_string(kSeed + round) + ")\n";
    auto listed = expect_same_as_git(repo, context);
    WalkOptions everything = git_like(repo);
    everything.git_ignore = false;
    size_t all = walk_all(everything).files.size();
    kept += listed.size();
    ignored += all - listed.size();
    // A folder inside the repository as the base, with rules above it. The
    // walker always walks its base, so only a folder git does not ignore.
    for (const auto& dir : gen.dirs()) {
      if (dir.empty()) continue;
      auto inside = listed.lower_bound(dir + "/");
      if (inside == listed.end() || !inside->starts_with(dir + "/")) continue;
      expect_same_as_git(repo / dir, context + "base " + dir + "\n");
      break;
    }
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

}  // namespace
}  // namespace walk::testing

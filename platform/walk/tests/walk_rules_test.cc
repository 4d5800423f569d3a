// The walk's decisions for single paths against the walk itself: on random
// trees every file and folder is asked about, and what is kept is dropped
// by folder.
#include "platform/walk/src/walk_rules.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/walk/tests/random_repo.h"
#include "platform/walk/tests/walk_fixture.h"

namespace walk::testing {
namespace {

namespace fs = std::filesystem;

// The folders the walk opened, relative to the base ("" for the base).
class OpenedFolders final : public FolderObserver {
 public:
  explicit OpenedFolders(std::string base) : base_(std::move(base)) {}
  void opened(size_t, const std::string& path, size_t) override {
    std::lock_guard lock(mutex_);
    folders.insert(path.size() > base_.size() ? path.substr(base_.size() + 1) : "");
  }
  void listed(size_t, const std::string&, uint64_t, std::span<const ListedEntry>) override {}
  void passed_over(size_t, const std::string&) override {}

  std::set<std::string> folders;

 private:
  std::string base_;
  std::mutex mutex_;  // guards folders
};

// Every entry under the base, links not followed, each with whether it is
// a folder.
std::vector<std::pair<std::string, bool>> entries_on_disk(const fs::path& base) {
  std::vector<std::pair<std::string, bool>> out;
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    out.emplace_back(fs::relative(it->path(), base).string(), it->is_directory() && !it->is_symlink());
  }
  return out;
}

// Asks about every entry, deepest first for some, as callers come to them;
// returns how many the walk reaches.
size_t expect_same_as_walk(const WalkOptions& options, const std::string& context) {
  OpenedFolders opened(absolute_walk_base(options.base));
  WalkOptions observed = options;
  observed.observer = &opened;
  WalkOutcome walked = walk_all(observed);
  EXPECT_TRUE(walked.ok) << context;
  WalkRules rules(options);
  size_t reached = 0;
  auto entries = entries_on_disk(options.base);
  std::reverse(entries.begin(), entries.end());
  for (const auto& [rel, is_dir] : entries) {
    const bool expected = is_dir ? opened.folders.contains(rel) : walked.files.contains(rel);
    EXPECT_EQ(rules.reaches(rel, is_dir), expected) << context << (is_dir ? "folder " : "file ") << rel;
    reached += expected ? 1 : 0;
  }
  return reached;
}

TEST(WalkRules, RandomTreesDecideAsTheWalk) {
  constexpr uint32_t kSeed = 20261218;
  constexpr int kRounds = 12;
  size_t reached = 0;
  size_t asked = 0;
  for (int round = 0; round < kRounds; ++round) {
    GitSandbox sandbox;
    testsupport::TempDir tmp;
    const bool git = round % 2 == 0;
    const fs::path base = tmp.path() / "tree";
    if (git) sh("git init -q --template= " + quote(base.string()));
    RandomRepo gen(kSeed + static_cast<uint32_t>(round), base, false, true);
    gen.build(sandbox.home_dir(), git ? base / ".git" : tmp.path() / "no-repository");

    WalkOptions hidden_too = git_like(base);
    WalkOptions no_hidden = hidden_too;
    no_hidden.skip_hidden = true;
    WalkOptions overridden = no_hidden;
    for (const char* glob : {"!**/ab/", "!**/b/a/"}) ASSERT_TRUE(overridden.overrides.add(glob));
    const std::string context = "round " + std::to_string(round) + (git ? " in git" : " outside git") + ", ";
    for (const auto& [name, options] : {std::pair{"hidden walked", hidden_too}, std::pair{"no hidden", no_hidden},
                                        std::pair{"overrides", overridden}}) {
      reached += expect_same_as_walk(options, context + name + ": ");
      asked += entries_on_disk(base).size();
    }
    if (::testing::Test::HasFailure()) break;
  }
  // The trees hold both kinds.
  EXPECT_GT(reached, 300u);
  EXPECT_GT(asked - reached, 300u);
}

class KeptFolders : public ::testing::Test {
 protected:
  KeptFolders() {
    for (const char* rel : {"a/x", "a/b/x", "a-b/x", "ab/x", "a0/x", "top"}) dir_.write(rel, "x");
  }
  WalkOptions options() const {
    WalkOptions o;
    o.base = dir_.path().string();
    o.git_ignore = false;
    return o;
  }

  testsupport::TempDir dir_;
};

// A folder goes with everything below it, and only that: names that sort
// between "a" and "a/..." stay.
TEST_F(KeptFolders, ForgettingAFolderDropsItAndWhatIsBelowIt) {
  WalkRules rules(options());
  for (const char* rel : {"a/b/x", "a-b/x", "ab/x", "a0/x", "top"}) ASSERT_TRUE(rules.reaches(rel, false)) << rel;
  // The base, a, a/b, a-b, ab and a0.
  ASSERT_EQ(rules.kept(), 6u);
  rules.forget("a");
  EXPECT_EQ(rules.kept(), 4u);
  rules.forget("a/b");
  EXPECT_EQ(rules.kept(), 4u);
  rules.forget("");
  EXPECT_EQ(rules.kept(), 0u);
}

TEST_F(KeptFolders, AChangedIgnoreFileCountsOnceItsFolderIsForgotten) {
  WalkRules rules(options());
  ASSERT_TRUE(rules.reaches("a/b/x", false));
  dir_.write("a/.ignore", "x\n");
  rules.forget("a");
  EXPECT_FALSE(rules.reaches("a/b/x", false));
  EXPECT_FALSE(rules.reaches("a/x", false));
  EXPECT_TRUE(rules.reaches("ab/x", false));
  // Removed, then forgotten: the files come back.
  fs::remove(dir_.path() / "a/.ignore");
  rules.forget("a");
  EXPECT_TRUE(rules.reaches("a/b/x", false));
}

// A folder that is not there yet is not kept as missing: once made, its
// files are reached without anyone forgetting it.
TEST_F(KeptFolders, AMissingFolderIsNotKept) {
  WalkRules rules(options());
  EXPECT_FALSE(rules.reaches("later/x", false));
  EXPECT_FALSE(rules.reaches("later", true));
  dir_.write("later/x", "x");
  EXPECT_TRUE(rules.reaches("later/x", false));
  EXPECT_TRUE(rules.reaches("later", true));
}

// The walk's own limits: ".git" and links to folders, unless followed.
TEST_F(KeptFolders, GitFoldersAndLinkedFoldersAsTheWalkHasThem) {
  dir_.write(".git/config", "");
  fs::create_directory_symlink(dir_.path() / "a", dir_.path() / "link");
  WalkOptions plain = options();
  plain.skip_hidden = false;
  WalkOptions following = plain;
  following.follow_links = true;
  struct Case {
    const char* name;
    const WalkOptions& options;
    bool link_walked;
  };
  for (const Case& c : {Case{"links not followed", plain, false}, Case{"links followed", following, true}}) {
    WalkRules rules(c.options);
    EXPECT_FALSE(rules.reaches(".git/config", false)) << c.name;
    EXPECT_FALSE(rules.reaches(".git", true)) << c.name;
    EXPECT_EQ(rules.reaches("link/x", false), c.link_walked) << c.name;
    EXPECT_EQ(walk_all(c.options).files.contains("link/x"), c.link_walked) << c.name;
  }
}

}  // namespace
}  // namespace walk::testing

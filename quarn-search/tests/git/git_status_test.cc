// Status reads against real repositories made with the git command line:
// the bits per file state, the keys, and the queries for path lists.
#include "quarn-search/src/git/git_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

using scantest::git;
using scantest::IsolatedHome;

// A repository with one commit of clean.txt, modified.txt, staged.txt,
// both.txt, deleted.txt and ignored.log, then one file in each state.
class StatusRepo : public testing::Test {
 protected:
  // root_ is the canonical form of the temporary folder, so the keys that key() builds line up
  // with the keys the readers return. The members are built in declaration order, so home_ is set
  // up before any git command runs here.
  StatusRepo() : root_(*canonicalize_path(dir_.path())) {
    scantest::git_init(root_);
    // Each file is committed holding its own name and a newline, so the later writes of
    // "changed\n" always differ from what was committed.
    for (const char* name : {"clean.txt", "modified.txt", "staged.txt", "both.txt", "deleted.txt"}) {
      dir_.write(name, std::string(name) + "\n");
    }
    // The ignore rule is committed along with the files, which leaves .gitignore clean and keeps
    // ignored.log out of both status presets.
    dir_.write(".gitignore", "*.log\n");
    git(root_, "add -A");
    git(root_, "commit -qm init");

    dir_.write("modified.txt", "changed\n");
    dir_.write("staged.txt", "changed\n");
    // Only the index changes, so staged.txt carries the index bit 0x2 and no work-tree bit.
    git(root_, "add staged.txt");
    dir_.write("both.txt", "staged\n");
    git(root_, "add both.txt");
    // Rewriting both.txt after staging it gives it a change on both sides, 0x2 | 0x100 = 0x102.
    dir_.write("both.txt", "and changed again\n");
    dir_.write("new_staged.txt", "n\n");
    git(root_, "add new_staged.txt");
    dir_.write("untracked.txt", "u\n");
    // Both folders are new, and the cases expect the nested file itself to be reported with 0x80
    // rather than its top folder.
    dir_.write("fresh/deeper/inner.txt", "u\n");
    dir_.write("ignored.log", "i\n");
    // The file leaves the disk but stays in the index, which gives the work-tree deletion 0x200.
    std::filesystem::remove(root_ / "deleted.txt");
  }

  // The key is the native string of root_ joined with the relative path, the same form the status
  // maps use.
  std::string key(const std::string& rel) const { return (root_ / rel).native(); }

  IsolatedHome home_;
  testsupport::TempDir dir_;
  std::filesystem::path root_;
};

TEST_F(StatusRepo, EachFileStateGivesItsBits) {
  // The scan preset leaves clean files out (nullopt), while the default preset lists them with 0.
  // Neither preset lists ignored.log.
  auto scan = read_all_statuses(root_, scan_status_options());
  auto full = read_all_statuses(root_, default_status_options());
  ASSERT_TRUE(scan);
  ASSERT_TRUE(full);

  struct Case {
    const char* rel;
    std::optional<std::uint32_t> scan;  // none: not reported
    std::optional<std::uint32_t> full;
  };
  const Case cases[] = {
      {"clean.txt", std::nullopt, 0},
      {".gitignore", std::nullopt, 0},
      {"modified.txt", 0x100, 0x100},
      {"staged.txt", 0x2, 0x2},
      {"both.txt", 0x102, 0x102},
      {"new_staged.txt", 0x1, 0x1},
      {"untracked.txt", 0x80, 0x80},
      {"fresh/deeper/inner.txt", 0x80, 0x80},
      {"deleted.txt", 0x200, 0x200},
      {"ignored.log", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case is checked against both maps, and the label in the failure message tells which map
    // failed.
    for (auto [map, want, label] : {std::tuple{&*scan, c.scan, "scan"}, std::tuple{&*full, c.full, "full"}}) {
      auto found = map->find(key(c.rel));
      if (!want) {
        EXPECT_EQ(found, map->end()) << c.rel << " (" << label << ")";
      } else {
        ASSERT_NE(found, map->end()) << c.rel << " (" << label << ")";
        EXPECT_EQ(found->second, *want) << c.rel << " (" << label << ")";
      }
    }
  }
  // Seven changed files appear in the scan map. The full map adds clean.txt and .gitignore, for 7
  // + 2 = 9.
  EXPECT_EQ(scan->size(), 7u);
  EXPECT_EQ(full->size(), 9u);
}

TEST_F(StatusRepo, CommittingMakesFilesClean) {
  // "add -A" also takes in the untracked files and drops deleted.txt from the index, so after the
  // commit nothing differs from HEAD.
  git(root_, "add -A");
  git(root_, "commit -qm all");
  auto scan = read_all_statuses(root_, scan_status_options());
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->empty());
  auto full = read_all_statuses(root_, default_status_options());
  ASSERT_TRUE(full);
  for (const auto& [path, status] : *full) EXPECT_EQ(status, 0u) << path;
  // untracked.txt is committed now, so the full map reports it as a clean entry.
  EXPECT_EQ(full->count(key("untracked.txt")), 1u);
}

TEST_F(StatusRepo, KeysAreCanonicalWhenTheRepositoryIsReachedThroughALink) {
  testsupport::TempDir links;
  std::filesystem::path via = links.path() / "repo";
  // Reading through the link must still key entries by the canonical root. The count of 0 under
  // the link spelling confirms this.
  std::filesystem::create_directory_symlink(root_, via);
  auto scan = read_all_statuses(via, scan_status_options());
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->count(key("modified.txt")), 1u);
  EXPECT_EQ(scan->count((via / "modified.txt").native()), 0u);
}

TEST_F(StatusRepo, NoFolderOrNoRepositoryGivesNothing) {
  testsupport::TempDir plain;
  // A missing folder argument, a folder that is not a repository and a folder that does not exist
  // all give an empty result, not a map.
  EXPECT_FALSE(read_all_statuses(std::nullopt, scan_status_options()));
  EXPECT_FALSE(read_all_statuses(plain.path(), scan_status_options()));
  EXPECT_FALSE(read_all_statuses(plain.path() / "missing", scan_status_options()));
}

TEST_F(StatusRepo, OnePathIsAskedDirectlyAndKeyedAsGiven) {
  auto repo = Repository::open(root_);
  ASSERT_TRUE(repo);
  struct Case {
    const char* rel;
    std::uint32_t want;
  };
  for (const Case& c : {Case{"clean.txt", 0}, Case{"modified.txt", 0x100}, Case{"untracked.txt", 0x80},
                        Case{"ignored.log", 0x4000}, Case{"fresh/deeper/inner.txt", 0x80}}) {
    // One path per query. Unlike read_all_statuses, asking for ignored.log directly gives 0x4000.
    auto map = git_status_for_paths(*repo, {root_ / c.rel});
    ASSERT_TRUE(map) << c.rel << ": " << map.error().debug();
    ASSERT_EQ(map->size(), 1u);
    EXPECT_EQ(map->begin()->first, key(c.rel));
    EXPECT_EQ(map->begin()->second, c.want) << c.rel;
  }
  // The key is the path exactly as passed, even with a doubled separator.
  std::filesystem::path spelled = root_.native() + "//modified.txt";
  auto map = git_status_for_paths(*repo, {spelled});
  ASSERT_TRUE(map);
  EXPECT_EQ(map->begin()->first, spelled.native());

  // A path that is neither tracked nor on disk makes the whole query fail with the Git error kind.
  auto missing = git_status_for_paths(*repo, {root_ / "never-existed.txt"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Git);
}

TEST_F(StatusRepo, SeveralPathsGiveCanonicalKeysWithCleanFilesIncluded) {
  auto repo = Repository::open(root_);
  ASSERT_TRUE(repo);
  // With several paths the keys are canonical, and clean.txt is reported with 0 even though the
  // scan preset would leave it out.
  auto map = git_status_for_paths(*repo, {root_ / "clean.txt", root_ / "modified.txt", root_ / "fresh/deeper/inner.txt",
                                          root_ / "deleted.txt"});
  ASSERT_TRUE(map) << map.error().debug();
  EXPECT_THAT(*map, testing::UnorderedElementsAre(testing::Pair(key("clean.txt"), 0u),
                                                  testing::Pair(key("modified.txt"), 0x100u),
                                                  testing::Pair(key("fresh/deeper/inner.txt"), 0x80u),
                                                  testing::Pair(key("deleted.txt"), 0x200u)));
}

TEST_F(StatusRepo, PathListEntriesAreNamesNotPatterns) {
  // a1.txt and starry.txt would match "a[1].txt" and "star*.txt" if these were read as globs, and
  // a leading "!" could negate. The exact three-entry result shows each entry is taken literally.
  dir_.write("a[1].txt", "x\n");
  dir_.write("a1.txt", "x\n");
  dir_.write("!neg.txt", "x\n");
  dir_.write("star*.txt", "x\n");
  dir_.write("starry.txt", "x\n");
  auto repo = Repository::open(root_);
  ASSERT_TRUE(repo);
  auto map = git_status_for_paths(*repo, {root_ / "a[1].txt", root_ / "!neg.txt", root_ / "star*.txt"});
  ASSERT_TRUE(map) << map.error().debug();
  EXPECT_THAT(*map, testing::UnorderedElementsAre(testing::Pair(key("a[1].txt"), 0x80u),
                                                  testing::Pair(key("!neg.txt"), 0x80u),
                                                  testing::Pair(key("star*.txt"), 0x80u)));
}

TEST_F(StatusRepo, APathOutsideTheWorkingFolderFailsTheWholeQuery) {
  testsupport::TempDir other;
  auto repo = Repository::open(root_);
  ASSERT_TRUE(repo);
  // A lone outside path and a mix of inside and outside paths both fail. The valid path in the mix
  // gives no partial map.
  for (const auto& paths : {std::vector<std::filesystem::path>{other.path() / "x.txt"},
                            std::vector<std::filesystem::path>{root_ / "modified.txt", other.path() / "x.txt"}}) {
    auto map = git_status_for_paths(*repo, paths);
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().kind(), ErrorKind::StripPrefixError);
  }
  // An empty path list succeeds with an empty map.
  auto empty = git_status_for_paths(*repo, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(GitStatusBare, ABareRepositoryHasNoWorkingFolderAndNoStatuses) {
  IsolatedHome home;
  testsupport::TempDir dir;
  git(dir.path(), "init -q --bare");
  auto repo = Repository::open(dir.path());
  ASSERT_TRUE(repo) << repo.error().debug();
  EXPECT_FALSE(repo->workdir());
  // With no work tree, the full read and the path query both succeed with empty maps, even when
  // given paths.
  auto all = read_status_impl(*repo, scan_status_options());
  ASSERT_TRUE(all) << all.error().debug();
  EXPECT_TRUE(all->empty());
  auto some = git_status_for_paths(*repo, {dir.path() / "a", dir.path() / "b"});
  ASSERT_TRUE(some);
  EXPECT_TRUE(some->empty());
}

TEST(GitStatusScanReader, TheScanReaderUsesTheScanPreset) {
  IsolatedHome home;
  testsupport::TempDir dir;
  std::filesystem::path root = *canonicalize_path(dir.path());
  scantest::git_init(root);
  dir.write("tracked.txt", "t\n");
  git(root, "add -A");
  git(root, "commit -qm init");
  dir.write("new.txt", "n\n");
  // git_scan_status_reader() returns a callable taking the root. tracked.txt is clean, so only
  // new.txt appears, with 0x80.
  auto map = git_scan_status_reader()(root);
  ASSERT_TRUE(map);
  EXPECT_THAT(*map, testing::ElementsAre(testing::Pair((root / "new.txt").native(), 0x80u)));
}

TEST(GitStatusName, FirstMatchingRuleNamesTheWord) {
  struct Case {
    std::optional<std::uint32_t> status;
    std::string_view name;
  };
  // The cases show the rule order. 0x182 names untracked despite also holding 0x100 and 0x2, and
  // 0x101 names modified over staged_new. 0x8000 matches no rule and falls back to clean, as do
  // nullopt and 0.
  const Case cases[] = {
      {std::nullopt, "clean"}, {0, "clean"},         {0x80, "untracked"},   {0x101, "modified"},
      {0x200, "deleted"},      {0x800, "renamed"},   {0x1, "staged_new"},   {0x2, "staged_modified"},
      {0x4, "staged_deleted"}, {0x4000, "ignored"},  {0x8000, "clean"},     {0x182, "untracked"},
  };
  for (const Case& c : cases) EXPECT_EQ(git_status_name(c.status), c.name) << c.status.value_or(99999);
}

// Additions and renames count as changed files, while deletions on either side (0x200, 0x4), 0 and
// nullopt do not.
TEST(GitStatusMask, DeletedFilesAreNotChangedFiles) {
  EXPECT_TRUE(is_changed_file(0x1));
  EXPECT_TRUE(is_changed_file(0x800));
  EXPECT_FALSE(is_changed_file(0x200));
  EXPECT_FALSE(is_changed_file(0x4));
  EXPECT_FALSE(is_changed_file(0));
  EXPECT_FALSE(is_changed_file(std::nullopt));
}

}  // namespace
}  // namespace quarn

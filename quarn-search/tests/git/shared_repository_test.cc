// The picker's kept repository handle: path statuses through it equal a
// fresh handle's as the index and HEAD move, and a repository replaced or
// removed under it is never read through the old one.
#include "quarn-search/src/git/shared_repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

using scantest::git;

class KeptHandle : public testing::Test {
 protected:
  KeptHandle() : root_(*canonicalize_path(dir_.path())), shared_(root_) {
    scantest::git_init(root_);
    for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) dir_.write(name, std::string(name) + "\n");
    git(root_, "add -A");
    git(root_, "commit -qm init");
  }

  // The statuses through the kept handle (its index sides cached between
  // calls) and through a handle opened for the query alone.
  std::pair<Result<GitStatusMap>, Result<GitStatusMap>> both(const std::vector<std::string>& rels) {
    std::vector<std::filesystem::path> paths;
    for (const std::string& rel : rels) paths.push_back(root_ / rel);
    Result<GitStatusMap> kept = std::unexpected(Error::file_picker_missing());
    {
      SharedRepository::Lease repo = shared_.lease();
      EXPECT_TRUE(repo);
      if (repo) kept = git_status_for_paths(*repo.get(), paths, repo.index_sides());
    }
    auto fresh = Repository::open(root_);
    EXPECT_TRUE(fresh);
    return {std::move(kept), git_status_for_paths(*fresh, paths)};
  }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  std::filesystem::path root_;
  SharedRepository shared_;
};

// Each step moves the work tree, the index or HEAD; after each, one path
// and the whole list are asked through both handles.
TEST_F(KeptHandle, PathStatusesFollowTheIndexAndHeadAsAFreshHandleDoes) {
  struct Step {
    std::string name;
    std::function<void()> act;
  };
  const std::vector<std::string> rels = {"a.txt", "b.txt", "sub/c.txt", "new.txt"};
  const std::vector<Step> steps = {
      {"as committed", [] {}},
      {"edited", [&] { dir_.write("a.txt", "edited\n"); }},
      {"edited again", [&] { dir_.write("a.txt", "edited twice\n"); }},
      {"staged", [&] { git(root_, "add a.txt"); }},
      {"new file", [&] { dir_.write("new.txt", "n\n"); }},
      {"new file staged", [&] { git(root_, "add new.txt"); }},
      {"committed", [&] { git(root_, "commit -qm second"); }},
      {"head moved back, index kept", [&] { git(root_, "reset -q --soft HEAD~1"); }},
      {"index reset", [&] { git(root_, "reset -q"); }},
      {"removed from the index", [&] { git(root_, "rm -q --cached b.txt"); }},
      {"other branch", [&] { git(root_, "checkout -q -b other"); git(root_, "commit -qam other"); }},
      {"back to the first branch", [&] { git(root_, "checkout -q -f -"); }},
      {"file deleted", [&] { std::filesystem::remove(root_ / "sub/c.txt"); }},
  };
  for (const Step& step : steps) {
    step.act();
    for (const std::string& rel : rels) {
      auto [kept, fresh] = both({rel});
      ASSERT_EQ(kept.has_value(), fresh.has_value()) << step.name << ": " << rel;
      if (kept) {
        EXPECT_EQ(*kept, *fresh) << step.name << ": " << rel;
      } else {
        EXPECT_EQ(kept.error().kind(), fresh.error().kind()) << step.name << ": " << rel;
      }
    }
    auto [kept, fresh] = both(rels);
    ASSERT_TRUE(kept && fresh) << step.name;
    EXPECT_EQ(*kept, *fresh) << step.name;
  }
}

TEST_F(KeptHandle, ARepositoryMadeAnewIsReadAfresh) {
  auto [before, unused] = both({"a.txt"});
  ASSERT_TRUE(before);
  EXPECT_THAT(*before, testing::ElementsAre(testing::Pair((root_ / "a.txt").native(), 0u)));

  std::filesystem::remove_all(root_ / ".git");
  {
    SharedRepository::Lease repo = shared_.lease();
    EXPECT_FALSE(repo) << "a repository that is gone opens nothing";
  }

  scantest::git_init(root_);
  git(root_, "add b.txt");
  git(root_, "commit -qm other");
  auto [after, fresh] = both({"a.txt"});
  ASSERT_TRUE(after && fresh);
  EXPECT_EQ(*after, *fresh);
  EXPECT_THAT(*after, testing::ElementsAre(testing::Pair((root_ / "a.txt").native(), git_status_bits::kWtNew)));
}

}  // namespace
}  // namespace quarn

// The index-side cache of path queries: what invalidates it, what it never
// keeps, and that a kept side is used instead of being read again.
#include "quarn-search/src/git/path_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

using scantest::git;
using ::testing::ElementsAre;
using ::testing::Pair;

class IndexSides : public testing::Test {
 protected:
  IndexSides() : root_(*canonicalize_path(dir_.path())) {
    scantest::git_init(root_);
    dir_.write("a.txt", "a\n");
    dir_.write("b.txt", "b\n");
    dir_.write(".gitignore", "*.log\n");
    git(root_, "add -A");
    git(root_, "commit -qm init");
    dir_.write("build.log", "l\n");
    auto opened = Repository::open(root_);
    EXPECT_TRUE(opened);
    repo_.emplace(std::move(*opened));
  }

  Result<GitStatusMap> query(const std::vector<std::string>& rels) {
    std::vector<std::filesystem::path> paths;
    for (const std::string& rel : rels) paths.push_back(root_ / rel);
    return git_status_for_paths(*repo_, paths, cache_);
  }

  static struct stat stat_of(const std::filesystem::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st;
  }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  std::filesystem::path root_;
  std::optional<Repository> repo_;
  IndexSideCache cache_;
};

// Same inode, same size, same second: only the nanoseconds tell the index
// changed.
TEST_F(IndexSides, AnIndexRewrittenInPlaceWithinOneSecondIsSeen) {
  const std::filesystem::path index = root_ / ".git" / "index";
  std::string bytes;
  {
    std::ifstream in(index, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  bool tried = false;
  for (int attempt = 0; attempt < 50 && !tried; ++attempt) {
    cache_.validate(root_ / ".git");
    cache_.store("a.txt", git_status_bits::kIndexModified);
    const struct stat before = stat_of(index);
    // File stamps move in clock ticks of a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::fstream out(index, std::ios::in | std::ios::out | std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const struct stat after = stat_of(index);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    // The case needs the same second and a stamp that moved; else again.
    if (after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        after.st_mtim.tv_nsec == before.st_mtim.tv_nsec) {
      continue;
    }
    tried = true;
    cache_.validate(root_ / ".git");
    EXPECT_FALSE(cache_.find("a.txt").has_value());
  }
  EXPECT_TRUE(tried) << "no rewrite stayed within one second";
}

TEST_F(IndexSides, AOnePathQueryOfAnIgnoredFileGivesTheIgnoredStatus) {
  auto cached = query({"build.log"});
  ASSERT_TRUE(cached);
  EXPECT_THAT(*cached, ElementsAre(Pair((root_ / "build.log").native(), git_status_bits::kIgnored)));
  auto direct = git_status_for_paths(*repo_, {root_ / "build.log"});
  ASSERT_TRUE(direct);
  EXPECT_EQ(*cached, *direct);
}

// The work-tree side is read every time, also while the index side is kept.
TEST_F(IndexSides, AFileWrittenBackToItsCommittedBytesReadsCleanAgain) {
  struct Step {
    const char* content;
    std::uint32_t status;
  };
  for (const auto& rels : {std::vector<std::string>{"a.txt"}, std::vector<std::string>{"a.txt", "b.txt"}}) {
    for (const Step& step : {Step{"a\n", 0u}, Step{"edited\n", git_status_bits::kWtModified}, Step{"a\n", 0u}}) {
      dir_.write("a.txt", step.content);
      auto read = query(rels);
      ASSERT_TRUE(read) << step.content;
      EXPECT_EQ(read->at((root_ / "a.txt").native()), step.status) << step.content << " of " << rels.size();
    }
  }
}

// While the index and HEAD stand still the kept side answers: one planted
// in the cache shows in the next query instead of the repository's.
TEST_F(IndexSides, ASecondQueryWithAnUnchangedIndexReadsNoIndexSide) {
  for (const auto& rels : {std::vector<std::string>{"a.txt"}, std::vector<std::string>{"a.txt", "b.txt"}}) {
    cache_ = IndexSideCache();
    auto first = query(rels);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at((root_ / "a.txt").native()), 0u);
    ASSERT_EQ(cache_.find("a.txt"), std::optional<std::optional<std::uint32_t>>(0u));
    cache_.store("a.txt", git_status_bits::kIndexModified);
    auto second = query(rels);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->at((root_ / "a.txt").native()), git_status_bits::kIndexModified) << rels.size();

    // Staging moves the index: the planted side is gone.
    dir_.write("b.txt", "b2\n");
    git(root_, "add b.txt");
    auto third = query(rels);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->at((root_ / "a.txt").native()), 0u) << rels.size();
    git(root_, "reset -q");
    dir_.write("b.txt", "b\n");
  }
}

}  // namespace
}  // namespace quarn

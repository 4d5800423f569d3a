// The identity cache on a real folder: what a recursive registration holds,
// and that removes and renames move whole subtrees and nothing beside them.
#include "platform/fswatch/src/file_id_cache.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fswatch {
namespace {

FileId id_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

class FileIdCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("src/a.txt");
    tmp_.write("src/sub/b.txt");
    tmp_.write("src2/c.txt");
    tmp_.write("top.txt");
    std::filesystem::create_symlink(tmp_.path() / "src", tmp_.path() / "link");
  }
  std::string p(const std::string& rel) const { return (tmp_.path() / rel).string(); }

  testsupport::TempDir tmp_;
};

TEST_F(FileIdCacheTest, RecursiveRegistrationHoldsEveryPathWithItsIdentity) {
  FileIdCache cache;
  cache.add_path(p(""), RecursiveMode::Recursive);
  for (const char* rel : {"src/a.txt", "src/sub/b.txt", "src2/c.txt", "top.txt", "link"}) {
    auto got = cache.cached(p(rel));
    ASSERT_TRUE(got) << rel;
    EXPECT_EQ(got->id, id_of(p(rel))) << rel;
    EXPECT_FALSE(got->folder) << rel;
  }
  EXPECT_TRUE(cache.cached(p("src/sub"))->folder);
  // The link is an entry of its own; nothing is read through it.
  EXPECT_FALSE(cache.contains(p("link/a.txt")));
  EXPECT_EQ(cache.size(), 9u);  // base, src, src/sub, src2 and the five entries
}

TEST_F(FileIdCacheTest, NonRecursiveRegistrationHoldsThePathOnly) {
  FileIdCache cache;
  cache.add_path(p("src"), RecursiveMode::NonRecursive);
  EXPECT_TRUE(cache.contains(p("src")));
  EXPECT_FALSE(cache.contains(p("src/a.txt")));
  cache.add_path(p("missing"), RecursiveMode::Recursive);
  EXPECT_FALSE(cache.contains(p("missing")));
}

TEST_F(FileIdCacheTest, RemoveTakesTheSubtreeButNotASiblingWithTheSamePrefix) {
  FileIdCache cache;
  cache.add_path(p(""), RecursiveMode::Recursive);
  cache.remove_path(p("src"));
  EXPECT_FALSE(cache.contains(p("src")));
  EXPECT_FALSE(cache.contains(p("src/a.txt")));
  EXPECT_FALSE(cache.contains(p("src/sub/b.txt")));
  EXPECT_TRUE(cache.contains(p("src2/c.txt")));
  EXPECT_TRUE(cache.contains(p("src2")));
}

TEST_F(FileIdCacheTest, RenameMovesTheSubtreeAndReplacesTheTarget) {
  FileIdCache cache;
  cache.add_path(p(""), RecursiveMode::Recursive);
  auto b = cache.cached(p("src/sub/b.txt"));
  cache.insert(p("dst/old.txt"), CachedFile{{9, 9}, false});
  cache.rename_path(p("src"), p("dst"));
  EXPECT_FALSE(cache.contains(p("src/sub/b.txt")));
  EXPECT_EQ(cache.cached(p("dst/sub/b.txt")), b);
  EXPECT_TRUE(cache.cached(p("dst"))->folder);
  EXPECT_FALSE(cache.contains(p("dst/old.txt")));
  EXPECT_TRUE(cache.contains(p("src2/c.txt")));
}

}  // namespace
}  // namespace fswatch

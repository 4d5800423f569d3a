// The identity cache on a real folder: what a recursive registration holds,
// and that removes and renames move whole subtrees and nothing beside them.
#include "platform/fswatch/src/file_id_cache.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>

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

namespace fswatch {
namespace {

// Single inserts, replacements and removes in folders of many entries, and
// whole subtrees renamed and removed, against a plain map of paths.
TEST(FileIdCacheModel, ManyChangesAgreeWithAMapOfPaths) {
  FileIdCache cache;
  std::map<std::string, CachedFile> model;
  std::mt19937_64 rng(7);
  const std::vector<std::string> dirs = {"/w", "/w/a", "/w/a/b", "/w/c"};
  auto some_path = [&] { return dirs[rng() % dirs.size()] + "/f" + std::to_string(rng() % 300); };
  auto check = [&](int step) {
    ASSERT_EQ(cache.size(), model.size()) << "step " << step;
    for (const std::string& d : dirs) {
      for (int k = 0; k < 300; ++k) {
        const std::string p = d + "/f" + std::to_string(k);
        auto it = model.find(p);
        ASSERT_EQ(cache.cached(p), it == model.end() ? std::nullopt : std::optional(it->second))
            << "step " << step << " " << p;
      }
    }
  };
  // A listing first, as a registration fills it, then single changes.
  {
    FileIdCache::Listing listing(cache, "/w/a");
    for (int k = 0; k < 200; ++k) {
      CachedFile f{{1, static_cast<uint64_t>(k)}, k % 7 == 0};
      listing.add("f" + std::to_string(k), f);
      model["/w/a/f" + std::to_string(k)] = f;
    }
  }
  check(-1);
  for (int step = 0; step < 4000; ++step) {
    const std::string p = some_path();
    switch (rng() % 3) {
      case 0:
      case 1: {
        CachedFile f{{1 + rng() % 3, rng()}, false};
        cache.insert(p, f);
        model[p] = f;
        break;
      }
      default:
        cache.remove_path(p);
        model.erase(p);
    }
    if (step % 500 == 0) check(step);
  }
  check(4000);
  // A subtree renamed onto another, then removed.
  cache.rename_path("/w/a", "/w/c");
  std::map<std::string, CachedFile> renamed;
  for (auto& [p, f] : model) {
    if (p.starts_with("/w/c/")) continue;
    if (p.starts_with("/w/a/")) {
      renamed["/w/c/" + p.substr(5)] = f;
    } else {
      renamed[p] = f;
    }
  }
  model = renamed;
  check(4001);
  cache.remove_path("/w/c");
  std::erase_if(model, [](const auto& e) { return e.first.starts_with("/w/c/"); });
  check(4002);
  // Another cache merged in: folders new here, folders both hold, and a
  // device this one has not seen; the other's entries win.
  FileIdCache other;
  for (int k = 0; k < 120; ++k) {
    const std::string p = dirs[k % dirs.size()] + "/f" + std::to_string(k * 2);
    CachedFile f{{k % 5 == 0 ? 99u : 1u, static_cast<uint64_t>(1000 + k)}, k % 3 == 0};
    other.insert(p, f);
    model[p] = f;
  }
  cache.merge(std::move(other));
  EXPECT_EQ(other.size(), 0u);
  check(4003);
}

// Caches of one device, as the registration's workers fill them: folders
// new to the target move over whole, landing between folders it holds.
TEST(FileIdCacheModel, MergingInterleavedFoldersKeepsEveryEntry) {
  std::map<std::string, CachedFile> model;
  auto fill = [&](FileIdCache& cache, std::initializer_list<const char*> folders, uint64_t base) {
    for (const char* folder : folders) {
      FileIdCache::Listing listing(cache, folder);
      for (uint64_t k = 0; k < 5; ++k) {
        const std::string name = "e" + std::to_string(k);
        CachedFile f{{7, base + k}, k == 0};
        listing.add(name, f);
        model[std::string(folder) + "/" + name] = f;
      }
      base += 10;
    }
  };
  FileIdCache cache, other;
  fill(cache, {"/w/b", "/w/d", "/w/f"}, 100);
  fill(other, {"/w/a", "/w/c", "/w/d", "/w/e", "/w/g"}, 500);  // /w/d: the other's entries win
  cache.merge(std::move(other));
  EXPECT_EQ(cache.size(), model.size());
  for (const auto& [path, file] : model) EXPECT_EQ(cache.cached(path), std::optional(file)) << path;
}

}  // namespace
}  // namespace fswatch

namespace fswatch {
namespace {

// A folder of thousands of entries, where the unsorted run of new entries
// grows past its floor before it is merged.
TEST(FileIdCacheModel, AFolderOfManyEntriesTakesSingleChanges) {
  FileIdCache cache;
  std::map<std::string, CachedFile> model;
  {
    FileIdCache::Listing listing(cache, "/big");
    for (int k = 0; k < 5000; k += 2) {
      CachedFile f{{1, static_cast<uint64_t>(k)}, false};
      listing.add("e" + std::to_string(k), f);
      model["/big/e" + std::to_string(k)] = f;
    }
  }
  std::mt19937_64 rng(11);
  for (int step = 0; step < 6000; ++step) {
    const std::string p = "/big/e" + std::to_string(rng() % 5000);
    if (rng() % 4 == 0) {
      cache.remove_path(p);
      model.erase(p);
    } else {
      CachedFile f{{1, rng()}, rng() % 9 == 0};
      cache.insert(p, f);
      model[p] = f;
    }
  }
  ASSERT_EQ(cache.size(), model.size());
  for (int k = 0; k < 5000; ++k) {
    const std::string p = "/big/e" + std::to_string(k);
    auto it = model.find(p);
    ASSERT_EQ(cache.cached(p), it == model.end() ? std::nullopt : std::optional(it->second)) << p;
  }
}

}  // namespace
}  // namespace fswatch

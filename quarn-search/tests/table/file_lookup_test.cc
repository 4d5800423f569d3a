// The file lookup over a table laid out in scan order, on real files:
// both scanned runs, added items, and paths spelled through links.
#include "quarn-search/src/table/file_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/table/file_builders.h"
#include "tests/support/temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// A table laid out the way a scan leaves it, over real files.
class FileTableTest : public testing::Test {
 protected:
  struct Spec {
    std::string rel;
    std::string content;
  };

  // Lays out a table the way a scan does. Distinct folder prefixes go into the store first, each
  // file gets its folder's index, and files are ordered indexable first, then by folder, then by
  // name. Their paths are pushed in that order, so store order follows table order.
  void build(const std::vector<Spec>& specs) {
    base_ = canonicalize_path(dir_.path()).value();
    std::vector<std::string> folders;
    std::vector<BuiltFileItem> built;
    for (const auto& s : specs) {
      built.push_back(build_file_item(dir_.write(s.rel, s.content), base_, std::nullopt));
      // A file's folder prefix ends with its slash, and a root file's folder is the empty prefix.
      folders.push_back(built.back().relative_path.substr(0, built.back().filename_offset));
    }
    std::sort(folders.begin(), folders.end());
    // std::unique only drops adjacent duplicates, so the sort above is needed.
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    ChunkedPathStoreBuilder builder = ChunkedPathStoreBuilder::with_capacity(specs.size());
    std::vector<DirItem> dirs;
    std::map<std::string, std::uint32_t> dir_index;
    for (const auto& f : folders) {
      DirItem d;
      // The filename offset is the whole length, so a folder path is all folder part.
      d.path = builder.push(f, static_cast<std::uint16_t>(f.size()));
      dir_index[f] = static_cast<std::uint32_t>(dirs.size());
      dirs.push_back(d);
    }
    for (auto& b : built) b.item.parent_dir = dir_index[b.relative_path.substr(0, b.filename_offset)];
    std::stable_sort(built.begin(), built.end(), [](const BuiltFileItem& x, const BuiltFileItem& y) {
      bool ix = is_indexable(x.item), iy = is_indexable(y.item);
      // Indexable items sort first. Here src/empty.c and src/logo.png fall in the second run.
      if (ix != iy) return ix;
      if (x.item.parent_dir != y.item.parent_dir) return x.item.parent_dir < y.item.parent_dir;
      return x.relative_path.substr(x.filename_offset) < y.relative_path.substr(y.filename_offset);
    });
    std::vector<FileItem> items;
    for (auto& b : built) {
      // Pushed after sorting so each path's place in the store matches the file's table slot.
      b.item.path = builder.push(b.relative_path, b.filename_offset);
      if (is_indexable(b.item)) ++sync_.indexable_count;
      items.push_back(b.item);
    }
    sync_.base_count = items.size();
    sync_.live_count = items.size();
    // The spare slots let add() push into the table later. The folder table gets none.
    sync_.files = StableVec<FileItem>(std::move(items), kFileTableSpare);
    sync_.base_dir_count = dirs.size();
    sync_.dirs = StableVec<DirItem>(std::move(dirs), 0);
    sync_.chunked_paths = std::move(builder).finish();
  }

  // Adds a file the way the index updates do: overflow store, no folder.
  void add(const std::string& rel) {
    // The overflow store is made on the first add. Added items go there, flagged kOverflow so
    // store_for reads them from it, and they get no parent folder.
    if (!sync_.overflow_builder) {
      sync_.overflow_builder = ChunkedPathStoreBuilder::with_capacity(kOverflowBuilderCapacity);
    }
    BuiltFileItem b = build_file_item(dir_.write(rel, "added"), base_, std::nullopt);
    b.item.path = sync_.overflow_builder->push(b.relative_path, b.filename_offset);
    b.item.set_flag(file_flags::kOverflow);
    ASSERT_TRUE(sync_.files.push(b.item));
  }

  std::optional<std::string> found(const fs::path& abs) {
    // Takes an absolute path, gives back an index into the table, or nothing when no item matches.
    auto i = find_file_index(sync_, abs, base_);
    if (!i) return std::nullopt;
    const FileItem& item = sync_.files[*i];
    return path_text(item.path, *sync_.store_for(item));
  }

  testsupport::TempDir dir_;
  fs::path base_;
  FileSync sync_;
};

TEST_F(FileTableTest, FindsBaseItemsInBothRunsAndAddedItems) {
  build({{"b.txt", "b"},
         {"a.txt", "a"},
         {"src/main.c", "int main;"},
         {"src/empty.c", ""},
         {"src/logo.png", "png"},
         {"src/z.c", "z"},
         {"src/util/x.h", "x"},
         {"srcs/x.c", "x"}});
  // Eight base items, of which the two in the second run are not indexable.
  ASSERT_EQ(sync_.base_count, 8u);
  EXPECT_EQ(sync_.indexable_count, 6u);
  for (const char* rel : {"a.txt", "b.txt", "src/main.c", "src/z.c", "src/util/x.h", "srcs/x.c", "src/empty.c",
                          "src/logo.png"}) {
    EXPECT_EQ(found(base_ / rel), rel);
  }
  // A missing name in a known folder, an unknown folder, and a path outside the base all come back
  // empty.
  EXPECT_EQ(found(base_ / "src/none.c"), std::nullopt);
  EXPECT_EQ(found(base_ / "lib/main.c"), std::nullopt);
  EXPECT_EQ(found("/elsewhere/a.txt"), std::nullopt);

  add("new/one.txt");
  add("src/two.txt");
  EXPECT_EQ(found(base_ / "new/one.txt"), "new/one.txt");
  EXPECT_EQ(found(base_ / "src/two.txt"), "src/two.txt");
  // Among added items, only exact paths match.
  EXPECT_EQ(found(base_ / "new/three.txt"), std::nullopt);
}

// Added items are compared whole, however long: a long path that differs
// from another only near its end, or only in its length, is told apart.
TEST_F(FileTableTest, AddedItemsWithLongPathsAreFoundWhole) {
  build({{"a.txt", "a"}});
  const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e') + "/";
  const std::string mid = deep + std::string(120, 'g') + ".txt";       // past 512 bytes
  const std::string twin = deep + std::string(119, 'g') + "h.txt";     // same length, last chunk differs
  const std::string longest = std::string(250, 'p') + "/" + std::string(250, 'q') + "/" + std::string(250, 'r') +
                              "/" + std::string(250, 's') + "/" + std::string(200, 't') + ".txt";  // past 1200
  add(mid);
  add(twin);
  add(longest);
  EXPECT_EQ(found(base_ / mid), mid);
  EXPECT_EQ(found(base_ / twin), twin);
  EXPECT_EQ(found(base_ / longest), longest);
  // One byte longer, and then a changed last byte: both must miss.
  EXPECT_EQ(found(base_ / (mid + "x")), std::nullopt);
  EXPECT_EQ(found(base_ / (deep + std::string(120, 'g') + ".txz")), std::nullopt);
}

TEST_F(FileTableTest, PathsOutsideTheBaseSpellingAreResolved) {
  build({{"src/a.c", "a"}, {"src/gone.c", "g"}});
  // Through a link to the base folder, and for a file removed since.
  fs::path link = fs::path(testing::TempDir()) / ("quarn-link-" + std::to_string(::getpid()));
  fs::remove(link);
  fs::create_directory_symlink(base_, link);
  EXPECT_EQ(found(link / "src/a.c"), "src/a.c");
  fs::remove(base_ / "src/gone.c");
  // Still found after the file is gone from disk. The spelling through the link is therefore
  // resolved without the file itself existing.
  EXPECT_EQ(found(link / "src/gone.c"), "src/gone.c");
  fs::remove(link);
}

}  // namespace
}  // namespace quarn

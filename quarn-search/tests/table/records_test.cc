// The record helpers (name parts of stored paths, the indexable test) and
// tables of records on both sides of the huge-page size.
#include "quarn-search/src/table/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn-search/src/base/huge_pages.h"
#include "quarn-search/src/base/stable_vec.h"

namespace quarn {
namespace {

// The second argument of push is where the name starts: in "src/deep/folder/name.rs", 16 is the
// index of "name.rs", and dirname_offset 9 picks "folder/" out of "src/deep/folder/".
TEST(PathWritersTest, NamePrefixAndFolderName) {
  ChunkedPathStoreBuilder b;
  FileItem item;
  item.path = b.push("src/deep/folder/name.rs", 16);
  DirItem dir;
  dir.path = b.push("src/deep/folder/", 16);
  dir.dirname_offset = 9;
  DirItem root;
  root.path = b.push("", 0);
  // Starting from "junk" checks that each writer replaces what out held rather than appending to
  // it.
  std::string out = "junk";
  write_file_name(item.path, b.store(), out);
  EXPECT_EQ(out, "name.rs");
  write_dir_prefix(item, b.store(), out);
  EXPECT_EQ(out, "src/deep/folder/");
  write_dir_name(dir, b.store(), out);
  EXPECT_EQ(out, "folder/");
  // A root folder's empty path yields an empty name.
  write_dir_name(root, b.store(), out);
  EXPECT_EQ(out, "");
}

TEST(BinaryTest, IndexableBySizeAndFlag) {
  struct Case {
    std::uint64_t size;
    bool binary;
    bool indexable;
  };
  // The sizes bracket the limit: 2097152 is still indexable and one byte more is not, size zero is
  // not indexable, and the binary flag rules out a 10-byte file.
  for (const auto& c : std::vector<Case>{{1, false, true},
                                         {2097152, false, true},
                                         {2097153, false, false},
                                         {0, false, false},
                                         {10, true, false}}) {
    FileItem item;
    item.size = c.size;
    if (c.binary) item.set_flag(file_flags::kBinary);
    EXPECT_EQ(is_indexable(item), c.indexable) << c.size;
  }
}

TEST(LargeBlocksTest, TablesAcrossTheHugePageSizeKeepTheirContents) {
  // Below and above one huge page: the two allocation paths must each free
  // what they allocated (ASan checks the sizes and alignments).
  for (std::size_t count : {std::size_t{1000}, kHugePage / sizeof(FileItem) + 3}) {
    // Starts empty with count spare slots, so every one of the count pushes must succeed.
    StableVec<FileItem> files({}, count);
    for (std::size_t i = 0; i < count; ++i) {
      FileItem item;
      item.modified = i;
      ASSERT_TRUE(files.push(item));
    }
    EXPECT_EQ(files.size(), count);
    EXPECT_EQ(files[count - 1].modified, count - 1);
    // Only a table whose bytes reach a huge page is checked for huge-page alignment; the second
    // count always crosses that size.
    if (count * sizeof(FileItem) >= kHugePage) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&files[0]) % kHugePage, 0u);
    }
  }
  for (std::size_t count : {std::size_t{16}, kHugePage + 1}) {
    // Writing the first and last element touches both ends of an array below and above one huge
    // page.
    LargeArray<char> bytes = make_large_array<char>(count);
    bytes[0] = 'a';
    bytes[count - 1] = 'z';
    EXPECT_EQ(bytes[count - 1], 'z');
  }
  ChunkStore store;
  // One chunk more than fits in a huge page, so the arena itself crosses that size and chunk_bytes
  // must still reach its last chunk.
  store.arena.resize(kHugePage / sizeof(Chunk) + 1);
  store.arena.back().bytes[15] = 7;
  EXPECT_EQ(store.chunk_bytes(static_cast<std::uint32_t>(store.arena.size() - 1))[15], 7);
}

}  // namespace
}  // namespace quarn

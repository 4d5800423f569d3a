// Chunk views, the file-name copy (also for offsets at or past the end), and
// the block-wise case-blind comparison.
#include "quarn-search/src/paths/simd_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

TEST(PathChunksTest, GivesTheAddressOfEachChunkUpTo32) {
  ChunkedPathStoreBuilder b;
  std::string p512;
  for (int i = 0; i < 32; ++i) p512 += std::string(15, static_cast<char>('A' + (i % 26))) + "/";
  ASSERT_EQ(p512.size(), 512u);
  ChunkedString s = b.push(p512, 0);
  ChunkedString longer = b.push(p512 + "x", 0);
  const ChunkStore& store = b.store();
  PathChunkRefs refs{};
  ASSERT_EQ(path_chunks(s, store, refs), 32u);
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(refs[i], store.chunk_bytes(store.chunk_numbers[s.first + i]));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(refs[i]), 16), p512.substr(i * 16, 16));
  }
  // 33 chunks: nothing, the matcher takes the path as a plain string.
  PathChunkRefs untouched{};
  EXPECT_EQ(path_chunks(longer, store, untouched), 0u);
  EXPECT_EQ(untouched[0], nullptr);
  EXPECT_EQ(path_chunks(b.push("", 0), store, refs), 0u);
}

// A path whose chunk numbers run past the number array, or name a chunk the
// arena does not hold, gives no chunks rather than a read outside the store.
TEST(PathChunksTest, APathOutsideTheStoreGivesNothing) {
  ChunkedPathStoreBuilder b;
  const ChunkedString inside = b.push("src/lib/a-file-name.txt", 8);
  ChunkStore store = b.store();
  PathChunkRefs refs{};
  ASSERT_EQ(path_chunks(inside, store, refs), 2u);
  ChunkedString past_numbers = inside;
  past_numbers.first = static_cast<std::uint32_t>(store.chunk_numbers.size() - 1);
  EXPECT_EQ(path_chunks(past_numbers, store, refs), 0u);
  store.chunk_numbers[inside.first + 1] = static_cast<std::uint32_t>(store.arena.size());
  EXPECT_EQ(path_chunks(inside, store, refs), 0u);
}

// A store whose chunk-number array ends exactly at the path's end, so that
// ASan reports any read of a chunk number past it.
struct TightStore {
  ChunkStore store;
  ChunkedString path;
  TightStore(const std::string& text, std::uint16_t offset) {
    ChunkedPathStoreBuilder b;
    path = b.push(text, offset);
    store = *std::move(b).finish();
    store.chunk_numbers.shrink_to_fit();
  }
};

TEST(CopyFileNameTest, CopiesTheNameSliceFromItsChunks) {
  struct Case {
    std::string path;
    std::uint16_t offset;
    std::string name;
  };
  std::string dir = "0123456789/";  // 11 bytes: the name starts inside chunk 0
  std::string name = "a-name-that-spans-three-chunks.txt";
  std::vector<Case> cases = {
      {dir + name, 11, name},
      {"file.txt", 0, "file.txt"},
      {"abcdefghijklmno/p", 16, "p"},
      {"0123456789abcde/", 16, ""},
      {std::string(31, 'd') + "/", 32, ""},
      // A name offset past the length is an empty name, not a read past the end.
      {std::string(31, 'd') + "/", 40, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TightStore t(c.path, c.offset);
    std::string out = "previous";
    copy_file_name(t.path, t.store, out);
    EXPECT_EQ(out, c.name);
  }
}

TEST(EqIgnoreCaseBlocksTest, FoldsLettersOnlyAndChecksTheOverlappingTail) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  std::vector<Case> cases = {
      {"src/Components/X", "SRC/components/x", true},
      {"abcdefghijklmnopq", "ABCDEFGHIJKLMNOPQ", true},
      {"abcdefghijklmnopq", "abcdefghijklmnopr", false},
      {"Xbcdefghijklmnopq", "ybcdefghijklmnopq", false},
      {std::string(40, 'z') + "Q", std::string(40, 'Z') + "q", true},
      {std::string(40, 'z') + "Q", std::string(40, 'Z') + "r", false},
      // '@' and '`', '[' and '{' differ by 0x20 but are not letters.
      {"@@@@@@@@@@@@@@@@", "````````````````", false},
      {"[[[[[[[[[[[[[[[[[", "{{{{{{{{{{{{{{{{{", false},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89", false},
      {"short", "SHORT", true},
      {"short", "shorx", false},
      {"abcdefghijklmnop", "abcdefghijklmnopq", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eq_ignore_ascii_case_blocks(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace quarn

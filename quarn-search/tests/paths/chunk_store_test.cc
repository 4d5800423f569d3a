// The chunk store build: zero-padded chunks, sharing of equal pieces, and
// exact de-duplication while the map grows.
#include "quarn-search/src/paths/chunk_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Reads a full kChunkSize bytes from the chunk's arena slot, zero padding included.
std::string chunk_text(const ChunkStore& store, std::uint32_t number) {
  return std::string(reinterpret_cast<const char*>(store.chunk_bytes(number)), kChunkSize);
}

TEST(PathStoreTest, PathsAreCutIntoZeroPaddedChunks) {
  ChunkedPathStoreBuilder b;
  ChunkedString empty = b.push("", 0);
  ChunkedString sixteen = b.push("0123456789abcdef", 0);
  ChunkedString seventeen = b.push("0123456789abcdefg", 0);
  // No bytes means no chunks. From the counts that follow, 16 bytes fill one chunk and 17 bytes
  // need two.
  EXPECT_EQ(empty.chunk_count(), 0u);
  EXPECT_EQ(sixteen.chunk_count(), 1u);
  ASSERT_EQ(seventeen.chunk_count(), 2u);
  const ChunkStore& s = b.store();
  // The first 16 bytes are shared; the tail chunk holds "g" and 15 zeros.
  EXPECT_EQ(s.chunk_numbers[seventeen.first], s.chunk_numbers[sixteen.first]);
  EXPECT_EQ(chunk_text(s, s.chunk_numbers[seventeen.first + 1]), std::string("g") + std::string(15, '\0'));
  // The arena holds the shared "0123456789abcdef" and the "g" tail. The empty path adds nothing.
  EXPECT_EQ(s.arena.size(), 2u);
  EXPECT_EQ(path_text(seventeen, s), "0123456789abcdefg");
  EXPECT_EQ(path_text(empty, s), "");
}

// Chunks are cut every 16 bytes from the start of the path. The 16 bytes "src/components/x" are
// the first chunk of c and d and the second chunk of shifted. The six distinct chunks are that
// one, the "/c.txt" and "/d.txt" tails, sixteen '0's, and the two short paths.
TEST(PathStoreTest, EqualPiecesShareAChunkWhereverTheyStand) {
  ChunkedPathStoreBuilder b = ChunkedPathStoreBuilder::with_capacity(4);
  ChunkedString c = b.push("src/components/x/c.txt", 17);
  ChunkedString d = b.push("src/components/x/d.txt", 17);
  ChunkedString shifted = b.push("0000000000000000src/components/x", 16);
  ChunkedString short_a = b.push("a/b/c.txt", 4);
  ChunkedString short_b = b.push("a/b/d.txt", 4);
  const ChunkStore& s = b.store();
  auto n = [&](const ChunkedString& p, std::size_t i) { return s.chunk_numbers[p.first + i]; };
  EXPECT_EQ(n(c, 0), n(d, 0));
  EXPECT_NE(n(c, 1), n(d, 1));
  EXPECT_EQ(n(shifted, 1), n(c, 0));
  // Short paths share nothing: their only chunks differ.
  EXPECT_NE(n(short_a, 0), n(short_b, 0));
  EXPECT_EQ(s.arena.size(), 6u);
  // The dedup map holds one entry per distinct arena chunk.
  EXPECT_EQ(b.dedup_entries(), 6u);

  // finish() consumes the builder. ChunkedStrings pushed before it still read correctly from the
  // frozen store.
  std::shared_ptr<const ChunkStore> frozen = std::move(b).finish();
  EXPECT_EQ(frozen->arena.size(), 6u);
  EXPECT_EQ(path_text(d, *frozen), "src/components/x/d.txt");
  EXPECT_EQ(path_text(shifted, *frozen), "0000000000000000src/components/x");
}

TEST(PathStoreTest, DedupStaysExactAsTheMapGrows) {
  // No reserve: the map starts small and doubles many times.
  ChunkedPathStoreBuilder b;
  std::vector<ChunkedString> first;
  // Multiples of 7919 give 5000 distinct texts. The longest, "chunk-39586081", is 14 bytes, so
  // each path is exactly one chunk.
  for (int i = 0; i < 5000; ++i) first.push_back(b.push("chunk-" + std::to_string(i * 7919), 0));
  std::size_t distinct = b.store().arena.size();
  EXPECT_EQ(distinct, 5000u);
  for (int i = 0; i < 5000; ++i) {
    ChunkedString again = b.push("chunk-" + std::to_string(i * 7919), 0);
    // Pushing the same text again must reach the existing chunk number through the grown map, not
    // add a new chunk.
    ASSERT_EQ(b.store().chunk_numbers[again.first], b.store().chunk_numbers[first[i].first]) << i;
  }
  EXPECT_EQ(b.store().arena.size(), distinct);
  EXPECT_EQ(b.dedup_entries(), distinct);
}

}  // namespace
}  // namespace quarn

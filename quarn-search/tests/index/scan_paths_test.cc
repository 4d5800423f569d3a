// The scan's parallel path store against the one-by-one builder: the same
// texts back, the same number of distinct chunks, and equal pieces shared.
#include "quarn-search/src/index/scan_paths.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace quarn {
namespace {

void expect_same_as_builder(const std::vector<std::string>& texts, ChunkHashFn hash = nullptr) {
  std::vector<PathToStore> input;
  ChunkedPathStoreBuilder builder;
  for (const std::string& t : texts) {
    std::uint16_t offset = filename_offset_of(t);
    input.push_back({t, offset});
    builder.push(t, offset);
  }
  BuiltPathStore built = hash ? build_path_store(input, hash) : build_path_store(input);
  ASSERT_EQ(built.paths.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(path_text(built.paths[i], *built.store), texts[i]) << i;
    EXPECT_EQ(built.paths[i].filename_offset, input[i].filename_offset);
    EXPECT_EQ(built.paths[i].chunk_count(), (texts[i].size() + 15) / 16);
  }
  EXPECT_EQ(built.store->arena.size(), builder.store().arena.size());
  std::set<std::array<std::uint8_t, 16>> distinct;
  for (const Chunk& c : built.store->arena) distinct.insert(c.bytes);
  EXPECT_EQ(distinct.size(), built.store->arena.size()) << "a chunk is stored twice";
}

TEST(ScanPathStore, ChunkBoundariesAndSharedPieces) {
  expect_same_as_builder({"", "0123456789abcdef", "0123456789abcdefX", "a/b/c.txt", "a/b/d.txt",
                          "0123456789abcdef/same", "x/0123456789abcdef"});
  const std::vector<PathToStore> pair = {{"0123456789abcdef", 0}, {"0123456789abcdefX", 0}};
  BuiltPathStore built = build_path_store(pair);
  const auto& numbers = built.store->chunk_numbers;
  EXPECT_EQ(numbers[built.paths[0].first], numbers[built.paths[1].first]) << "equal pieces share a chunk";
  EXPECT_EQ(built.store->arena.size(), 2u);
}

// A chunk is known by its bytes, never by its hash alone: with every tag
// equal (and with every hash equal) distinct chunks must stay distinct.
TEST(ScanPathStore, ChunksWhoseHashTagsCollideStayDistinct) {
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back("dir" + std::to_string(i % 7) + "/file-" + std::to_string(i) + ".txt");
  const ChunkHashFn same_tag = [](const Chunk& chunk) -> std::uint64_t {
    return (std::uint64_t{0xABCD1234} << 32) | (ChunkHash{}(chunk) & 0xFFFFFFFFu);
  };
  const ChunkHashFn same_hash = [](const Chunk&) -> std::uint64_t { return 0x9E3779B97F4A7C15ull; };
  for (ChunkHashFn hash : {same_tag, same_hash}) expect_same_as_builder(texts, hash);
}

TEST(ScanPathStore, RandomisedAgainstTheBuilder) {
  std::mt19937 rng(20261216);
  const std::string alphabet = "abcdefgh/._-";
  std::vector<std::string> prefixes;
  for (int i = 0; i < 50; ++i) {
    std::string p;
    for (int j = std::uniform_int_distribution<int>(0, 40)(rng); j > 0; --j) p += alphabet[rng() % alphabet.size()];
    prefixes.push_back(p);
  }
  std::vector<std::string> texts;
  for (int i = 0; i < 30000; ++i) {
    std::string t = prefixes[rng() % prefixes.size()];
    for (int j = std::uniform_int_distribution<int>(0, 60)(rng); j > 0; --j) t += alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  expect_same_as_builder(texts);
}

}  // namespace
}  // namespace quarn

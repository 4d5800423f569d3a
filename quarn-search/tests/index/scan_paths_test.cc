// The scan's parallel path store against the one-by-one builder: the same
// texts back, the same number of distinct chunks, and equal pieces shared.
#include "quarn-search/src/index/scan_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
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


// Folders and files as the scan hands them over: each folder's path as one
// piece, then its files as the folder's text and a name, naming the folder.
struct PiecesInput {
  struct Path {
    std::uint32_t folder;  // index into texts, or kNoHeadPath for a folder
    std::string tail;      // a folder's whole text, or a file's name
  };
  std::vector<Path> paths;
  int texts_done_calls = 0;

  void add_folder(std::string text) { paths.push_back({PathPieces::kNoHeadPath, std::move(text)}); }
  void add_file(std::string name) { paths.push_back({last_folder(), std::move(name)}); }
  std::uint32_t last_folder() const {
    for (std::size_t i = paths.size(); i > 0; --i) {
      if (paths[i - 1].folder == PathPieces::kNoHeadPath) return static_cast<std::uint32_t>(i - 1);
    }
    return PathPieces::kNoHeadPath;
  }
  std::string text(std::size_t i) const {
    const Path& p = paths[i];
    return p.folder == PathPieces::kNoHeadPath ? p.tail : paths[p.folder].tail + p.tail;
  }
  PathSource source() {
    PathSource source{paths.size(), this};
    source.pieces = [](const void* raw, std::size_t i) {
      const auto& self = *static_cast<const PiecesInput*>(raw);
      const Path& p = self.paths[i];
      if (p.folder == PathPieces::kNoHeadPath) {
        return PathPieces{{}, p.tail, static_cast<std::uint16_t>(p.tail.size())};
      }
      const std::string& head = self.paths[p.folder].tail;
      return PathPieces{head, p.tail, static_cast<std::uint16_t>(head.size()), p.folder};
    };
    // Spoils every text, so that a read after this call shows in the store.
    source.texts_done = [](const void* raw) {
      auto& self = *const_cast<PiecesInput*>(static_cast<const PiecesInput*>(raw));
      ++self.texts_done_calls;
      for (Path& p : self.paths) std::fill(p.tail.begin(), p.tail.end(), '#');
    };
    return source;
  }
};

// The build from pieces against the build from whole texts: the very same
// store (arena order included) and the same paths, read back correctly.
void expect_same_as_whole_texts(PiecesInput& input, ChunkHashFn hash = nullptr) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < input.paths.size(); ++i) texts.push_back(input.text(i));
  std::vector<PathToStore> whole;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const PathPieces pieces = input.source().pieces(&input, i);
    whole.push_back({texts[i], pieces.filename_offset});
  }
  BuiltPathStore expected = hash ? build_path_store(whole, hash) : build_path_store(whole);
  BuiltPathStore built = hash ? build_path_store(input.source(), hash) : build_path_store(input.source());
  EXPECT_EQ(input.texts_done_calls, 1);
  ASSERT_EQ(built.paths.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(path_text(built.paths[i], *built.store), texts[i]) << i;
    EXPECT_EQ(built.paths[i].first, expected.paths[i].first) << i;
    EXPECT_EQ(built.paths[i].byte_len, expected.paths[i].byte_len) << i;
    EXPECT_EQ(built.paths[i].filename_offset, expected.paths[i].filename_offset) << i;
  }
  EXPECT_TRUE(built.store->arena == expected.store->arena) << "chunks stored in another order";
  EXPECT_TRUE(built.store->chunk_numbers == expected.store->chunk_numbers);
}

// Folder lengths on and around chunk boundaries, with names that end inside
// the folder's last chunk, fill it, or run past it; empty folders and names.
TEST(ScanPathStore, FilesTakeTheirFoldersWholeChunksAtEveryBoundary) {
  for (std::size_t folder_len : {0, 1, 15, 16, 17, 31, 32, 33, 48, 100}) {
    for (std::size_t name_len : {0, 1, 15, 16, 17, 40}) {
      PiecesInput input;
      std::string folder(folder_len, 'd');
      if (folder_len > 0) folder.back() = '/';
      input.add_folder(folder);
      input.add_file(std::string(name_len, 'n'));
      input.add_file("other.txt");
      input.add_folder(folder + "sub/");
      input.add_file(std::string(name_len, 'n'));
      SCOPED_TRACE(testing::Message() << "folder " << folder_len << " name " << name_len);
      expect_same_as_whole_texts(input);
    }
  }
}

// A head path that is not an earlier single piece with the head's very view
// is not used: the store is the one the whole texts give.
TEST(ScanPathStore, HeadPathsThatDoNotMatchTheHeadAreIgnored) {
  struct Input {
    std::string folder_a = "0123456789abcdef0123456789abcdef/";
    std::string folder_b = "fedcba9876543210fedcba9876543210/";
    std::string copy_b = folder_b;  // equal bytes, another view
    std::string first = "first-name-of-a-file.txt";
    std::string second = "second-name-longer-than-a-chunk.txt";
    std::uint32_t head_path = 0;
    const std::string* head = nullptr;
  };
  enum class Head { FolderB, CopyOfB, FirstName };
  struct Case {
    const char* what;
    std::uint32_t head_path;
    Head head;
  };
  const std::vector<Case> cases = {
      {"a later path", 3, Head::FolderB},          {"the path itself", 2, Head::FolderB},
      {"out of range", 99, Head::FolderB},         {"a two-piece path", 1, Head::FirstName},
      {"equal bytes elsewhere", 3, Head::CopyOfB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input input;
    input.head_path = c.head_path;
    input.head = c.head == Head::FolderB ? &input.folder_b : c.head == Head::CopyOfB ? &input.copy_b : &input.first;
    // 0: folder a; 1: a file of it; 2: the file under test; 3: folder b.
    PathSource source{4, &input};
    source.pieces = [](const void* raw, std::size_t i) {
      const auto& in = *static_cast<const Input*>(raw);
      switch (i) {
        case 0: return PathPieces{{}, in.folder_a, static_cast<std::uint16_t>(in.folder_a.size())};
        case 1: return PathPieces{in.folder_a, in.first, static_cast<std::uint16_t>(in.folder_a.size()), 0};
        case 2: return PathPieces{*in.head, in.second, static_cast<std::uint16_t>(in.head->size()), in.head_path};
        default: return PathPieces{{}, in.folder_b, static_cast<std::uint16_t>(in.folder_b.size())};
      }
    };
    const std::vector<std::string> texts = {input.folder_a, input.folder_a + input.first, *input.head + input.second,
                                            input.folder_b};
    std::vector<PathToStore> whole;
    for (std::size_t i = 0; i < texts.size(); ++i) whole.push_back({texts[i], source.pieces(&input, i).filename_offset});
    BuiltPathStore expected = build_path_store(whole);
    BuiltPathStore built = build_path_store(source);
    ASSERT_EQ(built.paths.size(), 4u);
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(path_text(built.paths[i], *built.store), texts[i]) << i;
    EXPECT_TRUE(built.store->arena == expected.store->arena);
    EXPECT_TRUE(built.store->chunk_numbers == expected.store->chunk_numbers);
  }
}

// Without paths wanted, path i's numbers start where path i - 1's end.
TEST(ScanPathStore, WithoutPathsEachPathFollowsThePreviousOne) {
  PiecesInput input;
  input.add_file("top.txt");
  input.add_folder("src/");
  input.add_file("a.c");
  input.add_file("a-name-that-runs-past-one-chunk.c");
  input.add_folder("");
  input.add_folder("src/deeper/and/deeper/still/");
  input.add_file("x");
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < input.paths.size(); ++i) texts.push_back(input.text(i));
  PathSource source = input.source();
  source.want_paths = false;
  BuiltPathStore built = build_path_store(source);
  EXPECT_TRUE(built.paths.empty());
  std::uint32_t first = 0;
  for (const std::string& text : texts) {
    const ChunkedString path{first, static_cast<std::uint16_t>(text.size()), 0};
    EXPECT_EQ(path_text(path, *built.store), text);
    first += static_cast<std::uint32_t>(path.chunk_count());
  }
  EXPECT_EQ(first, built.store->chunk_numbers.size());
}

TEST(ScanPathStore, RandomisedPiecesAgainstWholeTexts) {
  std::mt19937 rng(20261217);
  const std::string alphabet = "abcdefgh._-";
  auto word = [&](int most) {
    std::string w;
    for (int j = std::uniform_int_distribution<int>(0, most)(rng); j > 0; --j) w += alphabet[rng() % alphabet.size()];
    return w;
  };
  std::vector<std::string> folders = {""};
  for (int i = 0; i < 300; ++i) folders.push_back(folders[rng() % folders.size()] + word(20) + "/");
  PiecesInput input;
  for (const std::string& folder : folders) {
    input.add_folder(folder);
    for (int j = std::uniform_int_distribution<int>(0, 40)(rng); j > 0; --j) input.add_file(word(30));
  }
  expect_same_as_whole_texts(input);
  // With every hash equal, the shards and tables still keep chunks apart.
  PiecesInput small;
  for (std::size_t f = 0; f < 20; ++f) {
    small.add_folder(folders[f]);
    for (int j = 0; j < 10; ++j) small.add_file(word(30));
  }
  expect_same_as_whole_texts(small, [](const Chunk&) -> std::uint64_t { return 0x9E3779B97F4A7C15ull; });
}

}  // namespace
}  // namespace quarn

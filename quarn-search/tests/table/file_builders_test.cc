// Record builders from real files and from walked metadata, and the
// extension list that marks binary formats.
#include "quarn-search/src/table/file_builders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "quarn-search/src/paths/relative_paths.h"
#include "tests/support/temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Only the text after the final dot of the file name counts, matched exactly with case. "a.tar.gz"
// counts by "gz". ".png" and "x." have no extension, and a folder named "dir.png" does not mark
// the file inside it.
TEST(BinaryTest, ExtensionsAreExactAndCaseSensitive) {
  struct Case {
    const char* path;
    bool binary;
  };
  std::vector<Case> cases = {
      {"x.png", true},         {"x.PNG", false},          {"dir/x.sqlite3-wal", true}, {"a.tar.gz", true},
      {"lib.a", true},         {"main.o", true},          {"x.swiftdeps~", true},      {".png", false},
      {"noext", false},        {"dir.png/readme", false}, {"x.", false},               {"x.pngx", false},
      {"x.safetensors", true}, {"x.swiftsourceinfo", true}, {"x.abcdefghijklmnop", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_binary_extension(c.path), c.binary) << c.path;
}

TEST(FileItemTest, BuiltFromARealFile) {
  testsupport::TempDir dir;
  // Canonicalized so the base matches the built path's prefix and the relative path strips
  // cleanly.
  fs::path base = canonicalize_path(dir.path()).value();
  fs::path p = dir.write("src/lib/pic.png", "12345");
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  // The git status 0x80 is stored as given and the binary flag comes from the extension. Offset 8
  // is the length of "src/lib/".
  BuiltFileItem b = build_file_item(base / "src/lib/pic.png", base, 0x80u);
  EXPECT_EQ(b.relative_path, "src/lib/pic.png");
  EXPECT_EQ(b.filename_offset, 8);
  EXPECT_EQ(b.item.size.load(), 5u);
  // The window allows for a coarse filesystem clock between `before` and the write.
  EXPECT_LE(static_cast<std::int64_t>(b.item.modified), before + 5);
  EXPECT_GE(static_cast<std::int64_t>(b.item.modified), before - 60);
  EXPECT_TRUE(b.item.has_flag(file_flags::kBinary));
  EXPECT_EQ(b.item.git_status(), 0x80u);
  EXPECT_EQ(b.item.parent_dir, kNoParentDir);
  // No path is stored yet. The table builder pushes it later, and the parent folder is left unset.
  EXPECT_EQ(b.item.path.byte_len, 0);

  // A missing file yields size 0, modified 0, no git status, and a relative path with no folder,
  // so offset 0.
  BuiltFileItem missing = build_file_item(base / "gone.txt", base, std::nullopt);
  EXPECT_EQ(missing.item.size.load(), 0u);
  EXPECT_EQ(missing.item.modified, 0u);
  EXPECT_EQ(missing.relative_path, "gone.txt");
  EXPECT_EQ(missing.filename_offset, 0);
  EXPECT_FALSE(missing.item.git_status().has_value());
}

TEST(FileItemTest, FromEntryMetadata) {
  // A time before the epoch is stored as 0.
  FileMetadata early{7, std::chrono::system_clock::time_point(std::chrono::seconds(-100))};
  BuiltFileItem b = file_item_from_entry("/base/a/b.txt", "/base", std::nullopt, early);
  EXPECT_EQ(b.item.size.load(), 7u);
  EXPECT_EQ(b.item.modified, 0u);
  FileMetadata later{1, std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000999))};
  // Milliseconds are cut to whole seconds, so ...999 ms rounds down.
  EXPECT_EQ(file_item_from_entry("/base/a/b.txt", "/base", std::nullopt, later).item.modified, 1700000000u);
  // Relative to an unrelated relative base: the whole path.
  BuiltFileItem whole = file_item_from_entry("/x/y.txt", "rel", std::nullopt, std::nullopt);
  EXPECT_EQ(whole.relative_path, "/x/y.txt");
  EXPECT_EQ(whole.filename_offset, 3);
}

}  // namespace
}  // namespace quarn

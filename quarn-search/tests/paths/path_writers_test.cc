// Absolute paths joined from a base and a stored path, with either
// separator, and the 4096-byte cut.
#include "quarn-search/src/paths/path_writers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quarn {
namespace {

namespace fs = std::filesystem;

struct AbsCase {
  std::string base;
  std::string rel;
  char sep;
  std::string expected;
};

// A base that already ends in the separator ("C:\\", "/") gets no second one. An empty base yields
// the stored path alone.
TEST(PathWritersTest, AbsolutePathJoinsWithOneSeparator) {
  std::vector<AbsCase> cases = {
      {"C:\\work", "src\\a.txt", '\\', "C:\\work\\src\\a.txt"},
      {"C:\\", "src\\a.txt", '\\', "C:\\src\\a.txt"},
      {"/work", "src/a.txt", '/', "/work/src/a.txt"},
      {"/", "a.txt", '/', "/a.txt"},
      {"", "a.txt", '/', "a.txt"},
  };
  for (const auto& c : cases) {
    ChunkedPathStoreBuilder b;
    // With Linux rules "src\\a.txt" has no '/', so its name offset is 0.
    ChunkedString p = b.push(c.rel, filename_offset_of(c.rel));
    PathBuffer buf;
    std::size_t n = write_absolute_path(p, b.store(), c.base, buf, c.sep);
    EXPECT_EQ(std::string(buf.data(), n), c.expected);
  }
}

TEST(PathWritersTest, AbsolutePathIsCutAt4096Bytes) {
  // The base is 4091 bytes. Adding '/' and "dir/file.txt" would make 4104, so the output stops at
  // 4096 and its last five bytes are "/dir/".
  std::string base = "/" + std::string(4090, 'b');
  ChunkedPathStoreBuilder b;
  ChunkedString p = b.push("dir/file.txt", 4);
  PathBuffer buf;
  std::size_t n = write_absolute_path(p, b.store(), base, buf, '/');
  ASSERT_EQ(n, 4096u);
  EXPECT_EQ(std::string(buf.data() + 4091, 5), "/dir/");
}

// On Linux only "/" separates; a backslash is part of the name.
TEST(PathWritersTest, NameAndFolderNameOffsets) {
  struct Case {
    std::string path;
    std::uint16_t filename;
    std::uint16_t dirname;
  };
  // The name offset falls just after the last '/', so a trailing slash gives the full length
  // ("a/b/" gives 4). A path with no '/' gives 0 for both offsets.
  const Case cases[] = {
      {"a/b.txt", 2, 2},         {"top", 0, 0},          {"a/b/", 4, 2},
      {"back\\slash.txt", 0, 0}, {"d/back\\slash", 2, 2}, {"x\\y/z\\w/", 8, 4},
      {"", 0, 0},                {"a//", 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filename_offset_of(c.path), c.filename) << c.path;
    EXPECT_EQ(dirname_offset_of(c.path), c.dirname) << c.path;
  }
  EXPECT_TRUE(is_path_separator('/'));
  // A backslash is never a separator here.
  EXPECT_FALSE(is_path_separator('\\'));
}

}  // namespace
}  // namespace quarn

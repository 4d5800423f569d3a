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
    ChunkedString p = b.push(c.rel, filename_offset_of(c.rel));
    PathBuffer buf;
    std::size_t n = write_absolute_path(p, b.store(), c.base, buf, c.sep);
    EXPECT_EQ(std::string(buf.data(), n), c.expected);
  }
}

TEST(PathWritersTest, AbsolutePathIsCutAt4096Bytes) {
  std::string base = "/" + std::string(4090, 'b');
  ChunkedPathStoreBuilder b;
  ChunkedString p = b.push("dir/file.txt", 4);
  PathBuffer buf;
  std::size_t n = write_absolute_path(p, b.store(), base, buf, '/');
  ASSERT_EQ(n, 4096u);
  EXPECT_EQ(std::string(buf.data() + 4091, 5), "/dir/");
}

}  // namespace
}  // namespace quarn

// Relative paths by components, through links and for missing files, and
// the canonical form of a path, on real folders.
#include "quarn-search/src/paths/relative_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

TEST(RelativePathTest, InBaseFollowsLinksAndMissingFiles) {
  testsupport::TempDir dir;
  // The base is resolved first, so its spelling matches the resolved paths the function returns.
  fs::path base = canonicalize_path(dir.path()).value();
  dir.write("sub/file.txt", "x");
  fs::create_directory_symlink(base / "sub", base / "alias");
  // The link "alias" resolves to "sub". A missing file in an existing folder still maps. A missing
  // folder, or a path outside the base such as "/", gives nullopt.
  EXPECT_EQ(relative_path_in_base(base / "alias/file.txt", base), "sub/file.txt");
  EXPECT_EQ(relative_path_in_base(base / "sub/missing.txt", base), "sub/missing.txt");
  EXPECT_EQ(relative_path_in_base(base / "nodir/missing.txt", base), std::nullopt);
  EXPECT_EQ(relative_path_in_base("/", base), std::nullopt);
}

TEST(RelativePathTest, BetweenTwoPaths) {
  struct Case {
    const char* path;
    const char* base;
    std::optional<std::string> expected;
  };
  // A trailing slash on the base is ignored. An absolute path under a relative base comes back
  // unchanged, and a relative path under an absolute base gives nullopt.
  std::vector<Case> cases = {
      {"/a/b/c.txt", "/a", "b/c.txt"},
      {"/a/b", "/a/b", ""},
      {"/a/x", "/a/b/c", "../../x"},
      {"/a", "/a/b/c", "../.."},
      {"/a/b", "/a/b/", ""},
      {"a/b", "/a", std::nullopt},
      {"/a/b", "a", "/a/b"},
      {"a/b", "./c", "a/../b"},
      {"a/b", "../c", std::nullopt},
      {"x/y", "x", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " from " + c.base);
    auto got = relative_path_between(c.path, c.base);
    if (!c.expected) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      // Comparing native() checks the exact spelling, not path equivalence.
      EXPECT_EQ(got->native(), *c.expected);
    }
  }
}

TEST(CanonicalizeTest, ResolvesLinksAndReportsMissingPaths) {
  testsupport::TempDir dir;
  fs::path real = canonicalize_path(dir.path()).value();
  dir.write("target/f.txt", "x");
  fs::create_directory_symlink(real / "target", real / "link");
  // The ".." is applied after "link" resolves to "target", so it returns to real, and the second
  // "link" leads back into "target".
  EXPECT_EQ(canonicalize_path(real / "link/../link/f.txt").value(), real / "target/f.txt");
  auto missing = canonicalize_path(real / "nope");
  ASSERT_FALSE(missing.has_value());
  // A missing path yields an error code, not an exception.
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace quarn

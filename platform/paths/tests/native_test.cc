// The POSIX path rules the server uses at run time.
#include "platform/paths/src/native.h"

#include <gtest/gtest.h>

namespace paths {
namespace {

// A path results only for an empty host or "localhost", a leading '/' and no NUL byte; the
// four-byte string keeps its embedded NUL, which a plain literal would cut short.
TEST(NativePaths, FileUriPaths) {
  EXPECT_EQ(file_uri_to_native_path("", "/home/u/a.md"), std::filesystem::path("/home/u/a.md"));
  EXPECT_EQ(file_uri_to_native_path("localhost", "/x"), std::filesystem::path("/x"));
  EXPECT_EQ(file_uri_to_native_path("server", "/share/a.md"), std::nullopt);
  EXPECT_EQ(file_uri_to_native_path("", "relative.md"), std::nullopt);
  EXPECT_EQ(file_uri_to_native_path("", ""), std::nullopt);
  EXPECT_EQ(file_uri_to_native_path("", std::string("/a\0b", 4)), std::nullopt);
}

TEST(NativePaths, ParentFolder) {
  EXPECT_EQ(parent_folder("/home/u/a.md"), std::filesystem::path("/home/u"));
  EXPECT_EQ(parent_folder("/a.md"), std::filesystem::path("/"));
  // A trailing separator names the folder b itself, so its parent is "/a".
  EXPECT_EQ(parent_folder("/a/b/"), std::filesystem::path("/a"));
  // A root, a bare name and an empty path all have no parent folder.
  EXPECT_EQ(parent_folder("/"), std::nullopt);
  EXPECT_EQ(parent_folder("a.md"), std::nullopt);
  EXPECT_EQ(parent_folder(""), std::nullopt);
}

TEST(NativePaths, Join) {
  EXPECT_EQ(join_native("/docs", "a/b.md"), std::filesystem::path("/docs/a/b.md"));
  // An absolute rel replaces base entirely through std::filesystem's operator/.
  EXPECT_EQ(join_native("/docs", "/etc/x"), std::filesystem::path("/etc/x"));
}

}  // namespace
}  // namespace paths

// URI splitting and percent-decoding.
#include "platform/paths/src/uri.h"

#include <gtest/gtest.h>

namespace paths {
namespace {

// An expected scheme of nullopt marks an input that must be refused; its host and path are then
// not checked.
TEST(Uri, SplitsSchemeAuthorityAndPath) {
  struct Case {
    std::string uri;
    std::optional<std::string> scheme;
    std::string host;
    std::string path;
  } cases[] = {
      {"file:///home/u/a.md", "file", "", "/home/u/a.md"},
      {"FILE:///x", "file", "", "/x"},
      {"file://server/share/a.md", "file", "server", "/share/a.md"},
      {"file://user@host:8080/p", "file", "host", "/p"},
      {"file:///a%20b.md?q=1#frag", "file", "", "/a%20b.md"},
      {"untitled:Untitled-1", "untitled", "", "Untitled-1"},
      {"file://", "file", "", ""},
      {"no scheme here", std::nullopt, "", ""},
      {":missing", std::nullopt, "", ""},
      {"1abc:/x", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    auto parts = split_uri(c.uri);
    // ASSERT stops the whole test at the first case whose acceptance differs, since the checks
    // below would dereference an empty result.
    ASSERT_EQ(parts.has_value(), c.scheme.has_value()) << c.uri;
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, *c.scheme) << c.uri;
    EXPECT_EQ(parts->host, c.host) << c.uri;
    EXPECT_EQ(parts->path, c.path) << c.uri;
  }
}

TEST(Uri, PercentDecodes) {
  // Escapes yield raw bytes, so "%C3%A9" becomes two bytes with no UTF-8 check.
  EXPECT_EQ(percent_decode("/a%20b/%C3%A9"), "/a b/\xC3\xA9");
  EXPECT_EQ(percent_decode("/c%3A/x"), "/c:/x");
  // A "%" lacking two following hex digits stays as it is, whether at the end or before non-hex
  // characters.
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%41%42"), "AB");
}

}  // namespace
}  // namespace paths

// The Windows path rules, exercised with Windows inputs on every platform.
#include "platform/paths/src/windows.h"

#include <gtest/gtest.h>

namespace paths::windows {
namespace {

// Lengths count the whole prefix: "\\?\UNC\server\share" is 8 + 12 = 20, "\\?\pictures" is 4 + 8 =
// 12, "\\.\COM1" is 4 + 4 = 8.
TEST(WindowsPaths, PrefixKinds) {
  struct Case {
    std::string path;
    PrefixKind kind;
    size_t length;
  } cases[] = {
      {"C:\\dir", PrefixKind::Disk, 2},
      {"c:", PrefixKind::Disk, 2},
      {"\\\\server\\share\\dir", PrefixKind::Unc, 14},
      {"//server/share/dir", PrefixKind::Unc, 14},
      {"\\\\?\\C:\\dir", PrefixKind::VerbatimDisk, 6},
      {"\\\\?\\UNC\\server\\share\\x", PrefixKind::VerbatimUnc, 20},
      {"\\\\?\\pictures\\x", PrefixKind::Verbatim, 12},
      {"\\\\.\\COM1", PrefixKind::DeviceNs, 8},
      {"\\dir", PrefixKind::None, 0},
      {"dir\\x", PrefixKind::None, 0},
      {"1:\\x", PrefixKind::None, 0},
  };
  for (const auto& c : cases) {
    Prefix p = prefix_of(c.path);
    EXPECT_EQ(p.kind, c.kind) << c.path;
    EXPECT_EQ(p.length, c.length) << c.path;
  }
}

// "C:" and "C:x" are drive-relative and "\x" and "/x" are rooted without a drive, so none of them
// counts as absolute.
TEST(WindowsPaths, AbsoluteNeedsPrefixAndRoot) {
  struct Case {
    std::string path;
    bool absolute;
  } cases[] = {
      {"C:\\x", true},  {"C:/x", true},  {"C:x", false},  {"C:", false},
      {"\\x", false},   {"/x", false},   {"x\\y", false}, {"\\\\server\\share", true},
      {"\\\\?\\C:\\x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_absolute(c.path), c.absolute) << c.path;
}

// Only the separator between base and rel is added; rel's own '/' stays, as in "C:\docs\sub/a.md".
TEST(WindowsPaths, JoinFollowsPushRules) {
  struct Case {
    std::string base, rel, expected;
  } cases[] = {
      {"C:\\docs", "notes.md", "C:\\docs\\notes.md"},
      {"C:\\docs\\", "notes.md", "C:\\docs\\notes.md"},
      {"C:\\docs", "sub/a.md", "C:\\docs\\sub/a.md"},
      {"C:\\docs", "D:\\other\\a.md", "D:\\other\\a.md"},
      {"C:\\docs", "D:rel", "D:rel"},
      {"C:\\docs", "\\root.md", "C:\\root.md"},
      {"C:\\docs", "/root.md", "C:/root.md"},
      {"\\\\srv\\share\\docs", "\\x.md", "\\\\srv\\share\\x.md"},
      {"\\\\srv\\share\\docs", "x.md", "\\\\srv\\share\\docs\\x.md"},
      {"C:\\docs", "\\\\srv\\share\\x", "\\\\srv\\share\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.base, c.rel), c.expected) << c.base << " + " << c.rel;
}

// A host gives a UNC path that keeps the URI's forward slashes; without a host, a path with no
// drive or with "/C:" followed by a non-separator is refused.
TEST(WindowsPaths, FileUriPaths) {
  struct Case {
    std::string host, path;
    std::optional<std::string> expected;
  } cases[] = {
      {"", "/C:/dir/a.md", "C:/dir/a.md"},
      {"", "/c:", "c:"},
      {"localhost", "/D:/x", "D:/x"},
      {"", "/dir/a.md", std::nullopt},
      {"", "/C:a", std::nullopt},
      {"", "", std::nullopt},
      {"server", "/share/a.md", "\\\\server/share/a.md"},
      {"", std::string("/C:/a\0b", 7), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_uri_to_path(c.host, c.path), c.expected) << c.host << "|" << c.path;
}

}  // namespace
}  // namespace paths::windows

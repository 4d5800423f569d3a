// The verbatim-prefix rule for canonical Windows paths, as a pure string
// function fed with Windows inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-search/src/paths/verbatim_path.h"

namespace quarn {
namespace {

struct Case {
  std::string verbatim;
  bool shortened;
};

TEST(VerbatimPathTest, PrefixIsDroppedOnlyWhenThePathMeansTheSame) {
  std::string name255(255, 'n');
  std::vector<Case> cases = {
      {"\\\\?\\C:\\work\\a.txt", true},
      {"\\\\?\\c:\\work\\dir\\", true},
      {"\\\\?\\C:\\", true},
      {"\\\\?\\D:\\CONSOLE.txt", true},
      {"\\\\?\\D:\\CONX\\a", true},
      {"\\\\?\\D:\\.gitignore", true},
      {"\\\\?\\C:\\caf\xC3\xA9\\\xF0\x9F\x98\x80.md", true},
      // Verbatim UNC, device paths and a drive without root keep the form.
      {"\\\\?\\UNC\\server\\share\\a.txt", false},
      {"\\\\?\\GLOBALROOT\\Device\\x", false},
      {"\\\\?\\C:", false},
      {"\\\\?\\1:\\a", false},
      // Reserved device names, by the part before the first dot.
      {"\\\\?\\C:\\dir\\CON.txt", false},
      {"\\\\?\\C:\\dir\\con", false},
      {"\\\\?\\C:\\nul.tar.gz", false},
      {"\\\\?\\C:\\Lpt9\\x", false},
      {"\\\\?\\C:\\COM1 .log", false},
      {"\\\\?\\C:\\aux. .txt", false},
      // Names that a shorter spelling would change.
      {"\\\\?\\C:\\dir.\\a", false},
      {"\\\\?\\C:\\dir \\a", false},
      {"\\\\?\\C:\\a\\..\\b", false},
      {"\\\\?\\C:\\a\\.\\b", false},
      {"\\\\?\\C:\\a\\\\b", false},
      {"\\\\?\\C:\\a/b", false},
      {"\\\\?\\C:\\a:b", false},
      {"\\\\?\\C:\\a*b", false},
      {"\\\\?\\C:\\a?b", false},
      {"\\\\?\\C:\\a<b", false},
      {"\\\\?\\C:\\a>b", false},
      {"\\\\?\\C:\\a|b", false},
      {"\\\\?\\C:\\a\"b", false},
      {"\\\\?\\C:\\a\tb", false},
      {"\\\\?\\C:\\bad\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verbatim);
    std::string expected = c.shortened ? c.verbatim.substr(4) : c.verbatim;
    EXPECT_EQ(simplify_verbatim_path(c.verbatim), expected);
  }
}

TEST(VerbatimPathTest, WholePathMustStayWithin260Utf16Units) {
  // "\\?\C:\" is 7 units; names of up to 255 units each.
  std::string head = "\\\\?\\C:\\";
  std::string at_limit = head + std::string(200, 'a') + "\\" + std::string(52, 'b');
  ASSERT_EQ(at_limit.size(), 260u);
  EXPECT_EQ(simplify_verbatim_path(at_limit), at_limit.substr(4));
  std::string over = at_limit + "b";
  EXPECT_EQ(simplify_verbatim_path(over), over);
  // A four-byte character counts as two units: 258 + 2 fits, 259 + 2 does not.
  std::string emoji = "\xF0\x9F\x98\x80";
  std::string wide_fit = head + std::string(251, 'c') + emoji;
  EXPECT_EQ(simplify_verbatim_path(wide_fit), wide_fit.substr(4));
  std::string wide_over = head + std::string(252, 'c') + emoji;
  EXPECT_EQ(simplify_verbatim_path(wide_over), wide_over);
}

TEST(VerbatimPathTest, OtherFormsAreLeftAlone) {
  for (std::string p : {"C:\\work", "\\\\server\\share\\x", "", "/usr/lib"}) {
    EXPECT_EQ(simplify_verbatim_path(p), p);
  }
}

}  // namespace
}  // namespace quarn

// The glob dialect against whole relative paths: wildcards, classes, brace
// groups, escapes, and the patterns it rejects.
#include "quarn-search/src/ranking/glob.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

struct GlobCase {
  const char* pattern;
  const char* path;
  bool matches;
};

TEST(Glob, MatchesWholePaths) {
  const GlobCase cases[] = {
      {"*.md", "README.md", true},
      {"*.md", "docs/guide.md", true},  // "*" crosses folders
      {"*.md", "README.mdx", false},    // the whole path must match
      {"src/*.rs", "src/main.rs", true},
      {"src/*.rs", "lib/src/main.rs", false},
      {"*test*", "a/test/b.c", true},
      {"**/x.c", "x.c", true},
      {"**/x.c", "a/b/x.c", true},
      {"**/x.c", "ax.c", false},
      {"src/**/x.c", "src/x.c", true},
      {"src/**/x.c", "src/a/b/x.c", true},
      {"src/**", "src/a/b", true},
      {"src/**", "srcx/a", false},
      {"a**b", "a/x/b", true},
      {"?.c", "a.c", true},
      {"?.c", "ab.c", false},
      {"?.c", "\xC3\xA9.c", true},  // one character, two bytes
      {"[abc].txt", "b.txt", true},
      {"[abc].txt", "d.txt", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "Bx", false},  // case-sensitive
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[^a-c]x", "ax", false},
      {"[]]x", "]x", true},
      {"[!]]x", "]x", false},
      {"[a-]", "-", true},
      {"[\\]]", "]", true},
      {"*.{md,toml}", "Cargo.toml", true},
      {"*.{md,toml}", "a/b.md", true},
      {"*.{md,toml}", "a.rs", false},
      {"{src,lib}/*.c", "lib/a.c", true},
      {"{src,}x", "x", true},
      {"{a*,b?}", "bz", true},
      {"\\*.md", "*.md", true},
      {"\\*.md", "a.md", false},
      {"a\\{b", "a{b", true},
      {"a}b", "a}b", true},  // a stray "}" is literal
      {"a,b", "a,b", true},
      {"a.c", "abc", false},  // "." is literal
      {"(x)+", "(x)+", true},
      {"", "", true},
  };
  // Each case must compile before its match is checked, so a rejection stops the case with its
  // pattern named.
  for (const auto& c : cases) {
    auto glob = compile_glob(c.pattern);
    ASSERT_TRUE(glob.has_value()) << c.pattern;
    EXPECT_EQ(glob_matches_path(*glob, c.path), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(Glob, RejectsMalformedPatterns) {
  // Unclosed classes and braces, an empty class, nested braces, a reversed range and a trailing
  // backslash are rejected by both the regex translation and the compiled form.
  for (const char* pattern : {"[abc", "[", "[]", "{a,b", "{a,{b,c}}", "[z-a]", "abc\\", "*.{md"}) {
    EXPECT_FALSE(glob_to_regex(pattern).has_value()) << pattern;
    EXPECT_FALSE(compile_glob(pattern).has_value()) << pattern;
  }
}

// A byte that is not valid UTF-8 counts as one replacement character: "?" matches it, and so does
// a pattern spelling that character out.
TEST(Glob, InvalidUtf8InPathReadsAsReplacementCharacter) {
  auto any_one = compile_glob("a?b");
  ASSERT_TRUE(any_one.has_value());
  EXPECT_TRUE(glob_matches_path(*any_one, "a\xFF" "b"));
  auto replacement = compile_glob("a\xEF\xBF\xBD" "b");
  ASSERT_TRUE(replacement.has_value());
  EXPECT_TRUE(glob_matches_path(*replacement, "a\xFF" "b"));
}

}  // namespace
}  // namespace quarn

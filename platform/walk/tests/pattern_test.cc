// The glob matcher and the parsing of ignore lines, with a table of cases in
// path mode (wildcards stop at "/") and in plain mode.
#include "platform/walk/src/pattern.h"

#include <utility>

#include <gtest/gtest.h>

#include "platform/walk/src/ignore_rules.h"

namespace walk {
namespace {

// The expected result with wildcards stopping at "/" and without.
struct GlobCase {
  const char* glob;
  const char* text;
  bool in_path_mode;
  bool in_plain_mode;
};

TEST(GlobMatch, Table) {
  // Worked cases: "[ten]" is one class, so it never matches three letters; "**[!te]" matches "ten"
  // since its last letter, n, is outside {t,e}; in "a[]-]b" both "]" and "-" are members, so "aab"
  // fails; the last case has no "b" and must fail after many star positions.
  const GlobCase cases[] = {
      {"foo", "foo", true, true},
      {"foo", "bar", false, false},
      {"", "", true, true},
      {"???", "foo", true, true},
      {"??", "foo", false, false},
      {"*", "foo", true, true},
      {"f*", "foo", true, true},
      {"*f", "foo", false, false},
      {"*foo*", "foo", true, true},
      {"*ob*a*r*", "foobar", true, true},
      {"*ab", "aaaaaaabababab", true, true},
      {"foo\\*", "foo*", true, true},
      {"foo\\*bar", "foobar", false, false},
      {"f\\\\oo", "f\\oo", true, true},
      {"*[al]?", "ball", true, true},
      {"[ten]", "ten", false, false},
      {"**[!te]", "ten", true, true},
      {"**[!ten]", "ten", false, false},
      {"t[a-g]n", "ten", true, true},
      {"t[!a-g]n", "ten", false, false},
      {"t[!a-g]n", "ton", true, true},
      {"t[^a-g]n", "ton", true, true},
      {"a[]]b", "a]b", true, true},
      {"a[]-]b", "a-b", true, true},
      {"a[]-]b", "a]b", true, true},
      {"a[]-]b", "aab", false, false},
      {"a[]a-]b", "aab", true, true},
      {"]", "]", true, true},
      {"[\\]]", "]", true, true},
      {"[a-]", "-", true, true},
      // Wildcards and classes never match "/" in path mode.
      {"foo*bar", "foo/baz/bar", false, true},
      {"foo?bar", "foo/bar", false, true},
      {"foo[/]bar", "foo/bar", false, true},
      {"foo[^a-z]bar", "foo/bar", false, true},
      {"*.txt", "a/b.txt", false, true},
      {"a/*/b", "a/x/b", true, true},
      {"a/*/b", "a/x/y/b", false, true},
      // "**" spans folders only as a whole segment; elsewhere it is "*".
      {"foo**bar", "foo/baz/bar", false, true},
      {"foo**bar", "foobazbar", true, true},
      {"foo/**/bar", "foo/baz/bar", true, true},
      {"foo/**/bar", "foo/b/a/z/bar", true, true},
      {"foo/**/bar", "foo/bar", true, true},
      {"foo/**/**/bar", "foo/baz/bar", true, true},
      {"**/foo", "foo", true, true},
      {"**/foo", "XXX/foo", true, true},
      {"**/foo", "bar/baz/foo", true, true},
      {"*/foo", "bar/baz/foo", false, true},
      {"**/bar/*", "deep/foo/bar/baz", true, true},
      {"**/bar/*", "deep/foo/bar", false, false},
      {"**/bar/**", "deep/foo/bar/baz/", true, true},
      {"foo/**", "foo/bar/baz", true, true},
      {"foo/**", "foo", false, false},
      {"a/**/b/**", "a/x/b/y", true, true},
      // Named classes; an unknown name or an open class never matches.
      {"[[:alpha:]][[:digit:]][[:upper:]]", "a1B", true, true},
      {"[[:digit:][:upper:][:space:]]", "a", false, false},
      {"[[:digit:][:upper:][:space:]]", "A", true, true},
      {"[[:digit:][:upper:][:space:]]", " ", true, true},
      {"[[:xdigit:]]", "f", true, true},
      {"[[:xyz:]]", "x", false, false},
      {"[:]", ":", true, true},
      {"[abc", "a", false, false},
      {"[a-", "a", false, false},
      // A lone backslash at the end matches nothing.
      {"a\\", "a", false, false},
      {"a\\", "a\\", false, false},
      {"-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-m-70-iso8859-1", true, true},
      {"a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
  };
  for (const auto& c : cases) {
    // The third argument selects path mode.
    EXPECT_EQ(glob_match(c.glob, c.text, true), c.in_path_mode) << c.glob << " vs " << c.text << " (path)";
    EXPECT_EQ(glob_match(c.glob, c.text, false), c.in_plain_mode) << c.glob << " vs " << c.text << " (plain)";
  }
}

struct FoldCase {
  const char* glob;
  const char* text;
  // Expected result when folding case.
  bool folded;  // with core.ignorecase; without it only exact case matches
};

// Folding lowers the text and the plain pattern bytes; as in git, an escaped
// letter and a class member keep their case, so "[A]" matches nothing.
TEST(GlobMatch, FoldedCase) {
  const FoldCase cases[] = {
      {"FOO", "foo", true},        {"foo", "FOO", true},       {"*.TXT", "a.txt", true},
      {"F*O", "fxxo", true},       {"*O", "foo", true},        {"?B", "ab", true},
      {"[a]", "A", true},          {"[A]", "A", false},        {"[A]", "a", false},
      {"\\A", "A", false},       {"\\a", "A", true},       {"[A-C]", "b", true},
      {"[A-C]", "B", true},        {"[a-c]", "B", true},       {"[!A]", "a", true},
      {"[[:upper:]]", "a", true},  {"[[:lower:]]", "A", true}, {"a/B*", "A/bc", true},
  };
  for (const auto& c : cases) {
    // The fourth argument turns folding on. "\A" against "A" fails because the escaped letter
    // stays upper case while the text is lowered to "a"; "[!A]" against "a" succeeds for the same
    // reason.
    EXPECT_EQ(glob_match(c.glob, c.text, true, true), c.folded) << c.glob << " vs " << c.text;
  }
  // The fast paths for plain names, suffixes and literal prefixes fold too.
  const std::pair<const char*, const char*> lines[] = {
      {"Foo.C", "foo.c"}, {"*.C", "x/foo.c"}, {"Dir/Foo", "DIR/FOO"}, {"Dir/*.C", "dir/foo.c"}};
  for (const auto& [line, path] : lines) {
    std::string_view p(path);
    // The name after the last "/", or the whole path when there is none.
    std::string_view base = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
    // Each line must match only with folding: parse_pattern's second argument folds, and the
    // default does not.
    EXPECT_TRUE(parse_pattern(line, true)->matches(p, base, false)) << line;
    EXPECT_FALSE(parse_pattern(line)->matches(p, base, false)) << line;
  }
}

TEST(GlobMatch, Validity) {
  EXPECT_TRUE(glob_is_valid("**/node_modules/"));
  EXPECT_TRUE(glob_is_valid("a[]]b"));
  EXPECT_TRUE(glob_is_valid("[[:alpha:]]x"));
  EXPECT_TRUE(glob_is_valid("a\\*"));
  // An open class is invalid, and so is "[!]": the "]" right after "!" is a member, so the class
  // never closes.
  EXPECT_FALSE(glob_is_valid("a["));
  EXPECT_FALSE(glob_is_valid("[!]"));
  EXPECT_FALSE(glob_is_valid("a\\"));
}

// "some" tells whether the line yields a pattern; the other fields are checked only then.
struct ParseCase {
  const char* line;
  bool some;
  const char* glob;
  bool negated;
  bool dir_only;
  bool anchored;
};

TEST(ParsePattern, Table) {
  const ParseCase cases[] = {
      {"", false, "", false, false, false},
      {"   ", false, "", false, false, false},
      {"# comment", false, "", false, false, false},
      {"!", false, "", false, false, false},
      {"/", false, "", false, false, false},
      {"\\#c", true, "\\#c", false, false, false},
      {"!a", true, "a", true, false, false},
      {"\\!a", true, "\\!a", false, false, false},
      {"a/", true, "a", false, true, false},
      {"/a", true, "a", false, false, true},
      {"a/b", true, "a/b", false, false, true},
      {"!/a/b/", true, "a/b", true, true, true},
      {"**/a", true, "**/a", false, false, true},
      {"a  ", true, "a", false, false, false},
      {"a\\ ", true, "a\\ ", false, false, false},
      {"a\\  ", true, "a\\ ", false, false, false},
      {"a\\\\ ", true, "a\\\\", false, false, false},
      {"a\t", true, "a\t", false, false, false},
      {" a", true, " a", false, false, false},
  };
  for (const auto& c : cases) {
    auto p = parse_pattern(c.line);
    ASSERT_EQ(p.has_value(), c.some) << "[" << c.line << "]";
    if (!p) continue;
    EXPECT_EQ(p->glob, c.glob) << "[" << c.line << "]";
    EXPECT_EQ(p->negated, c.negated) << "[" << c.line << "]";
    EXPECT_EQ(p->dir_only, c.dir_only) << "[" << c.line << "]";
    EXPECT_EQ(p->anchored, c.anchored) << "[" << c.line << "]";
  }
}

struct MatchCase {
  const char* line;
  const char* path;
  bool is_dir;
  bool matches;
};

// Each path is split into its full form and its last name, and the pattern decides which one it
// looks at.
TEST(PatternMatches, BasenameAnchoredAndDirOnly) {
  const MatchCase cases[] = {
      {"*.o", "a/b/c.o", false, true},          // no slash: any depth, by name
      {"*.o", "a/b/c.oo", false, false},
      {"c.o", "a/b/c.o", false, true},
      {"/c.o", "a/c.o", false, false},          // leading slash: top only
      {"/c.o", "c.o", false, true},
      {"b/c.o", "a/b/c.o", false, false},       // inner slash anchors too
      {"a/b/c.o", "a/b/c.o", false, true},
      {"build/", "x/build", true, true},
      {"build/", "x/build", false, false},      // folders only
      {"x/build/", "x/build", true, true},
      {"**/build", "x/y/build", false, true},
      {"x/**", "x/y/z", false, true},
      {"x/**", "x", true, false},
      {"sp\\ ", "sp ", false, true},
      {"sp\\ ", "sp", false, false},
      {"\\#h", "#h", false, true},
      {"\\!b", "!b", false, true},
      {"[ab]*", "d/ax", false, true},
      {"*", "anything/at/all", false, true},
  };
  for (const auto& c : cases) {
    auto p = parse_pattern(c.line);
    ASSERT_TRUE(p) << c.line;
    std::string_view path = c.path;
    size_t slash = path.rfind('/');
    // The name after the last "/", or the whole path when there is none.
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    EXPECT_EQ(p->matches(path, base, c.is_dir), c.matches) << c.line << " vs " << c.path;
  }
}

TEST(IgnoreRules, LastMatchWinsAcrossBomAndCrlf) {
  // The leading mark, the CR ends, the blank line and the comment leave three rules; "tmp/ " loses
  // its trailing space and CR and applies to folders only.
  auto rules = IgnoreRules::parse("\xEF\xBB\xBF*.log\r\n!keep.log\r\n\r\n# note\r\ntmp/ \r\n");
  EXPECT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules.matched("a.log", false), Match::Ignore);
  // d/keep.log matches "*.log" and "!keep.log"; the later rule wins, so it is whitelisted.
  EXPECT_EQ(rules.matched("d/keep.log", false), Match::Whitelist);
  EXPECT_EQ(rules.matched("d/tmp", true), Match::Ignore);
  // A file named tmp is untouched, since "tmp/" names folders only.
  EXPECT_EQ(rules.matched("d/tmp", false), Match::None);
  EXPECT_EQ(rules.matched("a.txt", false), Match::None);
  // The mark counts only at the very start.
  auto late = IgnoreRules::parse("a\n\xEF\xBB\xBF" "b\n");
  EXPECT_EQ(late.matched("b", false), Match::None);
  // Later in the text, the mark bytes are part of the name that the rule matches.
  EXPECT_EQ(late.matched("\xEF\xBB\xBF" "b", false), Match::Ignore);
}

}  // namespace
}  // namespace walk

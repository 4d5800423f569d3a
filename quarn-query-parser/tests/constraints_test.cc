// Token tests (git-status words, the path-glob test), the accessors the
// filters rely on, deep copies of negations and the escaping of debug forms.
#include "quarn-query-parser/src/constraints.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quarn::query {
namespace {

TEST(GitStatusWord, PrefixOfTheFirstWordThatFits) {
  struct Case {
    std::string value;
    std::optional<GitStatusFilter> filter;
  } cases[] = {
      {"", GitStatusFilter::Modified},  // a prefix of every word: the first wins
      {"m", GitStatusFilter::Modified},
      {"mod", GitStatusFilter::Modified},
      {"modified", GitStatusFilter::Modified},
      {"u", GitStatusFilter::Untracked},
      {"untracked", GitStatusFilter::Untracked},
      {"s", GitStatusFilter::Staged},
      {"staged", GitStatusFilter::Staged},
      {"c", GitStatusFilter::Unmodified},
      {"clean", GitStatusFilter::Unmodified},
      {"modifiedx", std::nullopt},
      {"cleanly", std::nullopt},
      {"M", std::nullopt},
      {"Staged", std::nullopt},
      {"x", std::nullopt},
      {"unmodified", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_git_status_word(c.value), c.filter) << '"' << c.value << '"';
}

TEST(PathGlob, NeedsAGlobCharacterAndAPathOrAWordList) {
  struct Case {
    std::string token;
    bool glob;
  } cases[] = {
      {"src/*.md", true},
      {"*.{md,toml}", true},
      {"a{b,c}", true},
      {"{a,b}", true},
      {"?/x", true},
      {"a[0]/", true},
      {"src/main", false},  // no glob character
      {"foo?", false},
      {"a[0]", false},
      {"*foo*", false},
      {"x{1,2}", false},   // no letter in the group
      {"x{ab}", false},    // no comma in the group
      {"}a,b{", false},    // the last "}" stands before the first "{"
      {"{a,", false},      // no closing brace
      {"a,b}{", false},
      {"a,b{1}", false},  // the letter and comma must sit inside the group
      {"{1,x}{", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_path_glob(c.token), c.glob) << c.token;
}

TEST(Classifiers, EmptyTokenIsText) {
  EXPECT_FALSE(classify_file_token("").has_value());
  EXPECT_FALSE(classify_grep_token("").has_value());
}

TEST(Constraint, KindFollowsTheVariantOrder) {
  const Constraint all[] = {
      {Constraint::Extension{"md"}},
      {Constraint::Glob{"*x"}},
      {Constraint::Parts{{"a", "b"}}},
      {Constraint::Text{"t"}},
      {Constraint::Exclude{{"e"}}},
      {Constraint::PathSegment{"src"}},
      {Constraint::FilePath{"a/b.c"}},
      {Constraint::FileType{"rust"}},
      {Constraint::GitStatus{GitStatusFilter::Staged}},
      {Constraint::Not{Constraint{Constraint::Text{"x"}}}},
  };
  for (size_t i = 0; i < std::size(all); ++i) EXPECT_EQ(static_cast<size_t>(all[i].kind()), i);
  EXPECT_EQ(all[0].text(), "md");
  EXPECT_EQ(all[1].text(), "*x");
  EXPECT_EQ(all[2].texts(), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(all[4].texts(), (std::vector<std::string_view>{"e"}));
  EXPECT_EQ(all[6].text(), "a/b.c");
  EXPECT_EQ(all[7].text(), "rust");
  EXPECT_EQ(all[8].git_status(), GitStatusFilter::Staged);
  EXPECT_EQ(all[9].inner().text(), "x");
  // Asking a kind for a payload it does not have is a caller's bug, reported loudly.
  EXPECT_THROW(all[9].text(), std::bad_variant_access);
  EXPECT_THROW(all[0].texts(), std::bad_variant_access);
  EXPECT_THROW(all[0].inner(), std::bad_variant_access);
}

TEST(Constraint, NegationsCopyDeeplyAndCompareByValue) {
  Constraint twice{Constraint::Not{Constraint{Constraint::Not{Constraint{Constraint::Glob{"*.c"}}}}}};
  Constraint copy = twice;
  EXPECT_EQ(copy, twice);
  EXPECT_NE(&copy.inner(), &twice.inner());
  EXPECT_NE(&copy.inner().inner(), &twice.inner().inner());
  EXPECT_EQ(copy.inner().inner().text(), "*.c");

  Constraint other{Constraint::Not{Constraint{Constraint::Glob{"*.c"}}}};
  EXPECT_NE(other, twice);
  other = twice;  // copy-assign over a Not
  EXPECT_EQ(other, twice);

  // Growing a vector moves its Nots; they must survive intact.
  std::vector<Constraint> list;
  for (int i = 0; i < 40; ++i) list.push_back(twice);
  for (const Constraint& c : list) EXPECT_EQ(c.inner().inner().text(), "*.c");
}

TEST(DebugForm, NamesVariantsAndEscapesTexts) {
  struct Case {
    Constraint constraint;
    std::string form;
  } cases[] = {
      {{Constraint::Extension{"md"}}, R"(Extension("md"))"},
      {{Constraint::Parts{{"a", "b"}}}, R"(Parts(["a", "b"]))"},
      {{Constraint::Exclude{{}}}, R"(Exclude([]))"},
      {{Constraint::GitStatus{GitStatusFilter::Unmodified}}, "GitStatus(Unmodified)"},
      {{Constraint::Not{Constraint{Constraint::PathSegment{"src"}}}}, R"(Not(PathSegment("src")))"},
      {{Constraint::Text{"a\"b\\c"}}, R"(Text("a\"b\\c"))"},
      {{Constraint::Text{"tab\tnl\ncr\r"}}, R"(Text("tab\tnl\ncr\r"))"},
      {{Constraint::Text{std::string_view("\x01\x7f\0", 3)}}, R"(Text("\x01\x7f\x00"))"},
      {{Constraint::Text{"\xc3\xa9\xff\xe3\x80"}}, "Text(\"\xc3\xa9\\xff\\xe3\\x80\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug_string(c.constraint), c.form);
    std::ostringstream out;
    out << c.constraint;
    EXPECT_EQ(out.str(), c.form);
  }
}

}  // namespace
}  // namespace quarn::query

// The text a query searches for, the smart-case rule, and the newline
// escape with its escaping.
#include "quarn-search/src/grep/grep_text.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(GrepText, DerivesTheSearchTextFromTheQuery) {
  struct Case {
    const char* query;
    const char* text;
  } cases[] = {
      {"hello", "hello"},
      {"  hello world  ", "hello world"},
      {"foo *.md bar", "foo bar"},
      // A query of constraints only looks for its own text.
      {"*.md", "*.md"},
      // A backslash before a constraint keeps it literal; before plain text
      // the backslash stays.
      {"\\*.md", "*.md"},
      {"\\foo", "\\foo"},
      {"\\!x rest", "!x rest"},
      {"\\/tmp", "/tmp"},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    query::QuarnQuery q = query::parse_grep_query(c.query);
    EXPECT_EQ(grep_search_text(q), c.text) << "query: " << c.query;
  }
}

TEST(GrepText, SmartCaseIgnoresCaseOnlyWithoutCapitals) {
  struct Case {
    std::vector<std::string_view> texts;
    bool smart;
    bool ignores;
  } cases[] = {
      {{"hello"}, true, true},
      {{"Hello"}, true, false},
      {{"\xc3\x89t\xc3\xa9"}, true, false},  // "Été": a Unicode capital
      {{"\xc3\xa9t\xc3\xa9"}, true, true},
      {{"hello"}, false, false},
      {{"abc", "", "Def"}, true, false},
      {{"abc", ""}, true, true},
  };
  for (const Case& c : cases) EXPECT_EQ(smart_case_ignores_case(c.smart, c.texts), c.ignores) << c.texts[0];
}

TEST(GrepText, RewritesOnlyUnescapedNewlineEscapes) {
  struct Case {
    const char* in;
    bool has;
    const char* out;
  } cases[] = {
      {"a\\nb", true, "a\nb"},
      {"a\\\\nb", false, "a\\\\nb"},
      {"a\\\\\\nb", true, "a\\\\\nb"},
      {"\\n\\n", true, "\n\n"},
      {"no escape", false, "no escape"},
      {"ends with \\", false, "ends with \\"},
      {"\\t\\n", true, "\\t\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_newline_escape(c.in), c.has) << c.in;
    EXPECT_EQ(rewrite_newline_escapes(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace quarn

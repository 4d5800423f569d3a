// Table tests of both query dialects, the borrowing of the input text and a
// seeded sweep of random queries for out-of-input views.
#include "quarn-query-parser/src/parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quarn::query {
namespace {

// One table row holds the input and the expected debug forms of the three parsed fields.
// check_table compares them as strings.
struct ParseCase {
  std::string input;
  std::string constraints;  // debug form of the list
  std::string fuzzy;        // debug form of fuzzy_query
  std::string location;     // "None" or the debug form of the location
};

// Joins the constraint debug forms with ", " inside brackets, the same layout
// debug_string(QuarnQuery) uses, so table strings such as [Extension("md")] compare directly.
std::string constraints_of(const QuarnQuery& q) {
  std::string out = "[";
  for (size_t i = 0; i < q.constraints.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(q.constraints[i]);
  }
  return out + "]";
}

// Gives "None" when no location was set, matching the spelling the table rows use.
std::string location_of(const QuarnQuery& q) { return q.location ? debug_string(*q.location) : "None"; }

// Runs every row through one dialect, with SCOPED_TRACE naming the failing query. raw_query is
// compared against the untrimmed input, so leading and trailing blanks must survive.
void check_table(const std::vector<ParseCase>& cases, QuarnQuery (*parse)(std::string_view)) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE("query: " + c.input);
    QuarnQuery q = parse(c.input);
    EXPECT_EQ(q.raw_query, c.input);
    EXPECT_EQ(constraints_of(q), c.constraints);
    EXPECT_EQ(debug_string(q.fuzzy_query), c.fuzzy);
    EXPECT_EQ(location_of(q), c.location);
  }
}

// These are plain functions with check_table's parameter type, one per dialect.
QuarnQuery file_dialect(std::string_view s) { return parse_query(s); }
QuarnQuery grep_dialect(std::string_view s) { return parse_grep_query(s); }

// File dialect without locations: extensions, globs, escapes, negation, git-status keys and file
// types, each checked for whether it becomes a constraint or stays fuzzy text.
TEST(ParseQuery, FileSearchTokens) {
  check_table(
      {
          {"", "[]", "Empty", "None"},
          {"   ", "[]", "Empty", "None"},
          {"main", "[]", R"(Text("main"))", "None"},
          {"*.md", R"([Extension("md")])", "Empty", "None"},
          {"*.md main", R"([Extension("md")])", R"(Text("main"))", "None"},
          {"*.md main lib", R"([Extension("md")])", R"(Parts(["main", "lib"]))", "None"},
          {"main *.md *.toml", R"([Extension("md"), Extension("toml")])", R"(Text("main"))", "None"},
          // Stars: alone or with a bare dot they are text; anything past a
          // clean extension makes a glob.
          {"*", "[]", R"(Text("*"))", "None"},
          {"*.", "[]", R"(Text("*."))", "None"},
          {"*.r*", R"([Glob("*.r*")])", "Empty", "None"},
          {"*foo", R"([Glob("*foo")])", "Empty", "None"},
          {"*.{md,toml}", R"([Glob("*.{md,toml}")])", "Empty", "None"},
          {"src/*.rs x", R"([Glob("src/*.rs")])", R"(Text("x"))", "None"},
          {"foo?", R"([Glob("foo?")])", "Empty", "None"},
          {"a[0]", R"([Glob("a[0]")])", "Empty", "None"},
          {"a{b,c}", R"([Glob("a{b,c}")])", "Empty", "None"},
          {"x{1,2}", R"([Glob("x{1,2}")])", "Empty", "None"},
          {"type:*.md", R"([Glob("type:*.md")])", "Empty", "None"},
          // Escapes keep the backslash in the fuzzy text.
          {R"(\*.md)", "[]", R"(Text("\\*.md"))", "None"},
          {R"(\!x y)", "[]", R"(Parts(["\\!x", "y"]))", "None"},
          {R"(\)", "[]", R"(Text("\\"))", "None"},
          // Negation.
          {"!", "[]", R"(Text("!"))", "None"},
          {"! x", "[]", R"(Parts(["!", "x"]))", "None"},
          {"!!x", R"([Not(Text("!x"))])", "Empty", "None"},
          {"!test", R"([Not(Text("test"))])", "Empty", "None"},
          {"!*.md", R"([Not(Extension("md"))])", "Empty", "None"},
          {"!*.", R"([Not(Glob("*."))])", "Empty", "None"},
          {"!*", R"([Not(Glob("*"))])", "Empty", "None"},
          {"!*.r*", R"([Not(Glob("*.r*"))])", "Empty", "None"},
          {"!src/?", R"([Not(Glob("src/?"))])", "Empty", "None"},
          {R"(!\*.md)", R"([Not(Text("\\*.md"))])", "Empty", "None"},
          {"!git:staged", R"([Not(GitStatus(Staged))])", "Empty", "None"},
          {"!g:clean", R"([Not(GitStatus(Unmodified))])", "Empty", "None"},
          {"!git:x", R"([Not(Text("git:x"))])", "Empty", "None"},
          {"!type:md", R"([Not(FileType("md"))])", "Empty", "None"},
          {"!main.c:12", R"([Not(Text("main.c:12"))])", "Empty", "None"},
          // Git-status keys and prefixes of the status words.
          {"git:m", "[GitStatus(Modified)]", "Empty", "None"},
          {"git:", "[GitStatus(Modified)]", "Empty", "None"},
          {"st:mod", "[GitStatus(Modified)]", "Empty", "None"},
          {"git:modified", "[GitStatus(Modified)]", "Empty", "None"},
          {"g:u", "[GitStatus(Untracked)]", "Empty", "None"},
          {"status:s", "[GitStatus(Staged)]", "Empty", "None"},
          {"status:c", "[GitStatus(Unmodified)]", "Empty", "None"},
          {"git:x", "[]", R"(Text("git:x"))", "None"},
          {"git:modifiedx", "[]", R"(Text("git:modifiedx"))", "None"},
          {"git:M", "[]", R"(Text("git:M"))", "None"},
          {"Git:modified", "[]", R"(Text("Git:modified"))", "None"},
          {"gits:m", "[]", R"(Text("gits:m"))", "None"},
          // File types.
          {"type:", R"([FileType("")])", "Empty", "None"},
          {"type:rust", R"([FileType("rust")])", "Empty", "None"},
          {"type:a:b", R"([FileType("a:b")])", "Empty", "None"},
          {"Type:rust", "[]", R"(Text("Type:rust"))", "None"},
          // No path segments in file search.
          {"/src/", "[]", R"(Text("/src/"))", "None"},
          {"src/ main", "[]", R"(Parts(["src/", "main"]))", "None"},
          {"a b c", "[]", R"(Parts(["a", "b", "c"]))", "None"},
          {"!*.md src git:m *.rs", R"([Not(Extension("md")), GitStatus(Modified), Extension("rs")])",
           R"(Text("src"))", "None"},
      },
      file_dialect);
}

// The suffix is tried on the last fuzzy part only, after constraint tokens are set aside. A single
// constraint token never yields a location.
TEST(ParseQuery, FileSearchLocationSuffix) {
  check_table(
      {
          {"main.c:12", "[]", R"(Text("main.c"))", "Line(12)"},
          {"  main.c:12:5  ", "[]", R"(Text("main.c"))", "Position { line: 12, col: 5 }"},
          {":12", "[]", R"(Text(""))", "Line(12)"},
          {"(3)", "[]", R"(Text(""))", "Line(3)"},
          {"foo :12", "[]", R"(Parts(["foo", ""]))", "Line(12)"},
          {"foo bar:3-4", "[]", R"(Parts(["foo", "bar"]))", "Range { start: (3, 0), end: (4, 0) }"},
          // Only the last fuzzy part is examined.
          {"main.c:12 foo", "[]", R"(Parts(["main.c:12", "foo"]))", "None"},
          {"main.c:12 *.c", R"([Extension("c")])", R"(Text("main.c"))", "Line(12)"},
          // A lone fuzzy part cut to nothing leaves no fuzzy text.
          {"*.md :12", R"([Extension("md")])", "Empty", "Line(12)"},
          {": :7", "[]", R"(Parts([":", ""]))", "Line(7)"},
          // A constraint token alone never carries a location.
          {"*.md:12", R"([Extension("md:12")])", "Empty", "None"},
          {"type:12", R"([FileType("12")])", "Empty", "None"},
          // Half-typed suffixes read like finished ones.
          {"main.c:12:", "[]", R"(Text("main.c"))", "Line(12)"},
          {"main.c:12-", "[]", R"(Text("main.c"))", "Line(12)"},
          {"x main.c:12:5-", "[]", R"(Parts(["x", "main.c"]))", "Position { line: 12, col: 5 }"},
          // Not a location: the text stays whole.
          {"main.c:", "[]", R"(Text("main.c:"))", "None"},
          {"a:b", "[]", R"(Text("a:b"))", "None"},
          {R"(C:\x\y.c:12)", "[]", R"(Text("C:\\x\\y.c:12"))", "None"},
          {"main.c:2147483648", "[]", R"(Text("main.c:2147483648"))", "None"},
          {"x main.c:12:5:7", "[]", R"(Parts(["x", "main.c:12:5:7"]))", "None"},
      },
      file_dialect);
}

// Token breaks follow the text library's white-space test. The rows pin which code points count
// and show that a stray byte joins its neighbours into one token.
TEST(ParseQuery, UnicodeWhiteSpaceSeparatesTokens) {
  check_table(
      {
          {"foo\u3000bar", "[]", R"(Parts(["foo", "bar"]))", "None"},
          {"\u00a0main\u2003", "[]", R"(Text("main"))", "None"},
          {"a\t\n\u0085 b", "[]", R"(Parts(["a", "b"]))", "None"},
          {"*.md\u2028x", R"([Extension("md")])", R"(Text("x"))", "None"},
          // U+200B is not white space.
          {"a\u200bb", "[]", "Text(\"a\u200bb\")", "None"},
          // A stray byte is neither white space nor a token break.
          {"a\xff" "b c", "[]", R"(Parts(["a\xffb", "c"]))", "None"},
      },
      file_dialect);
}

// Grep dialect: path segments, globs only when path-like, no git-status keys and never a location.
// A lone path-segment token stays fuzzy text, unlike the same token among others.
TEST(ParseGrepQuery, ContentSearchTokens) {
  check_table(
      {
          {"", "[]", "Empty", "None"},
          {" \t ", "[]", "Empty", "None"},
          {"needle", "[]", R"(Text("needle"))", "None"},
          {"*.md", R"([Extension("md")])", "Empty", "None"},
          {"*.md fn main", R"([Extension("md")])", R"(Parts(["fn", "main"]))", "None"},
          {"*", "[]", R"(Text("*"))", "None"},
          {"*.", "[]", R"(Text("*."))", "None"},
          // Only path-like globs are globs.
          {"*foo", "[]", R"(Text("*foo"))", "None"},
          {"*foo*", "[]", R"(Text("*foo*"))", "None"},
          {"foo?", "[]", R"(Text("foo?"))", "None"},
          {"a[0]", "[]", R"(Text("a[0]"))", "None"},
          {"x{1,2}", "[]", R"(Text("x{1,2}"))", "None"},
          {"a{b,c}", R"([Glob("a{b,c}")])", "Empty", "None"},
          {"*.{md,toml}", R"([Glob("*.{md,toml}")])", "Empty", "None"},
          {"src/*.md x", R"([Glob("src/*.md")])", R"(Text("x"))", "None"},
          // Not path-like, so the type key reads it.
          {"type:*.md", R"([FileType("*.md")])", "Empty", "None"},
          // Path segments.
          {"/src/", "[]", R"(Text("/src/"))", "None"},
          {"src/", "[]", R"(Text("src/"))", "None"},
          {"/src/ main", R"([PathSegment("src")])", R"(Text("main"))", "None"},
          {"main /src", R"([PathSegment("src")])", R"(Text("main"))", "None"},
          {"src/ main", R"([PathSegment("src")])", R"(Text("main"))", "None"},
          {"a// main", R"([PathSegment("a")])", R"(Text("main"))", "None"},
          {"//a/b// x", R"([PathSegment("a/b")])", R"(Text("x"))", "None"},
          {"/src/*.md x", R"([PathSegment("src/*.md")])", R"(Text("x"))", "None"},
          {"src/*/ x", R"([PathSegment("src/*")])", R"(Text("x"))", "None"},
          {"// main", "[]", R"(Parts(["//", "main"]))", "None"},
          {"/ main", "[]", R"(Parts(["/", "main"]))", "None"},
          // No git-status keys; file types stay.
          {"git:modified", "[]", R"(Text("git:modified"))", "None"},
          {"type:rust", R"([FileType("rust")])", "Empty", "None"},
          {"type: x", R"([FileType("")])", R"(Text("x"))", "None"},
          // Never a location.
          {"main.c:12", "[]", R"(Text("main.c:12"))", "None"},
          {"foo :12", "[]", R"(Parts(["foo", ":12"]))", "None"},
          // Escapes.
          {R"(\*.md)", "[]", R"(Text("\\*.md"))", "None"},
          {R"(\/src/ x)", "[]", R"(Parts(["\\/src/", "x"]))", "None"},
          // Negation.
          {"!", "[]", R"(Text("!"))", "None"},
          {"!!x", R"([Not(Text("!x"))])", "Empty", "None"},
          {"!test", R"([Not(Text("test"))])", "Empty", "None"},
          {"!*.md", R"([Not(Extension("md"))])", "Empty", "None"},
          {"!*", R"([Not(Text("*"))])", "Empty", "None"},
          {"!*.", R"([Not(Text("*."))])", "Empty", "None"},
          {"!*foo", R"([Not(Text("*foo"))])", "Empty", "None"},
          {"!src/*.md", R"([Not(Glob("src/*.md"))])", "Empty", "None"},
          {"!/src/", R"([Not(PathSegment("src"))])", "Empty", "None"},
          {"!src/ x", R"([Not(PathSegment("src"))])", R"(Text("x"))", "None"},
          {"!/", R"([Not(Text("/"))])", "Empty", "None"},
          {"!//", R"([Not(Text("//"))])", "Empty", "None"},
          {R"(!\/src/)", R"([Not(Text("\\/src/"))])", "Empty", "None"},
          {"!type:md", R"([Not(FileType("md"))])", "Empty", "None"},
          {"!git:m", R"([Not(Text("git:m"))])", "Empty", "None"},
          {"!*.rs /src/ git:m fn", R"([Not(Extension("rs")), PathSegment("src")])", R"(Parts(["git:m", "fn"]))",
           "None"},
      },
      grep_dialect);
}

// Whole-query form: fields in declared order, the location wrapped in Some(...), and the quote
// inside raw_query and the fuzzy text escaped.
TEST(ParseQuery, DebugFormOfWholeQuery) {
  EXPECT_EQ(debug_string(parse_query("!*.md main.c:12:5-20:3")),
            R"(QuarnQuery { raw_query: "!*.md main.c:12:5-20:3", constraints: [Not(Extension("md"))], )"
            R"(fuzzy_query: Text("main.c"), location: Some(Range { start: (12, 5), end: (20, 3) }) })");
  EXPECT_EQ(debug_string(parse_query(" a\"b ")),
            R"(QuarnQuery { raw_query: " a\"b ", constraints: [], fuzzy_query: Text("a\"b"), location: None })");
}

// Every text of a parsed query must point into the input buffer.
void expect_views_inside(const QuarnQuery& q, std::string_view input) {
  // A view counts as inside when both its start and its end fall within the input. An empty view
  // starting exactly at the input's end passes, because its end equals that bound.
  auto inside = [&](std::string_view v) {
    return v.data() >= input.data() && v.data() + v.size() <= input.data() + input.size();
  };
  // raw_query must be the input itself, with the same start and the same length, not a view of
  // some other buffer.
  EXPECT_EQ(q.raw_query.data(), input.data());
  EXPECT_EQ(q.raw_query.size(), input.size());
  // An explicit stack walks the constraints: each Not pushes its inner constraint, so nested
  // negations are checked to any depth without recursion.
  std::vector<const Constraint*> stack;
  for (const Constraint& c : q.constraints) stack.push_back(&c);
  while (!stack.empty()) {
    const Constraint* c = stack.back();
    stack.pop_back();
    // The payload is picked by kind: GitStatus has no text, Parts and Exclude hold lists, and each
    // other kind reaching the default holds one text.
    switch (c->kind()) {
      case Constraint::Kind::Not:
        stack.push_back(&c->inner());
        break;
      case Constraint::Kind::GitStatus:
        break;
      case Constraint::Kind::Parts:
      case Constraint::Kind::Exclude:
        for (std::string_view t : c->texts()) EXPECT_TRUE(inside(t));
        break;
      default:
        EXPECT_TRUE(inside(c->text())) << debug_string(*c);
    }
  }
  // parts() covers Text, Parts and Empty alike; for Empty it yields nothing, so nothing is
  // checked.
  for (std::string_view p : q.fuzzy_query.parts()) {
    // An empty part left by a cut suffix may sit at the very end.
    EXPECT_TRUE(inside(p)) << debug_string(q.fuzzy_query);
  }
}

// Each input goes through both dialects. The strings outlive the queries, as the borrowing rule
// requires.
TEST(ParseQuery, TextsAreViewsIntoTheInput) {
  // The inputs mix constraints, a colon suffix, a parenthesised suffix, path segments, a lone
  // suffix and a lone constraint.
  const std::string inputs[] = {"!*.md src/*.rs git:m type:x main.c:3", "  foo  bar:(4,5) ", "!/src/ a// x",
                                ":12", "*.md"};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    expect_views_inside(parse_query(input), input);
    expect_views_inside(parse_grep_query(input), input);
  }
}

// A query borrows its text, so a temporary string must not be accepted.
template <class S>
constexpr bool parses = requires(S&& s) { parse_query(static_cast<S&&>(s)); };
// True when parse_grep_query accepts an argument of type S, keeping S's value category.
template <class S>
constexpr bool grep_parses = requires(S&& s) { parse_grep_query(static_cast<S&&>(s)); };
// An rvalue std::string selects the deleted overloads, so neither dialect accepts it.
static_assert(!parses<std::string> && !grep_parses<std::string>);
// Lvalue strings, const or not, still convert to the string_view overload.
static_assert(parses<const std::string&> && grep_parses<std::string&>);
// An array of char is an exact match for the const char* overload after decay, so a string literal
// picks it over the string_view conversion.
static_assert(parses<const char*> && parses<std::string_view> && grep_parses<const char (&)[3]>);

// Copying a query must deep-copy its Not constraints, so the copy's inner constraints survive the
// original's destruction; its texts still borrow input, which lives on.
TEST(ParseQuery, CopiedQueryKeepsItsNegationsAfterTheOriginalDies) {
  const std::string input = "!*.md !git:m x";
  QuarnQuery copy;
  {
    QuarnQuery original = parse_query(input);
    copy = original;
  }
  ASSERT_EQ(copy.constraints.size(), 2u);
  EXPECT_EQ(copy.constraints[0].inner(), Constraint{Constraint::Extension{"md"}});
  EXPECT_EQ(copy.constraints[1].inner().git_status(), GitStatusFilter::Modified);
  // input.data() + 3 is where "md" starts after "!*.", so the copied Extension still points into
  // the input string rather than into the destroyed original.
  EXPECT_EQ(copy.constraints[0].inner().text().data(), input.data() + 3);
}

// Random queries over the characters the grammar cares about: whatever the
// input, parsing must stay inside it and keep the invariants of the result.
TEST(ParseQuery, RandomQueriesKeepTheInvariants) {
  // The pieces cover the grammar's punctuation, key words, digits, a number past the int32 range,
  // several white-space kinds and byte pieces that are not whole UTF-8 characters.
  static constexpr std::string_view kPieces[] = {
      "*", ".", "!", "\\", "/", ":", "-", "+", "(", ")", ",", "?", "[", "]", "{", "}", "a", "md",
      "git", "type", "g", "st", "1", "12", "2147483648", " ", "  ", "\t", "\u3000", "\xff", "\xe3\x80"};
  // A fixed seed makes every run generate the same inputs, and SCOPED_TRACE prints the input of
  // any failing round.
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  // Each input joins 0 to 12 pieces, so the empty input is among those drawn.
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    for (int n = length(rng); n > 0; --n) input += kPieces[pick(rng)];
    SCOPED_TRACE(input);
    for (bool grep : {false, true}) {
      QuarnQuery q = grep ? parse_grep_query(input) : parse_query(input);
      expect_views_inside(q, input);
      // The grep dialect never reads a suffix, whatever the input.
      if (grep) {
        EXPECT_FALSE(q.location.has_value());
      }
      // Invariant from parse: Parts has at least two entries and not all of them are empty, since
      // a single part becomes Text and an all-empty list leaves Empty.
      if (const auto* parts = std::get_if<FuzzyQuery::Parts>(&q.fuzzy_query.value)) {
        EXPECT_GE(parts->parts.size(), 2u);
        bool any = false;
        for (std::string_view p : parts->parts) any |= !p.empty();
        EXPECT_TRUE(any);
      }
      for (const Constraint& c : q.constraints) {
        // Negation wraps only one level: "!!x" reads as Not(Text("!x")), never a Not inside a Not.
        if (c.kind() == Constraint::Kind::Not) {
          EXPECT_NE(c.inner().kind(), Constraint::Kind::Not);
        }
        // Path segments come only from the grep classifier, so the file dialect must never produce
        // one.
        if (!grep) {
          EXPECT_NE(c.kind(), Constraint::Kind::PathSegment);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarn::query

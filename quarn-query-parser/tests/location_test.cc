// Table tests of the location-suffix grammar: every form, half-typed input,
// backwards spans, number limits, and texts that must stay unparsed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-query-parser/src/parser.h"

namespace quarn::query {
namespace {

struct LocationCase {
  std::string text;
  std::string prefix;
  std::string location;  // debug form
};

TEST(LocationSuffix, ParsesEveryForm) {
  const std::vector<LocationCase> cases = {
      {"main.c:12", "main.c", "Line(12)"},
      {"main.c:12:5", "main.c", "Position { line: 12, col: 5 }"},
      {"main.c:12-20", "main.c", "Range { start: (12, 0), end: (20, 0) }"},
      {"main.c:12:5-20", "main.c", "Range { start: (12, 5), end: (12, 20) }"},
      {"main.c:12:5-20:3", "main.c", "Range { start: (12, 5), end: (20, 3) }"},
      {"main.c(12)", "main.c", "Line(12)"},
      {"main.c(12,5)", "main.c", "Position { line: 12, col: 5 }"},
      {":12", "", "Line(12)"},
      {"(12)", "", "Line(12)"},
      // Equal ends are a span, not a backwards one.
      {"main.c:12-12", "main.c", "Range { start: (12, 0), end: (12, 0) }"},
      {"main.c:12:9-12:9", "main.c", "Range { start: (12, 9), end: (12, 9) }"},
      {"main.c:12:5-5", "main.c", "Range { start: (12, 5), end: (12, 5) }"},
      // Backwards spans fall back to their start.
      {"main.c:20-12", "main.c", "Line(20)"},
      {"main.c:12:9-3", "main.c", "Line(12)"},
      {"main.c:12:9-12:3", "main.c", "Position { line: 12, col: 9 }"},
      {"main.c:12:9-11:30", "main.c", "Position { line: 12, col: 9 }"},
      // Signs.
      {"main.c:-5", "main.c", "Line(-5)"},
      {"main.c:+7", "main.c", "Line(7)"},
      {"main.c:12:-5", "main.c", "Position { line: 12, col: -5 }"},
      {"main.c:1-+3", "main.c", "Range { start: (1, 0), end: (3, 0) }"},
      {"main.c:12:5--1", "main.c", "Line(12)"},
      {"main.c:1:1-2:-1", "main.c", "Range { start: (1, 1), end: (2, -1) }"},
      // Half-typed suffixes.
      {"main.c:12:", "main.c", "Line(12)"},
      {"main.c:12-", "main.c", "Line(12)"},
      {"main.c:12:5-", "main.c", "Position { line: 12, col: 5 }"},
      {"main.c:12-:", "main.c", "Line(12)"},
      {"main.c:12:-", "main.c", "Line(12)"},
      {"main.c:12(", "main.c", "Line(12)"},
      // Parentheses: only the last "(" counts; extra ")" are ignored; a
      // colon before them stays in the prefix.
      {"f:(12)", "f:", "Line(12)"},
      {"f(12))", "f", "Line(12)"},
      {"f(1)(2)", "f(1)", "Line(2)"},
      {"main.c:(12,5)", "main.c:", "Position { line: 12, col: 5 }"},
      {"a(b)(-3,+4)", "a(b)", "Position { line: -3, col: 4 }"},
      // 32-bit limits.
      {"x:2147483647", "x", "Line(2147483647)"},
      {"x:-2147483648", "x", "Line(-2147483648)"},
      {"x(0)", "x", "Line(0)"},
      // The prefix is whatever stands before the first colon.
      {"a/b.c:3", "a/b.c", "Line(3)"},
      {"dir.d/x-y.c:3", "dir.d/x-y.c", "Line(3)"},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_location_suffix(c.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->prefix, c.prefix);
    EXPECT_EQ(debug_string(got->location), c.location);
    // The prefix is a view at the start of the text.
    EXPECT_EQ(got->prefix.data(), c.text.data());
  }
}

TEST(LocationSuffix, LeavesOtherTextsAlone) {
  const std::string texts[] = {
      "",
      "main.c",
      "12",
      ":",
      "main.c:",
      "main.c:-",
      "a:b",
      "a:b:12",
      R"(C:\x\y.c:12)",  // the first colon decides
      "main.c:12-20:3",
      "main.c:12:5:7",
      "main.c:-3-5",
      "main.c:1-2-3",
      "main.c:1--5",  // a dash run is not two numbers
      "main.c:2147483648",
      "main.c:-2147483649",
      "main.c:99999999999999999999999",
      "main.c:0x10",
      "main.c:1.5",
      "main.c:+",
      "main.c: 3",
      "main.c:\xd9\xa1",  // a digit, but not an ASCII one
      "f(1)(2,x)",
      "f()",
      "f(,)",
      "f(1,)",
      "f(1,2,3)",
      "f(12",
      "f)12(",
      "f(a)",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    auto got = parse_location_suffix(t);
    EXPECT_FALSE(got.has_value()) << debug_string(got->location);
  }
}

}  // namespace
}  // namespace quarn::query

// Line bounds, terminator counts, trailing-terminator trimming and the
// character-boundary cut, each as a table of cases.
#include "quarn-grep/src/lines/lines.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn_grep {
namespace {

TEST(Lines, BoundsOfTheLineHoldingAPosition) {
  // Lines are [0,3), [3,6), [6,7) and [7,9): a position on a terminator belongs to the line it
  // ends, and the unterminated last line ends at the buffer size.
  const std::string buf = "ab\ncd\n\nef";
  struct Case {
    std::size_t at, start, end;
  } cases[] = {
      {0, 0, 3}, {2, 0, 3}, {3, 3, 6}, {5, 3, 6}, {6, 6, 7}, {7, 7, 9}, {8, 7, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_start(buf, 0, c.at, '\n'), c.start) << c.at;
    EXPECT_EQ(line_end(buf, c.at, '\n'), c.end) << c.at;
  }
  // The floor bounds the backward search.
  EXPECT_EQ(line_start(buf, 4, 5, '\n'), 4u);
  // At the buffer's end, line_end returns that end itself rather than running past it.
  EXPECT_EQ(line_end(buf, 9, '\n'), 9u);
}

TEST(Lines, CountsTerminatorsAcrossVectorWidths) {
  // Sizes straddle 32 and 128 bytes, so runs shorter than, equal to and just over those widths are
  // all counted; a terminator every seventh byte gives 5 for n = 33.
  for (std::size_t n : {0, 1, 31, 32, 33, 127, 128, 129, 1000}) {
    std::string buf(n, 'x');
    std::size_t expected = 0;
    for (std::size_t i = 0; i < n; i += 7) {
      buf[i] = '\n';
      ++expected;
    }
    EXPECT_EQ(count_terminators(buf, 0, n, '\n'), expected) << n;
    if (n > 2) {
      // The range [1, n - 1) leaves out byte 0, which always holds a terminator, and the last
      // byte, so counting from and to inner offsets is checked.
      std::size_t inner = 0;
      for (std::size_t i = 1; i < n - 1; ++i) inner += buf[i] == '\n';
      EXPECT_EQ(count_terminators(buf, 1, n - 1, '\n'), inner) << n;
    }
  }
}

TEST(Lines, LineCounterCountsOnlyUpToAskedPositions) {
  const std::string buf = "a\nb\nc\nd\n";
  LineCounter counter('\n');
  EXPECT_EQ(counter.line_at(buf, 0), 1u);
  EXPECT_EQ(counter.line_at(buf, 4), 3u);
  EXPECT_EQ(counter.line_at(buf, 4), 3u);
  EXPECT_EQ(counter.line_at(buf, 6), 4u);
}

TEST(Lines, TrimsEveryTrailingTerminatorByte) {
  EXPECT_EQ(trim_line_terminators("abc\r\r\n"), "abc");
  EXPECT_EQ(trim_line_terminators("abc\n\r"), "abc");
  EXPECT_EQ(trim_line_terminators("a\rbc"), "a\rbc");
  EXPECT_EQ(trim_line_terminators("\r\n"), "");
}

TEST(Lines, CutsAtACharacterBoundary) {
  std::string ascii(600, 'a');
  EXPECT_EQ(char_boundary_at_or_before(ascii, 512), 512u);
  // "é" is two bytes; byte 512 is its second byte when it starts at 511.
  std::string mixed(511, 'a');
  mixed += "\xc3\xa9";
  mixed += std::string(50, 'b');
  EXPECT_EQ(char_boundary_at_or_before(mixed, 512), 511u);
  EXPECT_EQ(char_boundary_at_or_before("short", 512), 5u);
}

}  // namespace
}  // namespace quarn_grep

// Offset and position conversions: only LF, CR and CR LF end lines; one- to
// four-byte characters; the forward-pass cursor against the single conversion.
#include "platform/text/src/document.h"

#include <gtest/gtest.h>

#include <random>

namespace text {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes, 2 UTF-16 units

// One table row: a text, a byte offset in it, and the position that offset must give.
struct OffsetCase {
  std::string name;
  std::string text;
  size_t offset;
  Position expected;
};

// The gtest messages name the case instead of printing its raw bytes.
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class OffsetToPosition : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetToPosition, Converts) {
  const auto& c = GetParam();
  auto doc = Document::create(c.text);
  EXPECT_EQ(doc->offset_to_position(c.offset), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OffsetToPosition,
    ::testing::Values(
        OffsetCase{"empty", "", 0, {0, 0}},
        OffsetCase{"past_end_clamps", "ab\ncd", 99, {1, 2}},
        OffsetCase{"after_astral_char", "a" + kEmoji + "b", 5, {0, 3}},
        OffsetCase{"inside_astral_char", "a" + kEmoji + "b", 3, {0, 1}},
        OffsetCase{"on_lf_of_crlf", "x\r\ny", 2, {0, 2}},
        OffsetCase{"after_crlf", "x\r\ny", 3, {1, 0}},
        OffsetCase{"lone_cr", "x\ry", 2, {1, 0}},
        // Editors count only LF, CR and CR LF: the other Unicode breaks are
        // one character of their line.
        OffsetCase{"vertical_tab", "x\vy", 2, {0, 2}},
        OffsetCase{"form_feed", "x\fy", 2, {0, 2}},
        OffsetCase{"next_line", "x\xC2\x85y", 3, {0, 2}},
        OffsetCase{"line_separator", "x\xE2\x80\xA8y", 4, {0, 2}},
        OffsetCase{"paragraph_separator", "x\xE2\x80\xA9y", 4, {0, 2}},
        OffsetCase{"after_form_feed_then_lf", "\f\n\fy", 3, {1, 1}},
        OffsetCase{"two_byte_char", "\xC3\xA9z", 2, {0, 1}},
        OffsetCase{"three_byte_char", "\xE2\x82\xAC" "z", 3, {0, 1}},
        OffsetCase{"end_after_trailing_break", "ab\n", 3, {1, 0}},
        OffsetCase{"cr_then_lf_then_lf", "a\r\n\nb", 4, {2, 0}}),
    [](const auto& info) { return info.param.name; });

// expected is absent when the line is not in the document.
struct PosCase {
  std::string name;
  std::string text;
  uint32_t line;
  uint32_t character;
  std::optional<size_t> expected;
};

void PrintTo(const PosCase& c, std::ostream* os) { *os << c.name; }

class PositionToOffset : public ::testing::TestWithParam<PosCase> {};

TEST_P(PositionToOffset, Converts) {
  const auto& c = GetParam();
  auto doc = Document::create(c.text);
  EXPECT_EQ(doc->position_to_offset(c.line, c.character), c.expected);
}

// between_surrogate_halves: character 1 falls inside the emoji and gives its start, 0.
// max_character: the largest character clamps to the line's end, 3.
INSTANTIATE_TEST_SUITE_P(
    Table, PositionToOffset,
    ::testing::Values(
        PosCase{"line_count_is_absent", "abc\ndef", 2, 0, std::nullopt},
        PosCase{"empty_last_line_after_break", "abc\n", 1, 0, 4},
        PosCase{"past_end_of_line_clamps_before_lf", "abc\ndef", 0, 10, 3},
        PosCase{"just_past_end_of_line", "abc\ndef", 0, 5, 3},
        PosCase{"past_end_of_last_line", "abc\ndef", 1, 10, 7},
        PosCase{"past_end_before_crlf", "ab\r\ncd", 0, 9, 2},
        PosCase{"after_emoji", kEmoji + "x", 0, 2, 4},
        PosCase{"between_surrogate_halves", kEmoji + "x", 0, 1, 0},
        PosCase{"form_feed_is_no_line", "a\fbc", 1, 0, std::nullopt},
        PosCase{"form_feed_is_one_character", "a\fbc", 0, 3, 3},
        PosCase{"line_separator_is_one_character", "a\xE2\x80\xA8" "bc", 0, 3, 5},
        PosCase{"next_line_char_is_no_line", "a\xC2\x85" "b", 1, 0, std::nullopt},
        PosCase{"lone_cr_breaks", "a\rb", 1, 1, 3},
        PosCase{"empty_text", "", 0, 0, 0},
        PosCase{"empty_text_second_line", "", 1, 0, std::nullopt},
        PosCase{"max_character", "abc", 0, UINT32_MAX, 3}),
    [](const auto& info) { return info.param.name; });

TEST(Document, LineCountFollowsBreaks) {
  EXPECT_EQ(Document::create("")->line_count(), 1u);
  EXPECT_EQ(Document::create("a\r\nb")->line_count(), 2u);
  EXPECT_EQ(Document::create("a\n\r\n")->line_count(), 3u);
  // Only the CR breaks a line here. The vertical tab, form feed, U+0085, U+2028 and U+2029 do not,
  // so there are 2 lines.
  EXPECT_EQ(Document::create("\v\f\r\xC2\x85\xE2\x80\xA8\xE2\x80\xA9")->line_count(), 2u);
  // CR, CR LF and LF are three breaks, so there are four lines.
  EXPECT_EQ(Document::create("\r\r\n\n")->line_count(), 4u);
}

TEST(Document, RoundTripsEveryCharacterBoundary) {
  const std::string t = "a" + kEmoji + "\r\n\xC3\xA9\fz\xE2\x80\xA8" + kEmoji;
  auto doc = Document::create(t);
  for (size_t off = 0; off <= t.size(); ++off) {
    // An offset inside a character moves back to its start and could not round-trip.
    if (off < t.size() && (static_cast<unsigned char>(t[off]) & 0xC0) == 0x80) continue;
    if (off > 0 && t[off - 1] == '\r' && off < t.size() && t[off] == '\n') continue;  // inside CR LF
    Position p = doc->offset_to_position(off);
    EXPECT_EQ(doc->position_to_offset(p.line, p.character), off) << "offset " << off;
  }
}

// Every break kind, astral and invalid characters, and offsets inside them.
const std::string kMixed = "a" + kEmoji + "\r\n\xC3\xA9\fz\xE2\x80\xA8" + kEmoji + "\rq\xFF\n\n\x0B" + kEmoji;

TEST(PositionCursor, AscendingOffsetsAgreeWithTheSingleConversion) {
  auto doc = Document::create(kMixed);
  PositionCursor cursor(*doc);
  // Going up to two bytes past the end checks that the cursor clamps the same way the single
  // conversion does.
  for (size_t off = 0; off <= kMixed.size() + 2; ++off) {
    EXPECT_EQ(cursor.position_of(off), doc->offset_to_position(off)) << "offset " << off;
  }
}

TEST(PositionCursor, OffsetsInAnyOrderAgreeWithTheSingleConversion) {
  auto doc = Document::create(kMixed);
  PositionCursor cursor(*doc);
  // A fixed seed gives the same order of offsets on every run, so a failure repeats. Smaller
  // offsets make the cursor start again from their line.
  std::mt19937 rng(20261216);
  for (int i = 0; i < 2000; ++i) {
    size_t off = rng() % (kMixed.size() + 3);
    // ASSERT ends the test at the first mismatch and reports its step and offset.
    ASSERT_EQ(cursor.position_of(off), doc->offset_to_position(off)) << "step " << i << ", offset " << off;
  }
  // range_of runs from wherever the random walk left the cursor.
  EXPECT_EQ(cursor.range_of(1, 5), doc->range_from_offsets(1, 5));
}

}  // namespace
}  // namespace text

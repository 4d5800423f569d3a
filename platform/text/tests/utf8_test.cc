// Decoding, validation and the White_Space set.
#include "platform/text/src/utf8.h"

#include <gtest/gtest.h>

#include <optional>

namespace text {
namespace {

TEST(Utf8, RejectsMalformedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC3", false},              // truncated
      {"\x80", false},              // stray continuation
      {"a\xFF" "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD: the
// longest start of a well-formed sequence, else a single byte.
TEST(Utf8, LossyConversionReplacesEachMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"ok", "ok"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},
      {"a\xF0\x9F\x98" "b", "a" + r + "b"},             // a cut 4-byte character is one sequence
      {"a\xF0\x9F\x98", "a" + r},                        // also at the end of the text
      {"\xE2\x80" "b", r + "b"},
      {"\xE2\x80\xE2\x82\xAC", r + "\xE2\x82\xAC"},      // a new lead byte ends the cut one
      {"\xF0\x80\x80", r + r + r},                       // overlong: the second byte is out of range
      {"\xE0\x80\xAF", r + r + r},                       // E0 needs A0..BF next: each byte alone
      {"\xED\xA0\x80", r + r + r},                       // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                // past U+10FFFF
      {"\xC0\xAF", r + r},
      {"\x80\x80", r + r},                                // stray continuations, one each
      {"\xF5\x80", r + r},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},  // valid text is kept as it is
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(Utf8, CharStartMovesBackIntoTheCharacter) {
  const std::string s = "a\xF0\x9F\x98\x80" "b";
  EXPECT_EQ(char_start(s, 0), 0u);
  EXPECT_EQ(char_start(s, 2), 1u);
  EXPECT_EQ(char_start(s, 4), 1u);
  EXPECT_EQ(char_start(s, 5), 5u);
  EXPECT_EQ(char_start(s, 50), s.size());
}

TEST(Utf8, WhiteSpaceIsExactlyTheUnicodeSet) {
  const char32_t yes[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                          0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t no[] = {0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x3001};
  for (char32_t c : yes) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  for (char32_t c : no) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("\xC2\xA0 x y\t\r\xE3\x80\x80"), "x y");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(find_white_space("ab\xE2\x80\xA8" "c", 0), 2u);
  EXPECT_TRUE(contains_white_space("a\xC2\x85"));
  EXPECT_FALSE(contains_white_space("a\xC2\xA9"));
}

TEST(Utf8, Utf16LengthOfValidTextOnly) {
  struct Case {
    std::string bytes;
    std::optional<size_t> units;
  } cases[] = {
      {"", 0},
      {"caf\xC3\xA9", 4},
      {"\xE2\x82\xAC", 1},
      {"\xF0\x9F\x98\x80", 2},  // a surrogate pair
      {"\xF4\x8F\xBF\xBF", 2},  // U+10FFFF
      {"\xED\xA0\x80", std::nullopt},
      {"a\xFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.bytes), c.units) << testing::PrintToString(c.bytes);
}

TEST(Utf8, DebugQuotingEscapesControlAndInvalidBytes) {
  EXPECT_EQ(debug_quoted("a\"b\\c\nd\r\t"), R"("a\"b\\c\nd\r\t")");
  EXPECT_EQ(debug_quoted("\x01\x7F"), R"("\x01\x7f")");
  EXPECT_EQ(debug_quoted("caf\xC3\xA9\xFF"), "\"caf\xC3\xA9\\xff\"");
}

}  // namespace
}  // namespace text

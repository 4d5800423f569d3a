// UTF-8 validity, lossy conversion and UTF-16 lengths on the sequences a
// decoder most often gets wrong.
#include "quarn-search/src/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

TEST(Utf8Test, ValidityAndUtf16Length) {
  struct Case {
    std::string text;
    std::optional<std::size_t> units;
  };
  std::vector<Case> cases = {
      {"", 0},
      {"plain", 5},
      {"caf\xC3\xA9", 4},
      {"\xE2\x82\xAC", 1},              // euro sign
      {"\xF0\x9F\x98\x80", 2},          // outside the BMP: a surrogate pair
      {"\xF4\x8F\xBF\xBF", 2},          // U+10FFFF
      {"\xC0\xAF", std::nullopt},       // overlong "/"
      {"\xE0\x80\xAF", std::nullopt},   // overlong
      {"\xED\xA0\x80", std::nullopt},   // surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"\xC3", std::nullopt},           // cut short
      {"\x80", std::nullopt},           // lone continuation
      {"a\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_length(c.text), c.units) << testing::PrintToString(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), c.units.has_value());
  }
}

TEST(Utf8Test, LossyReplacesEachBadSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(to_utf8_lossy("ok"), "ok");
  EXPECT_EQ(to_utf8_lossy("a\xFF" "b"), "a" + r + "b");
  EXPECT_EQ(to_utf8_lossy("\xC3"), r);
  EXPECT_EQ(to_utf8_lossy("x\xE2\x82"), "x" + r);
  EXPECT_EQ(to_utf8_lossy("caf\xC3\xA9\xFF\xFE"), "caf\xC3\xA9" + r + r);
}

TEST(Utf8Test, DebugQuotingEscapes) {
  EXPECT_EQ(debug_quoted("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
}

}  // namespace
}  // namespace quarn

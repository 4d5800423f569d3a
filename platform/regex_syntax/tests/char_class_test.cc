// Range arithmetic of classes and the byte facts a reader asks of them:
// lengths, the ASCII set, and whether a match can leave a byte range.
#include "platform/regex_syntax/src/char_class.h"

#include <gtest/gtest.h>

#include "platform/regex_syntax/src/node.h"

namespace regex_syntax {
namespace {

// Calls add once per range in the order given, so each test sees how add merges unsorted input.
CharClass of(std::initializer_list<ClassRange> ranges, ClassUnit unit = ClassUnit::CodePoint) {
  CharClass c(unit);
  for (const ClassRange& r : ranges) c.add(r.lo, r.hi);
  return c;
}

TEST(CharClass, AddMergesOverlappingAndAdjacentRanges) {
  // Sorted, a-c and d-f touch and join into a-f; m-p and o-z overlap into m-z, which already holds
  // x. The count is 6 (a..f) plus 14 (m..z).
  CharClass c = of({{'m', 'p'}, {'a', 'c'}, {'d', 'f'}, {'o', 'z'}, {'x', 'x'}});
  EXPECT_EQ(c.ranges(), (std::vector<ClassRange>{{'a', 'f'}, {'m', 'z'}}));
  EXPECT_EQ(c.count(), 6u + 14u);
  EXPECT_TRUE(c.contains('f'));
  EXPECT_FALSE(c.contains('g'));
  EXPECT_TRUE(c.contains('z'));
}

TEST(CharClass, AddClipsToTheUnit) {
  // 0xF0..0x300 is clipped to 0xF0..0xFF, and a range lying wholly above 0xFF leaves the class
  // empty.
  CharClass bytes = of({{0xF0, 0x300}}, ClassUnit::Byte);
  EXPECT_EQ(bytes.ranges(), (std::vector<ClassRange>{{0xF0, 0xFF}}));
  CharClass none = of({{0x100, 0x200}}, ClassUnit::Byte);
  EXPECT_TRUE(none.empty());
}

TEST(CharClass, NegateIsAComplementWithinTheUnit) {
  // The complement splits around 'a' into 10..0x60 and 0x62..kMaxCodePoint, and a second negate
  // restores the original ranges.
  CharClass c = of({{0, 9}, {'a', 'a'}});
  c.negate();
  EXPECT_EQ(c.ranges(), (std::vector<ClassRange>{{10, 'a' - 1}, {'a' + 1, kMaxCodePoint}}));
  c.negate();
  EXPECT_EQ(c.ranges(), (std::vector<ClassRange>{{0, 9}, {'a', 'a'}}));

  CharClass empty(ClassUnit::Byte);
  empty.negate();
  EXPECT_EQ(empty.ranges(), (std::vector<ClassRange>{{0, 0xFF}}));
  empty.negate();
  EXPECT_TRUE(empty.empty());
}

// The lengths are UTF-8 byte lengths: 0x7FF takes 2 bytes and 0x10000 takes 4, surrogates count as
// 3-byte forms, a Byte class is always 1, and an empty class gives 0 and 0.
TEST(CharClass, LengthsAreThoseOfTheUtf8Forms) {
  struct Case {
    CharClass cls;
    uint32_t min, max;
  } cases[] = {
      {of({{'a', 'z'}}), 1, 1},
      {of({{'a', 'a'}, {0xE9, 0xE9}}), 1, 2},
      {of({{0x800, 0x800}}), 3, 3},
      {of({{0x7FF, 0x10000}}), 2, 4},
      {of({{0xD800, 0xDFFF}}), 3, 3},
      {CharClass::all(ClassUnit::CodePoint), 1, 4},
      {CharClass::all(ClassUnit::Byte), 1, 1},
      {CharClass(), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cls.min_len(), c.min) << to_string(c.cls);
    EXPECT_EQ(c.cls.max_len(), c.max) << to_string(c.cls);
  }
}

// 0x7F is ASCII yet lies outside 32..126. The Byte class 0x80..0xFF has no ASCII members, and all
// bytes include all 128 ASCII ones.
TEST(CharClass, ByteFactsForTheBigramReader) {
  struct Case {
    CharClass cls;
    bool non_ascii;
    bool outside_printable;
    size_t ascii_count;
  } cases[] = {
      {of({{'a', 'c'}}), false, false, 3},
      {of({{' ', '~'}}), false, false, 95},
      {of({{'\n', '\n'}, {'a', 'a'}}), false, true, 2},
      {of({{0x7F, 0x7F}}), false, true, 1},
      {of({{'a', 'a'}, {0x212A, 0x212A}}), true, true, 1},
      {of({{0x80, 0xFF}}, ClassUnit::Byte), true, true, 0},
      {of({{'x', 'x'}}, ClassUnit::Byte), false, false, 1},
      {CharClass::all(ClassUnit::Byte), true, true, 128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cls.can_match_non_ascii(), c.non_ascii) << to_string(c.cls);
    EXPECT_EQ(c.cls.can_match_outside(32, 126), c.outside_printable) << to_string(c.cls);
    EXPECT_EQ(c.cls.ascii_set().count(), c.ascii_count) << to_string(c.cls);
  }
  EXPECT_TRUE(of({{'a', 'c'}}).ascii_set().test('b'));
  // A wider window keeps multi-byte forms inside only when it spans them all.
  EXPECT_FALSE(of({{0xE9, 0xE9}}).can_match_outside(0x20, 0xF4));
  EXPECT_TRUE(of({{0xE9, 0xE9}}).can_match_outside(0x20, 0xC0));
}

TEST(CharClass, CoversNonAsciiOnlyWithTheWholeRange) {
  // True only when every value from 0x80 to the top of the unit is a member: missing 0x80..0xFF,
  // missing the last code point, or an empty class all give false.
  EXPECT_TRUE(of({{'a', 'a'}, {0x80, kMaxCodePoint}}).covers_non_ascii());
  EXPECT_TRUE(of({{0, kMaxCodePoint}}).covers_non_ascii());
  EXPECT_FALSE(of({{0x100, kMaxCodePoint}}).covers_non_ascii());
  EXPECT_FALSE(of({{0x80, kMaxCodePoint - 1}}).covers_non_ascii());
  EXPECT_FALSE(CharClass().covers_non_ascii());
  EXPECT_TRUE(of({{0x80, 0xFF}}, ClassUnit::Byte).covers_non_ascii());
}

// In the Byte unit no variant above 0xFF is added, so k gains only K and 0xB5 stays alone, while
// 0xE0 pairs with 0xC0.
TEST(CharClass, FoldAddsEveryCaseVariant) {
  struct Case {
    CharClass cls;
    std::vector<ClassRange> folded;
  } cases[] = {
      {of({{'k', 'k'}}), {{'K', 'K'}, {'k', 'k'}, {0x212A, 0x212A}}},
      {of({{0x212A, 0x212A}}), {{'K', 'K'}, {'k', 'k'}, {0x212A, 0x212A}}},
      {of({{0xB5, 0xB5}}), {{0xB5, 0xB5}, {0x39C, 0x39C}, {0x3BC, 0x3BC}}},
      {of({{'1', '1'}}), {{'1', '1'}}},
      {of({{'k', 'k'}}, ClassUnit::Byte), {{'K', 'K'}, {'k', 'k'}}},
      {of({{0xB5, 0xB5}}, ClassUnit::Byte), {{0xB5, 0xB5}}},
      {of({{0xE0, 0xE0}}, ClassUnit::Byte), {{0xC0, 0xC0}, {0xE0, 0xE0}}},
  };
  for (Case& c : cases) {
    // Captured before fold_case changes the class, so a failure message shows both forms.
    std::string before = to_string(c.cls);
    ASSERT_TRUE(c.cls.fold_case());
    EXPECT_EQ(c.cls.ranges(), c.folded) << before << " gave " << to_string(c.cls);
  }
}

}  // namespace
}  // namespace regex_syntax

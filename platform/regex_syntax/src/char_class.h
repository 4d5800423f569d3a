// Character classes of the regular-expression tree: sorted, merged ranges of
// code points or bytes, and the facts a reader of the tree asks of them.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

namespace regex_syntax {

inline constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// A closed range of members.
struct ClassRange {
  uint32_t lo;
  uint32_t hi;
  bool operator==(const ClassRange&) const = default;
};

// What a member stands for: a code point, matched as its UTF-8 form, or one
// byte (Latin-1 patterns and \C).
enum class ClassUnit : uint8_t { CodePoint, Byte };

// Ranges are kept sorted, disjoint and non-adjacent after every change.
//
// A code-point class that holds every code point above U+007F also matches
// any loosely formed 2-, 3- or 4-byte sequence (overlong forms and lead byte
// F4 past U+10FFFF included), as the matching engine does; `ranges` lists
// code points only, the byte facts below already allow for this.
class CharClass {
 public:
  CharClass() = default;
  explicit CharClass(ClassUnit unit) : unit_(unit) {}
  static CharClass all(ClassUnit unit);

  ClassUnit unit() const { return unit_; }
  uint32_t max_member() const { return unit_ == ClassUnit::Byte ? 0xFF : kMaxCodePoint; }
  const std::vector<ClassRange>& ranges() const { return ranges_; }

  // Adds lo..hi, clipped to the unit's largest member; nothing when lo > hi.
  void add(uint32_t lo, uint32_t hi);
  void add(const CharClass& other);
  // Many at once, merged in one pass.
  void add(const std::vector<ClassRange>& ranges);
  // Every member of the unit that was not a member, and only those.
  void negate();
  // Adds the simple case variants of every member (k gives K and U+212A);
  // false when the case data is unavailable, the class then unchanged.
  [[nodiscard]] bool fold_case();

  bool empty() const { return ranges_.empty(); }
  bool contains(uint32_t c) const;
  uint64_t count() const;
  // Holds every member above 0x7F.
  bool covers_non_ascii() const;

  // Bytes taken by one match; 0 for an empty class.
  uint32_t min_len() const;
  uint32_t max_len() const;
  // The ASCII bytes a match can be; in UTF-8 no other match holds an
  // ASCII byte.
  std::bitset<128> ascii_set() const;
  // Some match holds a byte above 0x7F.
  bool can_match_non_ascii() const;
  // Some match holds a byte outside lo..hi (erring towards true).
  bool can_match_outside(uint8_t lo, uint8_t hi) const;

  bool operator==(const CharClass&) const = default;

 private:
  void normalize();

  ClassUnit unit_ = ClassUnit::CodePoint;
  std::vector<ClassRange> ranges_;
};

// Bytes in the UTF-8 form of a code point (surrogates included).
uint32_t utf8_length(uint32_t cp);

}  // namespace regex_syntax

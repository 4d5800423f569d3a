// Range arithmetic of character classes and their byte facts. Every
// mutation ends in normalize(), so ranges stay sorted and merged.
#include "platform/regex_syntax/src/char_class.h"

#include <algorithm>

#include "platform/regex_syntax/src/case_fold.h"

namespace regex_syntax {

// Surrogates (U+D800..U+DFFF) count as 3 bytes like their neighbours, and any value from 0x10000
// up counts as 4, so a value past kMaxCodePoint is never refused here.
uint32_t utf8_length(uint32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

CharClass CharClass::all(ClassUnit unit) {
  CharClass c(unit);
  c.ranges_.push_back({0, c.max_member()});
  return c;
}

// hi is clipped before the lo > hi test, so a range that starts above the unit's largest member
// adds nothing; on a Byte class, add(0xF0, 0x10FFFF) adds F0..FF and add(0x100, 0x200) adds
// nothing.
void CharClass::add(uint32_t lo, uint32_t hi) {
  hi = std::min(hi, max_member());
  if (lo > hi) return;
  ranges_.push_back({lo, hi});
  normalize();
}

void CharClass::add(const CharClass& other) { add(other.ranges_); }

// Ranges wholly above max_member are skipped, and one normalize() at the end merges the whole
// batch.
void CharClass::add(const std::vector<ClassRange>& ranges) {
  for (const ClassRange& r : ranges) {
    uint32_t hi = std::min(r.hi, max_member());
    if (r.lo <= hi) ranges_.push_back({r.lo, hi});
  }
  normalize();
}

// next is one past the end of the previous range, so each gap before a range is emitted; for a
// Byte class [b-d] this gives 00..'a' then 'e'..FF, and an empty class becomes 0..max_member.
void CharClass::negate() {
  std::vector<ClassRange> out;
  uint32_t next = 0;
  for (const ClassRange& r : ranges_) {
    if (r.lo > next) out.push_back({next, r.lo - 1});
    next = r.hi + 1;
  }
  if (ranges_.empty() || ranges_.back().hi < max_member()) out.push_back({next, max_member()});
  ranges_ = std::move(out);
}

// Every variant is gathered before ranges_ changes, so a false return leaves the class as it was.
bool CharClass::fold_case() {
  std::vector<ClassRange> variants;
  for (const ClassRange& r : ranges_)
    if (!append_case_variants(r.lo, r.hi, variants)) return false;
  // Most variants of a wide class are members already; only the rest need
  // a merge.
  std::vector<ClassRange> added;
  // Variants above max_member are dropped, so a Byte class holding 'k' gains 'K' but not U+212A.
  for (const ClassRange& v : variants)
    if (v.lo <= max_member() && !contains(v.lo)) added.push_back(v);
  if (added.empty()) return true;
  ranges_.insert(ranges_.end(), added.begin(), added.end());
  normalize();
  return true;
}

bool CharClass::contains(uint32_t c) const {
  // upper_bound finds the first range starting after c; since ranges are disjoint, only the range
  // before it can hold c.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), c,
                             [](uint32_t v, const ClassRange& r) { return v < r.lo; });
  return it != ranges_.begin() && std::prev(it)->hi >= c;
}

uint64_t CharClass::count() const {
  uint64_t n = 0;
  for (const ClassRange& r : ranges_) n += uint64_t{r.hi} - r.lo + 1;
  return n;
}

bool CharClass::covers_non_ascii() const {
  // Because ranges are merged, a class holding every member from 0x80 up has them all in its last
  // range.
  return !ranges_.empty() && ranges_.back().lo <= 0x80 && ranges_.back().hi == max_member();
}

// UTF-8 length rises with the code point, so the shortest match comes from the first range's lo
// and the longest from the last range's hi.
uint32_t CharClass::min_len() const {
  if (ranges_.empty()) return 0;
  return unit_ == ClassUnit::Byte ? 1 : utf8_length(ranges_.front().lo);
}

uint32_t CharClass::max_len() const {
  if (ranges_.empty()) return 0;
  return unit_ == ClassUnit::Byte ? 1 : utf8_length(ranges_.back().hi);
}

std::bitset<128> CharClass::ascii_set() const {
  std::bitset<128> set;
  for (const ClassRange& r : ranges_)
    for (uint32_t c = r.lo; c <= std::min(r.hi, 0x7Fu); ++c) set.set(c);
  return set;
}

bool CharClass::can_match_non_ascii() const { return !ranges_.empty() && ranges_.back().hi >= 0x80; }

bool CharClass::can_match_outside(uint8_t lo, uint8_t hi) const {
  for (const ClassRange& r : ranges_) {
    if (unit_ == ClassUnit::Byte) {
      if (r.lo < lo || r.hi > hi) return true;
      continue;
    }
    // ASCII members are checked exactly, comparing only the part of the range up to 0x7F against
    // lo..hi.
    if (r.lo < 0x80 && (r.lo < lo || std::min(r.hi, 0x7Fu) > hi)) return true;
    // A multi-byte form uses lead bytes C2..F4 and continuation bytes
    // 80..BF; anything short of that whole span may be left.
    if (r.hi >= 0x80 && (lo > 0x80 || hi < 0xF4)) return true;
  }
  return false;
}

void CharClass::normalize() {
  std::sort(ranges_.begin(), ranges_.end(),
            [](const ClassRange& a, const ClassRange& b) { return a.lo < b.lo; });
  std::vector<ClassRange> out;
  for (const ClassRange& r : ranges_) {
    // Overlapping or touching ranges merge, so {1,3} and {4,6} become {1,6}; the sum is taken in
    // 64 bits so a hi of 0xFFFFFFFF cannot wrap to 0.
    if (!out.empty() && uint64_t{out.back().hi} + 1 >= r.lo) {
      out.back().hi = std::max(out.back().hi, r.hi);
    } else {
      out.push_back(r);
    }
  }
  ranges_ = std::move(out);
}

}  // namespace regex_syntax

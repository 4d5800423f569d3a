// Escapes and classes: bracket classes, the Perl classes \d \s \w (ASCII,
// as RE2 has them), POSIX [:name:] classes, Unicode \p classes and the
// escapes that name one character.
#include <array>
#include <string_view>

#include "platform/regex_syntax/src/parser.h"

namespace regex_syntax::detail {

namespace {

// At most four ranges; unused ones are empty (lo > hi) and add nothing.
struct Group {
  // Names are compared exactly: Perl groups use one letter, POSIX groups the word between "[:" and
  // ":]".
  std::string_view name;
  // Four slots are enough for the widest sets here (\w, [:word:] and [:punct:] each use all four);
  // narrower sets pad the rest with kNone.
  std::array<ClassRange, 4> ranges;
};

constexpr ClassRange kNone = {1, 0};

constexpr Group kDigit = {"d", {{{'0', '9'}, kNone, kNone, kNone}}};
// \v (11) lies between the two ranges and is left out, while [:space:] below has \t through \r and
// so includes it.
constexpr Group kSpace = {"s", {{{'\t', '\n'}, {'\f', '\r'}, {' ', ' '}, kNone}}};
constexpr Group kWord = {"w", {{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}}};

// posix_group searches this list from the start, so the order has no effect; a name not listed,
// such as "Alpha" with a capital, gives Invalid.
constexpr std::array<Group, 14> kPosix = {{
    {"alnum", {{{'0', '9'}, {'A', 'Z'}, {'a', 'z'}, kNone}}},
    {"alpha", {{{'A', 'Z'}, {'a', 'z'}, kNone, kNone}}},
    {"ascii", {{{0x00, 0x7F}, kNone, kNone, kNone}}},
    {"blank", {{{'\t', '\t'}, {' ', ' '}, kNone, kNone}}},
    {"cntrl", {{{0x00, 0x1F}, {0x7F, 0x7F}, kNone, kNone}}},
    {"digit", {{{'0', '9'}, kNone, kNone, kNone}}},
    {"graph", {{{'!', '~'}, kNone, kNone, kNone}}},
    {"lower", {{{'a', 'z'}, kNone, kNone, kNone}}},
    {"print", {{{' ', '~'}, kNone, kNone, kNone}}},
    {"punct", {{{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}}},
    {"space", {{{'\t', '\r'}, {' ', ' '}, kNone, kNone}}},
    {"upper", {{{'A', 'Z'}, kNone, kNone, kNone}}},
    {"word", {{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}}},
    {"xdigit", {{{'0', '9'}, {'A', 'F'}, {'a', 'f'}, kNone}}},
}};

// The general categories RE2 knows; each is modelled as "any character".
constexpr std::array<std::string_view, 36> kCategories = {
    "C",  "Cc", "Cf", "Co", "Cs", "L",  "Ll", "Lm", "Lo", "Lt", "Lu", "M",
    "Mc", "Me", "Mn", "N",  "Nd", "Nl", "No", "P",  "Pc", "Pd", "Pe", "Pf",
    "Pi", "Po", "Ps", "S",  "Sc", "Sk", "Sm", "So", "Z",  "Zl", "Zp", "Zs"};

// Case-sensitive linear scan of the 36 names: "Lu" is a category, while "lu" and "Lx" are not and
// go on to the script-name check in unicode_group.
bool is_category(std::string_view name) {
  for (std::string_view c : kCategories)
    if (c == name) return true;
  return false;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Callers check is_hex first. For a letter, OR with 0x20 lowers its case, so 'B' (0x42) becomes
// 'b' and gives 11.
uint32_t hex_value(char c) {
  if (c <= '9') return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

// Requires pos_ < p_.size(), because b(0) reads without a bounds check; on success pos_ moves past
// one character and c holds it, and on failure pos_ is left on the lead byte.
bool Parser::read_char(uint32_t& c) {
  auto b = [this](size_t k) { return static_cast<unsigned char>(p_[pos_ + k]); };
  size_t left = p_.size() - pos_;
  unsigned char b0 = b(0);
  // In Latin-1 every byte is a character, so a byte of 0x80 or more is read as-is without any
  // UTF-8 check.
  if (unit_ == ClassUnit::Byte || b0 < 0x80) {
    c = b0;
    ++pos_;
    return true;
  }
  // Well-formed UTF-8; encoded surrogates are accepted, as RE2 does.
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  size_t len = 0;
  // Leads 0xC0 and 0xC1 could only encode overlong forms, so two-byte leads start at 0xC2; e.g. C4
  // 80 gives (0x04 << 6) | 0x00 = 0x100.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    c = ((b0 & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2) && (b0 != 0xE0 || b(1) >= 0xA0)) {
    c = ((b0 & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    len = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3) && (b0 != 0xF0 || b(1) >= 0x90) &&
             (b0 != 0xF4 || b(1) < 0x90)) {
    c = ((b0 & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
    len = 4;
  } else {
    // Truncated sequences, a stray continuation byte and disallowed leads all end here, with the
    // offset of the lead byte.
    return fail(FailureKind::Invalid, "invalid UTF-8", pos_);
  }
  pos_ += len;
  return true;
}

// A fold_case failure is Unsupported rather than Invalid, so the pattern is treated as "no
// constraint" and is not reported as bad syntax.
bool Parser::fold(CharClass& cls) {
  if (cls.fold_case()) return true;
  return fail(FailureKind::Unsupported, "case data unavailable", pos_);
}

// Requires p_[pos_] == '\\'. Every error is reported at the backslash, and on success pos_ is just
// past the escape.
bool Parser::single_escape(uint32_t& c) {
  size_t at = pos_;
  ++pos_;  // the backslash
  if (pos_ >= p_.size()) return fail(FailureKind::Invalid, "trailing \\", at);
  char e = p_[pos_];
  auto bad = [this, at]() { return fail(FailureKind::Invalid, "invalid escape sequence", at); };
  uint32_t limit = unit_ == ClassUnit::Byte ? 0xFF : kMaxCodePoint;
  // A lone \1 to \7 is a back-reference and is refused. With a second octal digit it is octal
  // instead: \12 is 10. \8 and \9 reach the default case and are refused there as alphanumeric.
  if (e >= '1' && e <= '7' && !(pos_ + 1 < p_.size() && is_octal(p_[pos_ + 1])))
    return bad();  // a back-reference
  if (e >= '0' && e <= '7') {
    c = static_cast<uint32_t>(e - '0');
    ++pos_;
    // At most three digits in all: \141 gives 1*64 + 4*8 + 1 = 97, and \777 gives 511, which is
    // over the byte limit in Latin-1.
    for (int k = 0; k < 2 && pos_ < p_.size() && is_octal(p_[pos_]); ++k)
      c = c * 8 + static_cast<uint32_t>(p_[pos_++] - '0');
    return c <= limit ? true : bad();
  }
  if (e == 'x') {
    ++pos_;
    // Any number of digits is allowed, and checking after each digit keeps c from overflowing:
    // \x{110000} fails on its sixth digit, where c first reaches 0x110000.
    if (pos_ < p_.size() && p_[pos_] == '{') {
      ++pos_;
      c = 0;
      size_t digits = 0;
      while (pos_ < p_.size() && is_hex(p_[pos_])) {
        c = c * 16 + hex_value(p_[pos_++]);
        ++digits;
        if (c > limit) return bad();
      }
      if (digits == 0 || pos_ >= p_.size() || p_[pos_] != '}') return bad();
      ++pos_;
      return true;
    }
    // The short form takes exactly two hex digits, so its value is at most 0xFF and fits either
    // unit; \x4 at the end of the pattern and \xg both fail.
    if (pos_ + 1 >= p_.size() || !is_hex(p_[pos_]) || !is_hex(p_[pos_ + 1])) return bad();
    c = hex_value(p_[pos_]) * 16 + hex_value(p_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  switch (e) {
    case 'a': c = 7; break;
    case 'f': c = '\f'; break;
    case 't': c = '\t'; break;
    case 'n': c = '\n'; break;
    case 'r': c = '\r'; break;
    case 'v': c = '\v'; break;
    // Any other letter or digit, such as \b or \z inside a bracket class, is refused, and so is
    // any byte of 0x80 or more.
    default: {
      auto u = static_cast<unsigned char>(e);
      bool alnum = (e >= '0' && e <= '9') || (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z');
      if (u >= 0x80 || alnum) return bad();
      c = u;  // escaped punctuation, space or control character
    }
  }
  ++pos_;
  return true;
}

// pos_ is already past the letter. letter | 0x20 lowers the case, so 'D' and 'd' both choose
// kDigit, and uppercase later selects the complement.
bool Parser::perl_group(char letter, CharClass& out) {
  const Group& base = (letter | 0x20) == 'd' ? kDigit : (letter | 0x20) == 's' ? kSpace : kWord;
  CharClass g(unit_);
  for (const ClassRange& r : base.ranges) g.add(r.lo, r.hi);
  // A negated group is the complement of the folded positive one.
  if (flags_.fold && !fold(g)) return false;
  if (letter >= 'A' && letter <= 'Z') g.negate();
  out.add(g);
  return true;
}

// Requires p_[pos_] == '\\' with 'p' or 'P' after it. The name is either the text in braces or the
// single character read after the letter, which may be several bytes long.
bool Parser::unicode_group(CharClass& out, bool& approximate) {
  size_t at = pos_;
  bool negated = p_[pos_ + 1] == 'P';
  pos_ += 2;
  if (pos_ >= p_.size()) return fail(FailureKind::Invalid, "invalid character class range", at);
  std::string_view name;
  if (p_[pos_] == '{') {
    size_t end = p_.find('}', pos_);
    // "\p{" with no closing brace is Invalid, while "\p{}" reaches the end with an empty name and
    // is Invalid there too.
    if (end == std::string_view::npos) return fail(FailureKind::Invalid, "invalid character class range", at);
    name = p_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
  } else {
    size_t start = pos_;
    uint32_t ignored;
    if (!read_char(ignored)) return false;
    name = p_.substr(start, pos_ - start);
  }
  if (name.starts_with('^')) {
    negated = !negated;
    name.remove_prefix(1);
  }
  // \p{Any} adds the whole unit, while \P{Any} and \p{^Any} add nothing, so "[\P{Any}a]" holds
  // only 'a'.
  if (name == "Any") {
    if (!negated) out.add(0, out.max_member());
    return true;
  }
  // Nothing is added: the category only sets approximate, which bracket_class passes on to
  // push_class.
  if (is_category(name)) {
    approximate = true;
    return true;
  }
  // The name must start with an uppercase letter and contain only letters and '_': "Greek" and
  // "Old_Italic" are Unsupported, while "greek", "L1" and the empty name are Invalid.
  bool script_like = !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
  for (char ch : name) script_like = script_like && (((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z') || ch == '_');
  if (script_like) return fail(FailureKind::Unsupported, "Unicode script classes are not modelled", at);
  return fail(FailureKind::Invalid, "invalid character class range", at);
}

// The cached answer is the first ":]" at or after some earlier from. When that answer is not
// behind the new from, it is also the first one after it; a cached npos stays correct for any
// later from. Without the cache, a pattern full of "[:" with no ":]" would be rescanned to its end
// each time.
size_t Parser::find_colon_bracket(size_t from) {
  // Searches only move forward, so one remembered answer serves them all.
  if (!colon_bracket_known_ || (colon_bracket_ != std::string_view::npos && colon_bracket_ < from)) {
    colon_bracket_ = p_.find(":]", from);
    colon_bracket_known_ = true;
  }
  return colon_bracket_;
}

// Requires pos_ at a '[' followed by ':'. Given "[[:]", the only ":]" starts at index 2, before
// from = 3, so the result is 0 and the '[' is read as an ordinary member.
int Parser::posix_group(CharClass& out) {
  size_t at = pos_;
  size_t close = find_colon_bracket(pos_ + 2);
  if (close == std::string_view::npos) return 0;
  // The first ":]" after "[:" decides the name even when a ']' comes before it, so "[[:a]b:]"
  // looks up "a]b" and is Invalid.
  std::string_view name = p_.substr(pos_ + 2, close - pos_ - 2);
  bool negated = name.starts_with('^');
  if (negated) name.remove_prefix(1);
  for (const Group& g : kPosix) {
    if (g.name != name) continue;
    CharClass cls(unit_);
    for (const ClassRange& r : g.ranges) cls.add(r.lo, r.hi);
    if (flags_.fold && !fold(cls)) return -1;
    if (negated) cls.negate();
    out.add(cls);
    // pos_ moves only on success; with 0 or -1 it stays on the '[' for the caller.
    pos_ = close + 2;
    return 1;
  }
  fail(FailureKind::Invalid, "invalid character class range", at);
  return -1;
}

// Reaching the end of the pattern inside a class is reported where the class's content ran out.
bool Parser::class_char(uint32_t& c) {
  if (pos_ >= p_.size()) return fail(FailureKind::Invalid, "missing ]", pos_);
  if (p_[pos_] == '\\') return single_escape(c);
  return read_char(c);
}

// Requires pos_ at '['; the error offset of "missing ]" is that bracket.
bool Parser::bracket_class() {
  size_t at = pos_++;
  // Parts are gathered and merged once, so a class of many parts stays
  // linear in its length.
  CharClass cls(unit_);
  std::vector<ClassRange> parts;
  bool approximate = false;
  bool negated = pos_ < p_.size() && p_[pos_] == '^';
  if (negated) ++pos_;
  // first lets a ']' directly after "[" or "[^" be a member, so "[]a]" holds ']' and 'a'.
  for (bool first = true;; first = false) {
    if (pos_ >= p_.size()) return fail(FailureKind::Invalid, "missing ]", at);
    char c = p_[pos_];
    if (c == ']' && !first) {
      ++pos_;
      break;
    }
    if (c == '[' && pos_ + 1 < p_.size() && p_[pos_ + 1] == ':') {
      int r = posix_group(cls);
      if (r < 0) return false;
      // When r is 0 the '[' falls through and is read as a plain character.
      if (r > 0) continue;
    }
    // A backslash at the very end skips this branch and reaches single_escape, which reports
    // "trailing \".
    if (c == '\\' && pos_ + 1 < p_.size()) {
      char e = p_[pos_ + 1];
      if (e == 'p' || e == 'P') {
        if (!unicode_group(cls, approximate)) return false;
        continue;
      }
      // A Perl group is added whole and cannot start a range: in "[\d-z]" the '-' is followed by
      // 'z', not by another '-', so '-' and 'z' become separate members.
      if (e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W') {
        pos_ += 2;
        if (!perl_group(e, cls)) return false;
        continue;
      }
    }
    size_t range_at = pos_;
    uint32_t lo;
    if (!class_char(lo)) return false;
    uint32_t hi = lo;
    // A '-' right before ']' is a literal, so "[a-]" holds 'a' and '-'. "[a-\d]" fails because \d
    // reaches single_escape as a plain escape.
    if (pos_ + 1 < p_.size() && p_[pos_] == '-' && p_[pos_ + 1] != ']') {
      ++pos_;
      if (!class_char(hi)) return false;
      // Reported at the start of the range, so "[z-a]" points at the 'z'.
      if (hi < lo) return fail(FailureKind::Invalid, "invalid character class range", range_at);
    }
    // Each plain range is folded on its own. Perl and POSIX groups were already folded in their
    // helpers, and \p{Any} is already the whole unit.
    if (flags_.fold) {
      CharClass range(unit_);
      range.add(lo, hi);
      if (!fold(range)) return false;
      parts.insert(parts.end(), range.ranges().begin(), range.ranges().end());
    } else {
      parts.push_back({lo, hi});
    }
  }
  // Negation comes after folding: (?i)[^k] first gathers K, k and U+212A, then leaves all three
  // out.
  cls.add(parts);
  if (negated) cls.negate();
  return push_class(std::move(cls), approximate);
}

}  // namespace regex_syntax::detail

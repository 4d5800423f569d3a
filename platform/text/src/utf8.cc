// UTF-8 decoding by the table of well-formed byte sequences: overlong forms,
// surrogates and values past U+10FFFF are rejected.
#include "platform/text/src/utf8.h"

namespace text {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// True for the bytes 0x80..0xBF, whose top two bits are 10.
inline bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the longest start of a well-formed sequence at i (at least 1):
// a cut-off character is one bad sequence, not one per byte.
size_t maximal_subpart(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t left = s.size() - i;
  const unsigned char b0 = p[0];
  size_t need = 0;
  // need is the length the lead byte promises, and lo..hi narrows the second byte so that E0 and
  // F0 refuse overlong forms, ED refuses surrogates and F4 refuses values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and stray continuation bytes never start a sequence, so each is a subpart of
    // one byte.
    return 1;
  }
  // A second byte out of range makes the lead byte stand alone, so E0 80 AF gives three
  // replacements rather than one.
  if (left < 2 || p[1] < lo || p[1] > hi) return 1;
  size_t n = 2;
  while (n < left && n < need && cont(p[n])) ++n;
  return n;
}
}  // namespace

// A call past the end is the only case that returns length 0.
CodePoint decode(std::string_view s, size_t i) {
  if (i >= s.size()) return {kReplacement, 0, false};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t left = s.size() - i;
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    if (left >= 2 && cont(p[1])) return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F)), 2, true};
    return {kReplacement, 1, false};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // A short or bad tail returns length 1, so a caller always advances. to_valid_utf8 asks
    // maximal_subpart how far to skip instead.
    if (left < 3) return {kReplacement, 1, false};
    unsigned char b1 = p[1];
    bool ok = (b0 == 0xE0)   ? (b1 >= 0xA0 && b1 <= 0xBF)
              : (b0 == 0xED) ? (b1 >= 0x80 && b1 <= 0x9F)
                             : cont(b1);
    if (!ok || !cont(p[2])) return {kReplacement, 1, false};
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (p[2] & 0x3F)), 3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return {kReplacement, 1, false};
    unsigned char b1 = p[1];
    bool ok = (b0 == 0xF0)   ? (b1 >= 0x90 && b1 <= 0xBF)
              : (b0 == 0xF4) ? (b1 >= 0x80 && b1 <= 0x8F)
                             : cont(b1);
    if (!ok || !cont(p[2]) || !cont(p[3])) return {kReplacement, 1, false};
    // Example: F0 9F 98 80 gives 0x1F000 | 0x600 | 0 = U+1F600.
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                                  (p[3] & 0x3F)),
            4, true};
  }
  return {kReplacement, 1, false};
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // ASCII bytes skip the call to decode.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    CodePoint cp = decode(s, i);
    if (!cp.valid) return false;
    i += cp.length;
  }
  return true;
}

// The byte count is chosen by the value's size: below 0x80 one byte, below 0x800 two, below
// 0x10000 three, else four. U+FFFD becomes EF BF BD.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_valid_utf8(std::string_view s) {
  // Valid input is copied as it is, with no per-character loop.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    CodePoint cp = decode(s, i);
    if (cp.valid) {
      out.append(s.substr(i, cp.length));
      i += cp.length;
    } else {
      append_utf8(out, kReplacement);
      // The skip uses maximal_subpart rather than cp.length, which is 1 here. This makes "F0 9F
      // 98" one U+FFFD and not three.
      i += maximal_subpart(s, i);
    }
  }
  return out;
}

size_t char_start(std::string_view s, size_t offset) {
  // Any offset at or past the end clamps to s.size().
  if (offset >= s.size()) return s.size();
  // Step back over at most three continuation bytes, then check that the
  // sequence found really covers the offset.
  size_t start = offset;
  // A character has at most four bytes, so a step back never needs more than three continuation
  // bytes.
  for (int k = 0; k < 3 && start > 0 && cont(static_cast<unsigned char>(s[start])); ++k) --start;
  if (start == offset) return offset;
  CodePoint cp = decode(s, start);
  // If the sequence is invalid or ends before the offset, the offset is a stray continuation byte
  // and stays. In "a F0 9F 98 80 b", offset 4 gives start 1, and 1 + 4 > 4, so the result is 1.
  return (cp.valid && start + cp.length > offset) ? start : offset;
}

bool is_white_space(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  // Nothing from 0x21 to 0x84 is white space, so the switch only sees U+0085 and above.
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

size_t white_space_at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return is_white_space(b) ? 1 : 0;
  CodePoint cp = decode(s, i);
  return (cp.valid && is_white_space(cp.value)) ? cp.length : 0;
}

size_t find_white_space(std::string_view s, size_t i) {
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (is_white_space(b)) return i;
      ++i;
      continue;
    }
    CodePoint cp = decode(s, i);
    if (cp.valid && is_white_space(cp.value)) return i;
    // An invalid byte decodes with length 1, so the scan still moves on.
    i += cp.length;
  }
  return s.size();
}

std::string_view trim_white_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t w = white_space_at(s, b);
    if (w == 0) break;
    b += w;
  }
  size_t e = s.size();
  while (e > b) {
    // The end moves back one whole character at a time. For "x E3 80 80", char_start(3) is 1,
    // U+3000 is white space, and e becomes 1.
    size_t start = char_start(s, e - 1);
    if (white_space_at(s, start) == 0) break;
    e = start;
  }
  return s.substr(b, e - b);
}

bool contains_white_space(std::string_view s) { return find_white_space(s, 0) < s.size(); }

std::optional<size_t> utf16_length(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    CodePoint cp = decode(s, i);
    if (!cp.valid) return std::nullopt;
    // A character outside the BMP counts as 2 units, a surrogate pair.
    units += utf16_width(cp.value);
    i += cp.length;
  }
  return units;
}

void append_debug_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      // Valid UTF-8 is kept as it is; a stray byte is shown as \xNN.
      CodePoint cp = decode(text, i);
      if (cp.valid) {
        out.append(text.substr(i, cp.length));
      } else {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
      // An invalid byte decodes with length 1, so each bad byte gets its own \xNN.
      i += cp.length;
      continue;
    }
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes and DEL are written in lowercase hex, so 0x7F becomes \x7f.
        if (b < 0x20 || b == 0x7F) {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += static_cast<char>(b);
        }
    }
    ++i;
  }
  out += '"';
}

std::string debug_quoted(std::string_view s) {
  std::string out;
  append_debug_quoted(out, s);
  return out;
}

}  // namespace text

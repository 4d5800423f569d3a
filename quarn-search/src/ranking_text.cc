// ASCII folding and lossy UTF-8 for path bytes that are shown to matchers
// and compared as text.
#include "quarn-search/src/ranking_text.h"

namespace quarn::ranking_text {

// Whether the bytes are valid UTF-8 (no overlongs, surrogates or values past
// U+10FFFF), so the common case needs no copy.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    char32_t min;
    if ((b0 >> 5) == 0x6) {
      len = 2;
      min = 0x80;
    } else if ((b0 >> 4) == 0xE) {
      len = 3;
      min = 0x800;
    } else if ((b0 >> 3) == 0x1E) {
      len = 4;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Replaces each maximal invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i + 1;
    // Grow the candidate sequence until it is valid or clearly broken.
    auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len != 0 && i + len <= s.size() && is_valid_utf8(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    // Skip the continuation bytes that belong to this broken sequence.
    while (len > 1 && j < s.size() && j < i + len && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
    out += "\xEF\xBF\xBD";
    i = j;
  }
  return out;
}


}  // namespace quarn::ranking_text

// Small text helpers shared by the ranking files: ASCII case folding and a
// lossy UTF-8 view of path bytes.
#pragma once

#include <string>
#include <string_view>

namespace quarn::ranking_text {

inline char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }

inline bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quarn::ranking_text

// ASCII case folding shared by the ranking files; short texts compare byte
// by byte, longer ones through the 16-byte block comparison.
#pragma once

#include <string_view>

#include "quarn-search/src/simd_path.h"

namespace quarn::ranking_text {

inline char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }

inline bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() >= 16) return eq_ignore_ascii_case_blocks(a, b);
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace quarn::ranking_text

// What every matcher of the searchers shares: the byte range of one match
// and the line terminator they declare. Matchers here cannot fail to search.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn_grep {

inline constexpr std::uint8_t kLineTerminator = '\n';

// buf[start, end) matched.
struct MatchRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const MatchRange&, const MatchRange&) = default;
};

inline bool is_ascii_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
// Folds exactly "A".."Z" onto "a".."z"; every other byte is itself.
inline unsigned char ascii_lower(unsigned char c) { return is_ascii_upper(c) ? static_cast<unsigned char>(c | 0x20) : c; }

}  // namespace quarn_grep

// UTF-8 decoding and validation, and the Unicode White_Space set. Invalid
// bytes decode one at a time as U+FFFD so scanners always make progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

struct CodePoint {
  char32_t value;   // U+FFFD for an invalid sequence
  uint8_t length;   // bytes consumed, at least 1 (0 only past the end)
  bool valid;
};

// Decodes the character that starts at byte i (i < s.size()).
CodePoint decode(std::string_view s, size_t i);

bool is_valid_utf8(std::string_view s);

// The text with every invalid sequence replaced by one U+FFFD, an invalid
// sequence being the longest start of a well-formed one, else one byte.
std::string to_valid_utf8(std::string_view s);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t cp);

// Clamps offset to s.size(), then moves it back to the first byte of the
// character that contains it.
size_t char_start(std::string_view s, size_t offset);

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t cp);

// Byte length of the white-space character at i, or 0 when there is none.
size_t white_space_at(std::string_view s, size_t i);

// The first white-space character at or after i, or s.size().
size_t find_white_space(std::string_view s, size_t i);

std::string_view trim_white_space(std::string_view s);
bool contains_white_space(std::string_view s);

// UTF-16 code units of a scalar value: 2 outside the Basic Multilingual Plane.
inline uint32_t utf16_width(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// The UTF-16 length of a valid UTF-8 text; none when it is not valid.
std::optional<size_t> utf16_length(std::string_view s);

// s in double quotes for debug forms: '"', '\', line feed, carriage return
// and tab escaped, other control bytes and bytes of invalid UTF-8 as \xNN.
void append_debug_quoted(std::string& out, std::string_view s);
std::string debug_quoted(std::string_view s);

}  // namespace text

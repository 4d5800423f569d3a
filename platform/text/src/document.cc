// The line table is built once per snapshot; conversions then search it and
// count UTF-16 units within one line only.
#include "platform/text/src/document.h"

#include <algorithm>

#include "platform/text/src/utf8.h"

namespace text {

size_t line_break_at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  unsigned char b = static_cast<unsigned char>(s[i]);
  switch (b) {
    case '\n': case 0x0B: case 0x0C: return 1;
    case '\r': return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    case 0xC2: return (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) ? 2 : 0;
    case 0xE2:
      return (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
              (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
                 ? 3
                 : 0;
    default: return 0;
  }
}

DocumentPtr Document::create(std::string text) { return std::make_shared<const Document>(std::move(text)); }

Document::Document(std::string text) : text_(std::move(text)) {
  line_starts_.push_back(0);
  const std::string_view s = text_;
  for (size_t i = 0; i < s.size();) {
    size_t br = line_break_at(s, i);
    if (br == 0) {
      ++i;
      continue;
    }
    line_ends_.push_back(i);
    i += br;
    line_starts_.push_back(i);
  }
  line_ends_.push_back(s.size());
}

Position Document::offset_to_position(size_t offset) const {
  const std::string_view s = text_;
  offset = char_start(s, std::min(offset, s.size()));
  // The last line whose start is at or before the offset. An offset on the
  // LF of a CR LF pair precedes the next line's start, so it stays on the
  // CR's line.
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  size_t line = static_cast<size_t>(it - line_starts_.begin()) - 1;
  uint32_t units = 0;
  for (size_t i = line_starts_[line]; i < offset;) {
    CodePoint cp = decode(s, i);
    units += utf16_width(cp.value);
    i += cp.length;
  }
  return {static_cast<uint32_t>(line), units};
}

std::optional<size_t> Document::position_to_offset(uint32_t line, uint32_t character) const {
  if (line >= line_starts_.size()) return std::nullopt;
  const std::string_view s = text_;
  size_t i = line_starts_[line];
  const size_t end = line_ends_[line];
  uint32_t units = 0;
  while (i < end) {
    CodePoint cp = decode(s, i);
    uint32_t w = utf16_width(cp.value);
    if (units + w > character) return i;
    units += w;
    i += cp.length;
  }
  return end;
}

}  // namespace text

// The line table is built once per snapshot; conversions then search it and
// count UTF-16 units within one line only, or from the previous offset.
#include "platform/text/src/document.h"

#include <algorithm>

#include "platform/text/src/utf8.h"

namespace text {

size_t line_break_at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  if (s[i] == '\n') return 1;
  if (s[i] == '\r') return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
  return 0;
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

namespace {

// UTF-16 units from byte `from` to byte `to`, both character starts.
uint32_t utf16_units(std::string_view s, size_t from, size_t to) {
  uint32_t units = 0;
  for (size_t i = from; i < to;) {
    CodePoint cp = decode(s, i);
    units += utf16_width(cp.value);
    i += cp.length;
  }
  return units;
}

}  // namespace

size_t Document::line_of(size_t offset) const {
  // The last line whose start is at or before the offset. An offset on the
  // LF of a CR LF pair precedes the next line's start, so it stays on the
  // CR's line.
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), std::min(offset, text_.size()));
  return static_cast<size_t>(it - line_starts_.begin()) - 1;
}

Position Document::offset_to_position(size_t offset) const {
  const std::string_view s = text_;
  offset = char_start(s, std::min(offset, s.size()));
  size_t line = line_of(offset);
  return {static_cast<uint32_t>(line), utf16_units(s, line_starts_[line], offset)};
}

Position PositionCursor::position_of(size_t offset) {
  const std::string_view s = doc_.text();
  offset = char_start(s, std::min(offset, s.size()));
  const size_t next_line = position_.line + 1;
  const bool same_line = offset >= offset_ && (next_line >= doc_.line_count() || offset < doc_.line_start(next_line));
  if (!same_line) {
    size_t line = doc_.line_of(offset);
    offset_ = doc_.line_start(line);
    position_ = {static_cast<uint32_t>(line), 0};
  }
  position_.character += utf16_units(s, offset_, offset);
  offset_ = offset;
  return position_;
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

// An immutable document text with its line table, and the conversions
// between byte offsets and LSP positions (UTF-16 code units).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

struct Position {
  uint32_t line = 0;
  uint32_t character = 0;
  bool operator==(const Position&) const = default;
};

struct Range {
  Position start;
  Position end;
  bool operator==(const Range&) const = default;
};

// Byte length of the line break that starts at i, or 0. Breaks are the ones
// LSP clients count: LF, CR, and CR LF (one break of 2 bytes).
size_t line_break_at(std::string_view s, size_t i);

class Document;
// A snapshot: copying it costs one reference count, and it never changes.
using DocumentPtr = std::shared_ptr<const Document>;

class Document {
 public:
  static DocumentPtr create(std::string text);

  std::string_view text() const { return text_; }
  // Line breaks + 1; a text ending with a break has an empty last line.
  size_t line_count() const { return line_starts_.size(); }

  // The offset is clamped to the text and moved back to a character start.
  Position offset_to_position(size_t offset) const;
  // Absent when line >= line_count(). A character past the end of its line
  // gives the end of that line, before its break; between the two halves of
  // a surrogate pair gives the start of that character.
  std::optional<size_t> position_to_offset(uint32_t line, uint32_t character) const;
  Range range_from_offsets(size_t start, size_t end) const {
    return {offset_to_position(start), offset_to_position(end)};
  }

  // The line that holds the offset, clamped to the text.
  size_t line_of(size_t offset) const;
  size_t line_start(size_t line) const { return line_starts_[line]; }

  explicit Document(std::string text);

 private:
  std::string text_;
  std::vector<size_t> line_starts_;  // byte offset where each line begins
  std::vector<size_t> line_ends_;    // byte offset where its text ends, before the break
};

// Converts many offsets of one document in a single forward pass: a call
// continues from where the previous one stopped, so offsets given in text
// order cost one walk over the text in all. A smaller offset starts again
// from its line. Gives the same positions as Document::offset_to_position.
class PositionCursor {
 public:
  explicit PositionCursor(const Document& doc) : doc_(doc) {}

  Position position_of(size_t offset);
  Range range_of(size_t start, size_t end) { return {position_of(start), position_of(end)}; }

 private:
  const Document& doc_;
  size_t offset_ = 0;  // where the last conversion stopped, a character start
  Position position_;  // the position of offset_
};

}  // namespace text

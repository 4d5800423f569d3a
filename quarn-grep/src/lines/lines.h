// Line arithmetic over a byte buffer: where a line starts and ends, and how
// many terminators lie in a range, so searchers count line numbers lazily.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn_grep {

// Start of the line holding `at`: just after the last terminator in
// [floor, at), or `floor` when there is none.
std::size_t line_start(std::string_view buf, std::size_t floor, std::size_t at, std::uint8_t term);

// End of the line holding `at`: just after the first terminator at or after
// `at`, or the buffer's end.
std::size_t line_end(std::string_view buf, std::size_t at, std::uint8_t term);

// Number of `term` bytes in buf[from, to).
std::size_t count_terminators(std::string_view buf, std::size_t from, std::size_t to, std::uint8_t term);

// The line without its trailing terminator bytes: every "\r" and "\n" at its
// end is dropped.
std::string_view trim_line_terminators(std::string_view line);

// The largest position <= limit that does not fall on a UTF-8 continuation
// byte (10xxxxxx); text.size() when the text is no longer than limit.
std::size_t char_boundary_at_or_before(std::string_view text, std::size_t limit);

// Counts line numbers on demand: the number of the line starting at `pos`
// is the count of terminators before it plus one, counted from the last
// place asked about.
class LineCounter {
 public:
  explicit LineCounter(std::uint8_t term) : term_(term) {}
  // Positions must not go backwards.
  std::uint64_t line_at(std::string_view buf, std::size_t pos) {
    if (pos > counted_to_) {
      line_ += count_terminators(buf, counted_to_, pos, term_);
      counted_to_ = pos;
    }
    return line_;
  }

 private:
  std::uint8_t term_;
  std::size_t counted_to_ = 0;
  std::uint64_t line_ = 1;
};

}  // namespace quarn_grep

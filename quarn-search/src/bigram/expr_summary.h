// The pairs every match of a regular expression must hold, derived node by
// node from a small syntax-tree shape that any parser can be adapted to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn-search/src/bigram/bigram_query.h"

namespace quarn {

// One node of a parsed expression. Lengths are in bytes of a match.
struct ExprShape {
  enum class Kind : std::uint8_t {
    Empty,      // only the empty string
    Assertion,  // zero-width: line or text edges, word boundaries
    Literal,    // `literal`, byte for byte
    Class,      // one member of `ranges`
    Repeat,     // children[0], `repeat_min` times or more
    Group,      // children[0], captured
    Concat,     // children in order
    Alternate,  // one of children
  };
  struct Range {
    std::uint32_t lo;
    std::uint32_t hi;
  };

  Kind kind = Kind::Empty;
  // False when no string matches; the lengths then mean nothing.
  bool can_match = true;
  std::uint64_t min_len = 0;
  std::optional<std::uint64_t> max_len = 0;  // none: unbounded

  std::string literal;
  // Code points matched as UTF-8, or single bytes when `byte_ranges`.
  std::vector<Range> ranges;
  bool byte_ranges = false;
  std::uint32_t repeat_min = 0;
  std::vector<ExprShape> children;
};

// At most this many bytes in a first or last set.
inline constexpr std::size_t kMaxEdgeBytes = 16;

struct ExprSummary {
  // Lower-cased bytes 32 to 126 a match can begin with, in order of
  // discovery; none when they cannot be listed.
  std::optional<std::vector<std::uint8_t>> first;
  std::optional<std::vector<std::uint8_t>> last;
  BigramQuery query;
  bool can_be_empty = false;
};

ExprSummary summarize_expr(const ExprShape& node);

}  // namespace quarn

// Parsing of one search query line into fuzzy text, filter constraints and,
// for file search, a line/range/position suffix. Nothing is copied: a parsed
// query is a set of views into the caller's text.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quarn-query-parser/src/constraints.h"

namespace quarn::query {

// What the matcher scores. Text is the whole fuzzy query; Parts holds two or
// more whitespace-separated tokens in query order (some may be empty when a
// location suffix was cut off); Empty means there is nothing to match.
struct FuzzyQuery {
  enum class Kind : std::uint8_t { Text, Parts, Empty };

  struct Text {
    std::string_view text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Parts {
    std::vector<std::string_view> parts;
    friend bool operator==(const Parts&, const Parts&) = default;
  };
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };

  std::variant<Text, Parts, Empty> value = Empty{};

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // The texts to match, in order: one for Text, all of them for Parts, none
  // for Empty. The span lives as long as this FuzzyQuery.
  std::span<const std::string_view> parts() const;

  friend bool operator==(const FuzzyQuery&, const FuzzyQuery&) = default;
};

// A place inside the file the query names, for the caller to jump to; the
// search itself ignores it. Lines and columns are as typed (no clamping, may
// be negative); a Range column is 0 where the suffix gave none.
struct Location {
  enum class Kind : std::uint8_t { Line, Range, Position };
  using LineCol = std::pair<std::int32_t, std::int32_t>;  // (line, column)

  struct Line {
    std::int32_t line;
    friend bool operator==(const Line&, const Line&) = default;
  };
  struct Range {
    LineCol start;
    LineCol end;
    friend bool operator==(const Range&, const Range&) = default;
  };
  struct Position {
    std::int32_t line;
    std::int32_t col;
    friend bool operator==(const Position&, const Position&) = default;
  };

  std::variant<Line, Range, Position> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  friend bool operator==(const Location&, const Location&) = default;
};

// A parsed query. It borrows the text it was parsed from (raw_query and every
// text inside point into it) and must not outlive it. `constraints` keeps the
// order of their tokens; `location` is only ever set by parse_query.
struct QuarnQuery {
  std::string_view raw_query;  // untrimmed, exactly as given
  std::vector<Constraint> constraints;
  FuzzyQuery fuzzy_query;
  std::optional<Location> location;
};

// File-search dialect: extensions, globs, git-status and type filters,
// negation, backslash escapes and the location suffix. Never fails: text
// that fits no rule stays fuzzy text.
QuarnQuery parse_query(std::string_view text);
// Content-search dialect: adds path segments ("/src/", "src/"), keeps only
// path-like globs, has no git-status keys and never sets a location.
QuarnQuery parse_grep_query(std::string_view text);

// A literal lives for the whole program, so borrowing it is safe.
inline QuarnQuery parse_query(const char* text) { return parse_query(std::string_view(text)); }
inline QuarnQuery parse_grep_query(const char* text) { return parse_grep_query(std::string_view(text)); }
// A temporary string would leave the query dangling at once.
QuarnQuery parse_query(std::string&&) = delete;
QuarnQuery parse_grep_query(std::string&&) = delete;

// A location suffix cut from the end of a text, with the text before it.
struct LocationSuffix {
  std::string_view prefix;
  Location location;
};

// Reads ":L", ":L:C", ":L-L", ":L:C-C", ":L:C-L:C", "(L)" or "(L,C)" at the
// end of text. Trailing ":", "-" and "(" are ignored so a half-typed suffix
// reads like the finished one. Numbers must fit in 32 bits signed. Nothing
// when the text has no suffix of these forms.
std::optional<LocationSuffix> parse_location_suffix(std::string_view text);

// Debug forms: type name and fields in declared order, e.g.
// QuarnQuery { raw_query: "a:3", constraints: [], fuzzy_query: Text("a"),
// location: Some(Line(3)) }, Range { start: (1, 0), end: (2, 0) },
// Position { line: 1, col: 2 }, Parts(["a", "b"]), Empty.
std::string debug_string(const FuzzyQuery& fuzzy);
std::string debug_string(const Location& location);
std::string debug_string(const QuarnQuery& query);
std::ostream& operator<<(std::ostream& out, const FuzzyQuery& fuzzy);
std::ostream& operator<<(std::ostream& out, const Location& location);
std::ostream& operator<<(std::ostream& out, const QuarnQuery& query);

}  // namespace quarn::query

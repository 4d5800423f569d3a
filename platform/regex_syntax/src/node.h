// The syntax tree of a regular expression: literals, classes, zero-width
// assertions, repetitions, captures, concatenations and alternations, each
// with the least and greatest number of bytes a match of it can take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/regex_syntax/src/char_class.h"

namespace regex_syntax {

enum class NodeKind : uint8_t {
  Empty,      // matches only the empty string
  Literal,    // `literal`, byte for byte
  Class,      // one member of `char_class`
  Look,       // zero-width assertion `look`
  Repeat,     // children[0], rep_min to rep_max times
  Capture,    // children[0] as a capturing group
  Concat,     // children in order (two or more)
  Alternate,  // one of children (two or more)
};

// Word boundaries are ASCII: a word byte is [0-9A-Za-z_].
enum class Look : uint8_t { BeginLine, EndLine, BeginText, EndText, WordBoundary, NotWordBoundary };

// Non-capturing and flag groups leave no node: their contents stand in
// their place. A concatenation never holds two neighbouring literals, an
// empty node or another concatenation. A case-insensitive character with
// case variants is a class, never a literal.
struct Node {
  NodeKind kind = NodeKind::Empty;
  // False when no string matches (an empty class, or a part that needs
  // one); the lengths are then 0 and mean nothing.
  bool can_match = true;
  uint64_t min_len = 0;
  std::optional<uint64_t> max_len = 0;  // none: unbounded

  std::string literal;              // Literal: never empty
  CharClass char_class;             // Class
  Look look = Look::BeginText;      // Look
  uint32_t rep_min = 0;             // Repeat
  std::optional<uint32_t> rep_max;  // Repeat; none: unbounded
  bool greedy = true;               // Repeat; does not change what matches
  uint32_t capture_index = 0;       // Capture, from 1 in order of '('
  std::string capture_name;         // Capture; empty when unnamed
  std::vector<Node> children;
};

// Builders; each sets the lengths from its parts.
Node make_empty();
Node make_literal(std::string bytes);
Node make_class(CharClass cls);
Node make_look(Look look);
Node make_repeat(Node child, uint32_t min, std::optional<uint32_t> max, bool greedy = true);
Node make_capture(Node child, uint32_t index, std::string name = {});
// Splices nested concatenations, drops empty nodes and merges neighbouring
// literals; no part gives Empty, one part stands for itself.
Node make_concat(std::vector<Node> parts);
// Splices nested alternations; one alternative stands for itself.
Node make_alternate(std::vector<Node> alternatives);

// A compact debug form, e.g. cat("ab" rep{1,}([0-9]) \b).
std::string to_string(const Node& node);
std::string to_string(const CharClass& cls);

}  // namespace regex_syntax

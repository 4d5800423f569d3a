// Parser of the regular-expression syntax that the content search hands to
// RE2, into the tree of node.h. It never claims less than RE2 matches: a
// string RE2 matches fully under the same options is matched by the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/regex_syntax/src/node.h"

namespace regex_syntax {

enum class Encoding : uint8_t {
  Utf8,    // pattern and text are UTF-8, classes hold code points
  Latin1,  // every byte is one character, classes hold bytes
};

// The settings RE2::Options would be given; flags inside the pattern
// ((?i), (?m), (?s), (?U)) start from these.
struct ParseOptions {
  Encoding encoding = Encoding::Utf8;
  bool case_insensitive = false;
  bool multi_line = false;  // ^ and $ at line ends
  bool dot_nl = false;      // . matches \n
  bool literal = false;     // the whole pattern is literal text
  // Groups and repetitions nested deeper than this give TooDeep; the limit
  // is held to kMaxNestLimit, so the tree is at most about three times as
  // deep and every walk of it stays shallow.
  uint32_t nest_limit = 250;
  // A pattern whose compiled form is estimated larger than this gives
  // TooLarge; RE2 refuses such patterns too, from a larger bound up.
  uint64_t size_limit = 250'000;
};

inline constexpr uint32_t kMaxNestLimit = 1000;

enum class FailureKind : uint8_t {
  Invalid,      // not a pattern RE2 accepts
  Unsupported,  // possibly valid, but not modelled (Unicode scripts, names)
  TooDeep,
  TooLarge,
};

// Every failure means "no constraint" to a reader of the tree.
struct ParseFailure {
  FailureKind kind;
  std::string message;
  size_t offset;  // byte offset in the pattern where it was found
};

struct SyntaxTree {
  Node root;
  uint32_t capture_count = 0;
};

// \d, \s and \w are ASCII, as RE2 has them. A Unicode category (\pL,
// \P{Lu}, also inside a bracket class) makes its class "any character";
// script classes (\p{Greek}) give Unsupported. Case folding uses the simple
// Unicode orbits, so (?i)k also matches U+212A in UTF-8.
std::expected<SyntaxTree, ParseFailure> parse(std::string_view pattern, const ParseOptions& options = {});

}  // namespace regex_syntax

// Internal: the parser's state, shared by the main loop (parse.cc) and the
// escape and class readers (parse_class.cc). Iterative, one frame per open
// group, so nesting costs heap, not stack.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regex_syntax/src/parse.h"

namespace regex_syntax::detail {

struct Flags {
  bool fold = false;
  bool multi_line = false;
  bool dot_nl = false;
  bool ungreedy = false;
};

// One part of the concatenation being built, with the counters the limits
// are checked against.
struct Item {
  Node node;
  uint32_t depth = 0;    // groups and repetitions nested inside
  uint32_t product = 1;  // largest product of counted-repetition factors on a path
  uint64_t cost = 0;     // estimated compiled size
};

struct Frame {
  bool capture = false;  // false for the root and non-capturing groups
  uint32_t index = 0;
  std::string name;
  Flags outer_flags;  // restored at the closing parenthesis
  size_t open_offset = 0;
  std::vector<Item> branches;  // finished alternatives
  std::vector<Item> items;     // the current alternative
};

class Parser {
 public:
  Parser(std::string_view pattern, const ParseOptions& options);
  std::expected<SyntaxTree, ParseFailure> run();

 private:
  // parse.cc
  bool token();
  bool open_group();
  bool close_group();
  bool bar();
  bool repeat_op(bool after_repeat);
  bool counted_repeat(bool after_repeat);
  bool apply_repeat(uint32_t min, std::optional<uint32_t> max, bool lazy, bool counted, size_t at);
  bool escape();
  bool quoted_text();
  bool push_char(uint32_t c);
  bool push_class(CharClass cls, bool approximate);
  bool push_item(Item item);
  bool push_leaf(Item item);
  Item finish(Frame& frame);
  bool check_item(const Item& item, size_t at);

  // parse_class.cc
  bool bracket_class();
  bool class_char(uint32_t& c);
  bool single_escape(uint32_t& c);
  bool perl_group(char letter, CharClass& out);
  bool unicode_group(CharClass& out, bool& approximate);
  int posix_group(CharClass& out);  // 1 read, 0 not one, -1 failed
  bool fold(CharClass& cls);
  bool read_char(uint32_t& c);
  size_t find_colon_bracket(size_t from);

  bool fail(FailureKind kind, std::string message, size_t offset);

  std::string_view p_;
  size_t pos_ = 0;
  ParseOptions opt_;
  ClassUnit unit_;
  Flags flags_;
  std::vector<Frame> frames_;
  uint32_t captures_ = 0;
  bool after_repeat_ = false;
  uint64_t leaf_cost_ = 0;  // every part's own cost, to stop long patterns early
  std::optional<ParseFailure> failure_;
  bool colon_bracket_known_ = false;
  size_t colon_bracket_ = 0;
};

// Estimated compiled size of a class, erring high.
uint64_t class_cost(const CharClass& cls);

}  // namespace regex_syntax::detail

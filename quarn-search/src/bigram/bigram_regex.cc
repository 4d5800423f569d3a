// The adapter from the regular-expression layer's tree to the expression
// shape; the summary itself knows nothing of the parser.
#include "quarn-search/src/bigram/bigram_regex.h"

#include "platform/regex_syntax/src/parse.h"

namespace quarn {
namespace {

// Each parser node kind maps to one shape kind: a Look becomes an Assertion and a Capture becomes
// a Group.
ExprShape::Kind kind_of(regex_syntax::NodeKind kind) {
  switch (kind) {
    case regex_syntax::NodeKind::Empty:
      return ExprShape::Kind::Empty;
    case regex_syntax::NodeKind::Literal:
      return ExprShape::Kind::Literal;
    case regex_syntax::NodeKind::Class:
      return ExprShape::Kind::Class;
    case regex_syntax::NodeKind::Look:
      return ExprShape::Kind::Assertion;
    case regex_syntax::NodeKind::Repeat:
      return ExprShape::Kind::Repeat;
    case regex_syntax::NodeKind::Capture:
      return ExprShape::Kind::Group;
    case regex_syntax::NodeKind::Concat:
      return ExprShape::Kind::Concat;
    case regex_syntax::NodeKind::Alternate:
      return ExprShape::Kind::Alternate;
  }
  // A kind outside the switch becomes Empty, which the summary treats as able to match nothing, so
  // it requires no pair.
  return ExprShape::Kind::Empty;
}

ExprShape shape_of(const regex_syntax::Node& node) {
  ExprShape shape;
  shape.kind = kind_of(node.kind);
  shape.can_match = node.can_match;
  shape.min_len = node.min_len;
  shape.max_len = node.max_len;
  shape.literal = node.literal;
  if (node.kind == regex_syntax::NodeKind::Class) {
    // Whatever the unit, the summary's class rule gives up on any range that reaches above 126.
    shape.byte_ranges = node.char_class.unit() == regex_syntax::ClassUnit::Byte;
    for (const regex_syntax::ClassRange& r : node.char_class.ranges()) shape.ranges.push_back({r.lo, r.hi});
  }
  shape.repeat_min = node.rep_min;
  shape.children.reserve(node.children.size());
  // This recursion copies the whole tree. Its depth is bounded by the parse's nest limit.
  for (const regex_syntax::Node& child : node.children) shape.children.push_back(shape_of(child));
  return shape;
}

}  // namespace

std::optional<ExprShape> expr_shape_of(std::string_view pattern) {
  regex_syntax::ParseOptions options;
  options.nest_limit = kRegexNestLimit;
  auto tree = regex_syntax::parse(pattern, options);
  // A pattern that fails to parse, including one nested beyond the limit, yields no shape.
  if (!tree) return std::nullopt;
  return shape_of(tree->root);
}

BigramQuery bigram_query_from_regex(std::string_view pattern) {
  std::optional<ExprShape> shape = expr_shape_of(pattern);
  // With no shape the query is All, so every file stays a candidate.
  if (!shape) return BigramQuery::all();
  return summarize_expr(*shape).query;
}

}  // namespace quarn

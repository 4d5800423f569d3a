// Builders of tree nodes with their byte lengths (saturating; a bound that
// would overflow becomes unbounded), and the debug form used by tests.
#include "platform/regex_syntax/src/node.h"

#include <limits>

#include "platform/text/src/utf8.h"

namespace regex_syntax {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Both helpers clamp to kMax rather than wrap; sat_mul with b == 0 gives 0.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return (b != 0 && a > kMax / b) ? kMax : a * b; }

// An unbounded side or a sum past kMax yields nullopt, so an overflowing bound reads as unbounded.
std::optional<uint64_t> opt_add(std::optional<uint64_t> a, std::optional<uint64_t> b) {
  if (!a || !b || *a > kMax - *b) return std::nullopt;
  return *a + *b;
}

// Zero copies give 0 before a is looked at, so a{0} of an unbounded child still has max_len 0.
std::optional<uint64_t> opt_mul(std::optional<uint64_t> a, uint64_t b) {
  if (b == 0) return 0;
  if (!a) return std::nullopt;
  if (b != 0 && *a > kMax / b) return std::nullopt;
  return *a * b;
}

// Callers that fill in their own lengths (make_class) or later set can_match (make_alternate)
// start from this.
Node never_matches(NodeKind kind) {
  Node n;
  n.kind = kind;
  n.can_match = false;
  n.max_len = 0;
  return n;
}

}  // namespace

Node make_empty() { return Node{}; }

Node make_literal(std::string bytes) {
  Node n;
  n.kind = NodeKind::Literal;
  n.min_len = bytes.size();
  n.max_len = bytes.size();
  n.literal = std::move(bytes);
  return n;
}

Node make_class(CharClass cls) {
  // An empty class gets can_match false; its min_len and max_len are then 0, as CharClass returns
  // for an empty class.
  Node n = cls.empty() ? never_matches(NodeKind::Class) : Node{};
  n.kind = NodeKind::Class;
  n.min_len = cls.min_len();
  n.max_len = cls.max_len();
  n.char_class = std::move(cls);
  return n;
}

Node make_look(Look look) {
  Node n;
  n.kind = NodeKind::Look;
  n.look = look;
  return n;
}

Node make_repeat(Node child, uint32_t min, std::optional<uint32_t> max, bool greedy) {
  Node n;
  n.kind = NodeKind::Repeat;
  n.rep_min = min;
  n.rep_max = max;
  n.greedy = greedy;
  if (!child.can_match) {
    // Only zero copies can match.
    n.can_match = min == 0;
    n.min_len = 0;
    n.max_len = 0;
  } else {
    // For "ab"{2,3}: min_len is 2*2 = 4 and max_len is 2*3 = 6.
    n.min_len = sat_mul(child.min_len, min);
    if (max) {
      n.max_len = opt_mul(child.max_len, *max);
    } else {
      // An unbounded repetition of a child that takes no bytes, such as (\b)*, still takes 0
      // bytes; any other child makes it unbounded.
      n.max_len = child.max_len == 0 ? std::optional<uint64_t>(0) : std::nullopt;
    }
  }
  n.children.push_back(std::move(child));
  return n;
}

Node make_capture(Node child, uint32_t index, std::string name) {
  Node n;
  n.kind = NodeKind::Capture;
  n.can_match = child.can_match;
  n.min_len = child.min_len;
  n.max_len = child.max_len;
  n.capture_index = index;
  n.capture_name = std::move(name);
  n.children.push_back(std::move(child));
  return n;
}

// Literal parts that meet are joined into the earlier one, and splicing makes a nested
// concatenation's literals neighbours too: "a" then cat("b" x) gives cat("ab" x).
Node make_concat(std::vector<Node> parts) {
  std::vector<Node> flat;
  auto append = [&flat](Node&& part) {
    if (part.kind == NodeKind::Empty) return;
    if (part.kind == NodeKind::Literal && !flat.empty() && flat.back().kind == NodeKind::Literal) {
      Node& last = flat.back();
      last.literal += part.literal;
      last.min_len = last.literal.size();
      last.max_len = last.literal.size();
      return;
    }
    flat.push_back(std::move(part));
  };
  for (Node& part : parts) {
    if (part.kind == NodeKind::Concat) {
      for (Node& inner : part.children) append(std::move(inner));
    } else {
      append(std::move(part));
    }
  }
  // Only Empty parts (or none) give Empty, and a single remaining part is returned alone, so "a"
  // followed by "b" yields the literal "ab" with no Concat.
  if (flat.empty()) return make_empty();
  if (flat.size() == 1) return std::move(flat.front());
  Node n;
  n.kind = NodeKind::Concat;
  for (const Node& c : flat) {
    // A part that cannot match makes the whole concatenation unmatchable, and the summed lengths
    // are then reset to 0.
    n.can_match = n.can_match && c.can_match;
    n.min_len = sat_add(n.min_len, c.min_len);
    n.max_len = opt_add(n.max_len, c.max_len);
  }
  if (!n.can_match) {
    n.min_len = 0;
    n.max_len = 0;
  }
  n.children = std::move(flat);
  return n;
}

// Empty alternatives are kept, since they change what matches.
Node make_alternate(std::vector<Node> alternatives) {
  std::vector<Node> flat;
  for (Node& a : alternatives) {
    if (a.kind == NodeKind::Alternate) {
      for (Node& inner : a.children) flat.push_back(std::move(inner));
    } else {
      flat.push_back(std::move(a));
    }
  }
  if (flat.empty()) return make_empty();
  if (flat.size() == 1) return std::move(flat.front());
  Node n = never_matches(NodeKind::Alternate);
  for (const Node& c : flat) {
    // Only alternatives that can match contribute lengths; for "ab", "c" and an empty class this
    // gives min 1 and max 2, and when none can match the node keeps can_match false.
    if (!c.can_match) continue;
    if (!n.can_match) {
      n.can_match = true;
      n.min_len = c.min_len;
      n.max_len = c.max_len;
      continue;
    }
    n.min_len = std::min(n.min_len, c.min_len);
    n.max_len =
        (n.max_len && c.max_len) ? std::optional<uint64_t>(std::max(*n.max_len, *c.max_len)) : std::nullopt;
  }
  n.children = std::move(flat);
  return n;
}

namespace {

// Printable ASCII other than the class metacharacters is written bare; Byte members and those
// below 0x100 become two-digit \xHH, and larger code points use the fewest hex digits, e.g. U+212A
// as \x{212a}.
void append_member(std::string& out, uint32_t c, ClassUnit unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool plain = c > 0x20 && c < 0x7F && c != '\\' && c != ']' && c != '-' && c != '^';
  if (plain) {
    out += static_cast<char>(c);
  } else if (unit == ClassUnit::Byte || c < 0x100) {
    out += "\\x";
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
  } else {
    std::string hex;
    // c is at least 0x100 here, so the loop always emits at least one digit.
    for (uint32_t v = c; v != 0; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    out += "\\x{" + hex + "}";
  }
}

void append_node(std::string& out, const Node& n) {
  auto children = [&out, &n]() {
    out += '(';
    for (size_t i = 0; i < n.children.size(); ++i) {
      if (i != 0) out += ' ';
      append_node(out, n.children[i]);
    }
    out += ')';
  };
  switch (n.kind) {
    case NodeKind::Empty: out += "empty"; break;
    case NodeKind::Literal: text::append_debug_quoted(out, n.literal); break;
    case NodeKind::Class: out += to_string(n.char_class); break;
    case NodeKind::Look: {
      // Indexed by the Look value, so this order follows the enum: BeginLine, EndLine, BeginText,
      // EndText, WordBoundary, NotWordBoundary.
      static constexpr const char* kNames[] = {"bol", "eol", "bot", "eot", "\\b", "\\B"};
      out += kNames[static_cast<int>(n.look)];
      break;
    }
    case NodeKind::Repeat:
      // An unbounded maximum leaves the field empty, e.g. rep{2,}; a trailing ? marks a non-greedy
      // repetition.
      out += "rep{" + std::to_string(n.rep_min) + "," + (n.rep_max ? std::to_string(*n.rep_max) : "") + "}";
      if (!n.greedy) out += '?';
      children();
      break;
    case NodeKind::Capture:
      out += "cap" + std::to_string(n.capture_index);
      if (!n.capture_name.empty()) out += "<" + n.capture_name + ">";
      children();
      break;
    case NodeKind::Concat:
      out += "cat";
      children();
      break;
    case NodeKind::Alternate:
      out += "alt";
      children();
      break;
  }
}

}  // namespace

std::string to_string(const CharClass& cls) {
  // Byte classes are marked with a leading b, and a one-member range is written as that member
  // alone.
  std::string out = cls.unit() == ClassUnit::Byte ? "b[" : "[";
  for (const ClassRange& r : cls.ranges()) {
    append_member(out, r.lo, cls.unit());
    if (r.hi != r.lo) {
      out += '-';
      append_member(out, r.hi, cls.unit());
    }
  }
  out += ']';
  return out;
}

std::string to_string(const Node& node) {
  std::string out;
  append_node(out, node);
  return out;
}

}  // namespace regex_syntax

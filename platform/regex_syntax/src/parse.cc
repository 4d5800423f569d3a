// The main loop: groups, alternation, repetition, anchors and literals, with
// the limits on nesting, repetition counts and estimated size.
#include <algorithm>
#include <limits>

#include "platform/regex_syntax/src/parser.h"
#include "platform/text/src/utf8.h"

namespace regex_syntax {

namespace detail {

namespace {

// RE2 refuses a counted repetition above this, and nested counted
// repetitions whose factors multiply past it.
constexpr uint32_t kMaxRepeat = 1000;

// The compiled size of the largest Unicode category, \pL, with room to spare.
constexpr uint64_t kCategoryCost = 1300;

// Both helpers clamp at the uint64_t maximum, so costs and counts never wrap past the size limit
// check.
uint64_t sat_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t sat_mul(uint64_t a, uint64_t b) {
  return (b != 0 && a > std::numeric_limits<uint64_t>::max() / b) ? std::numeric_limits<uint64_t>::max()
                                                                  : a * b;
}

// Integers of a counted repetition: digits without a leading zero, and
// none once the value reaches 10^8 before the next digit (the brace is then
// a literal).
std::optional<uint32_t> read_count(std::string_view p, size_t& i) {
  auto digit = [&p](size_t k) { return k < p.size() && p[k] >= '0' && p[k] <= '9'; };
  if (!digit(i)) return std::nullopt;
  if (p[i] == '0' && digit(i + 1)) return std::nullopt;
  uint32_t n = 0;
  // The test comes before the multiply: the largest value that passes is 99,999,999, and
  // 99,999,999 * 10 + 9 = 999,999,999 still fits in uint32_t.
  while (digit(i)) {
    if (n >= 100'000'000) return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(p[i] - '0');
    ++i;
  }
  return n;
}

// One node of a concatenation or alternation, with the largest counters of
// its parts and the sum of their costs.
Item combine(std::vector<Item>& items, bool alternate) {
  Item out;
  std::vector<Node> nodes;
  nodes.reserve(items.size());
  for (Item& it : items) {
    out.depth = std::max(out.depth, it.depth);
    out.product = std::max(out.product, it.product);
    // Each alternative adds 1 to the cost on top of its own; parts of a concatenation add only
    // their own cost.
    out.cost = sat_add(out.cost, sat_add(it.cost, alternate ? 1 : 0));
    nodes.push_back(std::move(it.node));
  }
  out.node = alternate ? make_alternate(std::move(nodes)) : make_concat(std::move(nodes));
  return out;
}

}  // namespace

Parser::Parser(std::string_view pattern, const ParseOptions& options)
    : p_(pattern),
      opt_(options),
      unit_(options.encoding == Encoding::Latin1 ? ClassUnit::Byte : ClassUnit::CodePoint) {
  // The caller's nest limit is clamped to kMaxNestLimit, and the starting flags come from the
  // options.
  opt_.nest_limit = std::min(opt_.nest_limit, kMaxNestLimit);
  flags_.fold = options.case_insensitive;
  flags_.multi_line = options.multi_line;
  flags_.dot_nl = options.dot_nl;
}

// Only the first failure is kept, so later calls cannot hide the original cause; it returns false
// so callers can return its result directly.
bool Parser::fail(FailureKind kind, std::string message, size_t offset) {
  if (!failure_) failure_ = ParseFailure{kind, std::move(message), offset};
  return false;
}

// The root frame is the only one that never closes; its outer_flags hold the options' flags.
std::expected<SyntaxTree, ParseFailure> Parser::run() {
  frames_.emplace_back();
  frames_.back().outer_flags = flags_;
  // In literal mode every character, including metacharacters, becomes a literal.
  if (opt_.literal) {
    while (pos_ < p_.size()) {
      uint32_t c;
      if (!read_char(c) || !push_char(c)) return std::unexpected(*failure_);
    }
  } else {
    while (pos_ < p_.size()) {
      if (!token()) return std::unexpected(*failure_);
    }
    if (frames_.size() > 1) {
      // The offset reported is that of the innermost unclosed '('.
      fail(FailureKind::Invalid, "missing )", frames_.back().open_offset);
      return std::unexpected(*failure_);
    }
  }
  // The root is checked against the limits at the pattern's end, as group results are at their
  // ')'.
  Item root = finish(frames_.back());
  if (!check_item(root, p_.size())) return std::unexpected(*failure_);
  return SyntaxTree{std::move(root.node), captures_};
}

bool Parser::token() {
  // after_repeat_ is true only for the token that directly follows a repetition, so "a**" fails
  // while "a*b*" does not.
  bool after_repeat = after_repeat_;
  after_repeat_ = false;
  switch (p_[pos_]) {
    case '(': return open_group();
    case ')': return close_group();
    case '|': return bar();
    case '^':
      ++pos_;
      return push_leaf({make_look(flags_.multi_line ? Look::BeginLine : Look::BeginText), 0, 1, 1});
    case '$':
      ++pos_;
      return push_leaf({make_look(flags_.multi_line ? Look::EndLine : Look::EndText), 0, 1, 1});
    case '.': {
      ++pos_;
      CharClass dot(unit_);
      // Without dot_nl this yields 0..9 and 11..max_member, leaving out only '\n'; with it the two
      // adds merge into the whole unit.
      dot.add(0, flags_.dot_nl ? dot.max_member() : '\n' - 1);
      dot.add('\n' + 1, dot.max_member());
      return push_class(std::move(dot), false);
    }
    case '[': return bracket_class();
    case '*':
    case '+':
    case '?': return repeat_op(after_repeat);
    case '{': return counted_repeat(after_repeat);
    case '\\': return escape();
    default: {
      uint32_t c;
      return read_char(c) && push_char(c);
    }
  }
}

bool Parser::open_group() {
  size_t start = pos_++;
  // frames_ counts the root frame as well, so the check is against the depth before this group is
  // pushed.
  if (frames_.size() > opt_.nest_limit) return fail(FailureKind::TooDeep, "nesting too deep", start);
  Frame frame;
  frame.outer_flags = flags_;
  frame.open_offset = start;
  if (pos_ >= p_.size() || p_[pos_] != '?') {
    frame.capture = true;
    frame.index = ++captures_;
    frames_.push_back(std::move(frame));
    return true;
  }
  ++pos_;
  if (p_.substr(pos_).starts_with("P<")) {
    size_t name_at = pos_ + 2;
    size_t end = p_.find('>', name_at);
    if (end == std::string_view::npos)
      return fail(FailureKind::Invalid, "invalid named capture group", start);
    std::string_view name = p_.substr(name_at, end - name_at);
    if (name.empty()) return fail(FailureKind::Invalid, "invalid named capture group", start);
    // Non-ASCII bytes are checked in a loop of their own before the word-character test, so they
    // give Unsupported rather than Invalid.
    for (char ch : name) {
      auto b = static_cast<unsigned char>(ch);
      // Names may hold Unicode letters, marks and digits, which are not
      // modelled here.
      if (b >= 0x80) return fail(FailureKind::Unsupported, "non-ASCII capture name", start);
    }
    for (char ch : name) {
      bool word =
          (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_';
      if (!word) return fail(FailureKind::Invalid, "invalid named capture group", start);
    }
    pos_ = end + 1;
    frame.capture = true;
    frame.index = ++captures_;
    frame.name = std::string(name);
    frames_.push_back(std::move(frame));
    return true;
  }
  // Flags are collected into a copy and applied only at ':' or ')', so a failing group leaves
  // flags_ as it was.
  Flags next = flags_;
  bool negated = false;
  bool saw_flag = false;
  while (pos_ < p_.size()) {
    char c = p_[pos_++];
    switch (c) {
      case 'i':
        next.fold = !negated;
        saw_flag = true;
        break;
      case 'm':
        next.multi_line = !negated;
        saw_flag = true;
        break;
      case 's':
        next.dot_nl = !negated;
        saw_flag = true;
        break;
      case 'U':
        next.ungreedy = !negated;
        saw_flag = true;
        break;
      // A second '-' fails, and a '-' followed by no flag, as in "(?i-)", fails at ':' or ')'.
      case '-':
        if (negated) return fail(FailureKind::Invalid, "invalid perl operator", start);
        negated = true;
        saw_flag = false;
        break;
      case ':':
      case ')':
        if (negated && !saw_flag) return fail(FailureKind::Invalid, "invalid perl operator", start);
        // (?i) holds to the end of the enclosing group; (?i:...) opens one.
        flags_ = next;
        // A bare "(?i)" pushes no frame, so its flags stay until the enclosing group closes and
        // restores that group's outer_flags.
        if (c == ':') frames_.push_back(std::move(frame));
        return true;
      default: return fail(FailureKind::Invalid, "invalid perl operator", start);
    }
  }
  // The pattern ended before ':' or ')'.
  return fail(FailureKind::Invalid, "invalid perl operator", start);
}

bool Parser::close_group() {
  // Only the root frame is left, so this ')' has no opening '('.
  if (frames_.size() == 1) return fail(FailureKind::Invalid, "unexpected )", pos_);
  size_t at = pos_++;
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  Item inner = finish(frame);
  // Flags set by "(?i)" inside the group end here.
  flags_ = frame.outer_flags;
  inner.depth += 1;
  if (frame.capture) {
    inner.node = make_capture(std::move(inner.node), frame.index, std::move(frame.name));
    // A capture adds 2 to the cost.
    inner.cost = sat_add(inner.cost, 2);
  }
  return check_item(inner, at) && push_item(std::move(inner));
}

// The items so far become one branch; finish() joins the last branch with the earlier ones, and an
// empty branch, as in "a|", gives an Empty node.
bool Parser::bar() {
  ++pos_;
  Frame& frame = frames_.back();
  frame.branches.push_back(combine(frame.items, false));
  frame.items.clear();
  return true;
}

// With no '|' in the frame, the concatenation of its items is the result.
Item Parser::finish(Frame& frame) {
  Item branch = combine(frame.items, false);
  if (frame.branches.empty()) return branch;
  frame.branches.push_back(std::move(branch));
  return combine(frame.branches, true);
}

bool Parser::check_item(const Item& item, size_t at) {
  if (item.depth > opt_.nest_limit) return fail(FailureKind::TooDeep, "nesting too deep", at);
  if (item.cost > opt_.size_limit) return fail(FailureKind::TooLarge, "pattern too large", at);
  return true;
}

bool Parser::push_item(Item item) {
  frames_.back().items.push_back(std::move(item));
  return true;
}

// leaf_cost_ totals leaves across the whole pattern, so an oversize pattern fails here before any
// group containing it is closed.
bool Parser::push_leaf(Item item) {
  // Every tree holding this part costs at least the sum of its leaves.
  leaf_cost_ = sat_add(leaf_cost_, item.cost);
  if (leaf_cost_ > opt_.size_limit) return fail(FailureKind::TooLarge, "pattern too large", pos_);
  return push_item(std::move(item));
}

bool Parser::repeat_op(bool after_repeat) {
  size_t at = pos_;
  char op = p_[pos_++];
  bool lazy = pos_ < p_.size() && p_[pos_] == '?';
  if (lazy) ++pos_;
  if (after_repeat) return fail(FailureKind::Invalid, "bad repetition operator", at);
  if (op == '*') return apply_repeat(0, std::nullopt, lazy, false, at);
  if (op == '+') return apply_repeat(1, std::nullopt, lazy, false, at);
  return apply_repeat(0, 1, lazy, false, at);
}

bool Parser::counted_repeat(bool after_repeat) {
  size_t at = pos_;
  size_t i = pos_ + 1;
  std::optional<uint32_t> min = read_count(p_, i);
  std::optional<uint32_t> max = min;
  bool ok = min.has_value();
  // "{n}" keeps max equal to min, "{n,}" resets it to unbounded, and "{n,m}" reads m.
  if (ok && i < p_.size() && p_[i] == ',') {
    ++i;
    if (i < p_.size() && p_[i] == '}') {
      max.reset();
    } else {
      max = read_count(p_, i);
      ok = max.has_value();
    }
  }
  // Forms such as "{", "{,3}" or "{2" fail here and leave the brace as a literal.
  ok = ok && i < p_.size() && p_[i] == '}';
  if (!ok) {
    // Not a repetition: the brace is a literal.
    ++pos_;
    return push_char('{');
  }
  pos_ = i + 1;
  bool lazy = pos_ < p_.size() && p_[pos_] == '?';
  if (lazy) ++pos_;
  if (after_repeat) return fail(FailureKind::Invalid, "bad repetition operator", at);
  // Counts above 1000, and a maximum below the minimum as in "{3,2}", are refused.
  if (*min > kMaxRepeat || (max && (*max > kMaxRepeat || *max < *min)))
    return fail(FailureKind::Invalid, "invalid repetition size", at);
  return apply_repeat(*min, max, lazy, true, at);
}

bool Parser::apply_repeat(uint32_t min, std::optional<uint32_t> max, bool lazy, bool counted, size_t at) {
  std::vector<Item>& items = frames_.back().items;
  if (items.empty()) return fail(FailureKind::Invalid, "missing argument to repetition operator", at);
  Item& it = items.back();
  if (counted) {
    // The product uses the maximum, or the minimum when unbounded, and never multiplies by less
    // than 1, so (a{10}){200} gives 10 * 200 = 2000 and fails while {0} leaves the product as it
    // was.
    uint32_t factor = max ? *max : min;
    uint64_t product = uint64_t{it.product} * std::max<uint32_t>(factor, 1);
    if (product > kMaxRepeat) return fail(FailureKind::Invalid, "invalid repetition size", at);
    it.product = static_cast<uint32_t>(product);
    // Copies are the largest of 1, min and max, with min + 1 for an unbounded maximum: a child of
    // cost 3 under {3,} costs (3 + 1) * 4 = 16.
    uint64_t copies = std::max<uint64_t>({1, min, max ? *max : uint64_t{min} + 1});
    it.cost = sat_mul(sat_add(it.cost, 1), copies);
  } else {
    it.cost = sat_add(it.cost, 1);
  }
  it.depth += 1;
  // Lazy and the U flag cancel, so under (?U) "a*?" is greedy and "a*" is not.
  it.node = make_repeat(std::move(it.node), min, max, lazy == flags_.ungreedy);
  after_repeat_ = true;
  return check_item(it, at);
}

bool Parser::escape() {
  size_t at = pos_;
  // A backslash that is the pattern's last character fails here.
  if (pos_ + 1 >= p_.size()) return fail(FailureKind::Invalid, "trailing \\", at);
  char e = p_[pos_ + 1];
  auto look = [this](Look l) {
    pos_ += 2;
    return push_leaf({make_look(l), 0, 1, 1});
  };
  switch (e) {
    case 'A': return look(Look::BeginText);
    case 'z': return look(Look::EndText);
    case 'b': return look(Look::WordBoundary);
    case 'B': return look(Look::NotWordBoundary);
    case 'C':
      // One byte, whatever the encoding.
      pos_ += 2;
      // \C is a Byte class even when the pattern is UTF-8.
      return push_class(CharClass::all(ClassUnit::Byte), false);
    case 'Q': return quoted_text();
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W': {
      pos_ += 2;
      CharClass cls(unit_);
      return perl_group(e, cls) && push_class(std::move(cls), false);
    }
    case 'p':
    case 'P': {
      CharClass cls(unit_);
      bool approximate = false;
      return unicode_group(cls, approximate) && push_class(std::move(cls), approximate);
    }
    default: {
      uint32_t c;
      return single_escape(c) && push_char(c);
    }
  }
}

// Without a closing \E the quoted text runs to the end of the pattern and is still accepted.
bool Parser::quoted_text() {
  pos_ += 2;
  while (pos_ < p_.size()) {
    if (p_.substr(pos_).starts_with("\\E")) {
      pos_ += 2;
      return true;
    }
    uint32_t c;
    if (!read_char(c) || !push_char(c)) return false;
  }
  return true;
}

bool Parser::push_char(uint32_t c) {
  // Under case folding the character becomes a one-member class; if folding adds members (k gives
  // k, K and U+212A, a count of 3) that class is pushed, otherwise the plain literal is.
  if (flags_.fold) {
    CharClass cls(unit_);
    cls.add(c, c);
    if (!fold(cls)) return false;
    if (cls.count() > 1) return push_class(std::move(cls), false);
  }
  std::string bytes;
  if (unit_ == ClassUnit::Byte) {
    bytes.push_back(static_cast<char>(c));
  } else {
    text::append_utf8(bytes, static_cast<char32_t>(c));
  }
  // The cost is the literal's byte length, so é costs 2 in UTF-8 and 1 in Latin-1.
  uint64_t cost = bytes.size();
  return push_leaf({make_literal(std::move(bytes)), 0, 1, cost});
}

bool Parser::push_class(CharClass cls, bool approximate) {
  // A class built from a Unicode category is not modelled member by member:
  // it stands for every character, which is more than it matches.
  if (approximate) cls = CharClass::all(cls.unit());
  uint64_t cost = class_cost(cls) + (approximate ? kCategoryCost : 0);
  return push_leaf({make_class(std::move(cls)), 0, 1, cost});
}

// One unit per class, plus one per range that is a Byte range or starts in ASCII, plus 8 per byte
// of length for each UTF-8 band the range touches; 0..U+10FFFF costs 1 + 1 + 16 + 24 + 32 = 74,
// and [a-z] costs 2.
uint64_t class_cost(const CharClass& cls) {
  uint64_t cost = 1;
  for (const ClassRange& r : cls.ranges()) {
    if (cls.unit() == ClassUnit::Byte || r.lo < 0x80) cost += 1;
    // Each band of a UTF-8 length compiles into several byte-range chains.
    static constexpr uint32_t kBands[][3] = {
        {0x80, 0x7FF, 2}, {0x800, 0xFFFF, 3}, {0x10000, kMaxCodePoint, 4}};
    if (cls.unit() == ClassUnit::CodePoint)
      for (const auto& band : kBands)
        if (r.lo <= band[1] && r.hi >= band[0]) cost += 8 * band[2];
  }
  return cost;
}

}  // namespace detail

// Each call runs a new Parser, so no state is shared between parses.
std::expected<SyntaxTree, ParseFailure> parse(std::string_view pattern, const ParseOptions& options) {
  return detail::Parser(pattern, options).run();
}

}  // namespace regex_syntax

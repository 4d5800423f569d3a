// Node rules of the expression summary. Every rule errs towards keeping a
// file: a byte the index cannot see, or a part that may match nothing,
// gives no pair.
#include "quarn-search/src/bigram/expr_summary.h"

#include <algorithm>

#include "quarn-search/src/bigram/pair_codes.h"

namespace quarn {
namespace {

using ByteSet = std::optional<std::vector<std::uint8_t>>;

ByteSet single(std::uint8_t raw) {
  std::uint8_t b = normalize_byte(raw);
  // A byte the index drops leaves the edge unknown, so no pair is built across it.
  if (b == 0) return std::nullopt;
  return std::vector<std::uint8_t>{b};
}

// Appends `more` to `acc` without repeats; none when either is none or the
// result passes the limit.
ByteSet unite(ByteSet acc, const ByteSet& more) {
  // An unknown set stays unknown once united with anything.
  if (!acc || !more) return std::nullopt;
  for (std::uint8_t b : *more) {
    if (std::find(acc->begin(), acc->end(), b) == acc->end()) acc->push_back(b);
  }
  // Too many edge bytes count as unknown.
  if (acc->size() > kMaxEdgeBytes) return std::nullopt;
  return acc;
}

// The pairs s·t for every s in `left` and t in `right`: one stands for
// itself, several make an Or, none gives All.
BigramQuery cross(const ByteSet& left, const ByteSet& right, bool skip) {
  // An unknown edge requires nothing. The edges {a, b} and {c} give Or(Pair ac, Pair bc).
  if (!left || !right) return BigramQuery::all();
  std::vector<BigramQuery> pairs;
  for (std::uint8_t s : *left) {
    for (std::uint8_t t : *right) {
      std::uint16_t code = pair_code(s, t);
      pairs.push_back(skip ? BigramQuery::skip_pair(code) : BigramQuery::pair(code));
    }
  }
  return BigramQuery::or_of(std::move(pairs));
}

// A node that can never match is treated like one that can be empty, so nothing is required of it.
bool min_len_zero_or_never(const ExprShape& node) { return !node.can_match || node.min_len == 0; }

bool exactly_one_byte(const ExprShape& node) {
  // A max_len of none means no upper bound, which is never exactly one byte.
  return node.can_match && node.min_len == 1 && node.max_len && *node.max_len == 1;
}

ExprSummary literal(const ExprShape& node) {
  const std::string& s = node.literal;
  ExprSummary out;
  // An empty literal can match empty and has no edges or pairs.
  out.can_be_empty = s.empty();
  if (s.empty()) return out;
  out.first = single(static_cast<std::uint8_t>(s.front()));
  out.last = single(static_cast<std::uint8_t>(s.back()));
  std::vector<BigramQuery> pairs;
  // Gap 1 gives adjacent pairs and gap 2 gives skip pairs, so "abc" yields And(Pair ab, Pair bc,
  // SkipPair ac).
  for (std::size_t gap = 1; gap <= 2; ++gap) {
    for (std::size_t i = 0; i + gap < s.size(); ++i) {
      std::uint8_t a = normalize_byte(static_cast<std::uint8_t>(s[i]));
      std::uint8_t b = normalize_byte(static_cast<std::uint8_t>(s[i + gap]));
      if (a == 0 || b == 0) continue;
      pairs.push_back(gap == 1 ? BigramQuery::pair(pair_code(a, b)) : BigramQuery::skip_pair(pair_code(a, b)));
    }
  }
  out.query = BigramQuery::and_of(std::move(pairs));
  return out;
}

// A class that can match a byte the index drops (outside 32 to 126, which
// every member above 127 is in UTF-8) cannot name its edge bytes.
ByteSet class_bytes(const ExprShape& node) {
  std::vector<std::uint8_t> bytes;
  for (const ExprShape::Range& r : node.ranges) {
    // Any range reaching outside 32 to 126 makes both edges unknown.
    if (r.lo < 32 || r.hi > 126) return std::nullopt;
    // The limit is checked against the raw range size before folding, so A-Z counts 26 even though
    // it folds onto a-z.
    if (bytes.size() + (r.hi - r.lo + 1) > kMaxEdgeBytes) return std::nullopt;
    for (std::uint32_t c = r.lo; c <= r.hi; ++c) {
      // Folding merges upper and lower case, so 'A' and 'a' add one byte.
      std::uint8_t b = normalize_byte(static_cast<std::uint8_t>(c));
      if (std::find(bytes.begin(), bytes.end(), b) == bytes.end()) bytes.push_back(b);
    }
  }
  // An empty class has unknown edges.
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

ExprSummary repeat(const ExprShape& node, ExprSummary inner) {
  ExprSummary out;
  out.first = inner.first;
  out.last = inner.last;
  // With zero repetitions allowed, nothing is required, but the inner edges are still passed up to
  // neighbours.
  if (node.repeat_min == 0) {
    out.can_be_empty = true;
    return out;
  }
  out.can_be_empty = min_len_zero_or_never(node);
  if (node.repeat_min == 1 || inner.can_be_empty) {
    // An inner part that can match empty may leave two iterations apart.
    out.query = std::move(inner.query);
    return out;
  }
  // With two or more iterations, the last byte of one iteration meets the first byte of the next,
  // so (ab){2,} also requires Pair ba.
  out.query = BigramQuery::and_of({std::move(inner.query), cross(inner.last, inner.first, false)});
  return out;
}

ExprSummary concat(const ExprShape& node, std::vector<ExprSummary> parts) {
  ExprSummary out;
  const std::size_t n = parts.size();
  std::vector<BigramQuery> terms;
  for (ExprSummary& p : parts) terms.push_back(p.query);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // Parts are crossed only when both are sure to consume a byte. With "a", "b?" and "c", no ab
    // or bc pair is required.
    if (!parts[i].can_be_empty && !parts[i + 1].can_be_empty) {
      terms.push_back(cross(parts[i].last, parts[i + 1].first, false));
    }
  }
  for (std::size_t i = 0; i + 2 < n; ++i) {
    // A middle of exactly one byte allows a skip pair, so "a.c" requires SkipPair ac. The node's
    // children line up with the parts.
    if (!parts[i].can_be_empty && exactly_one_byte(node.children[i + 1]) && !parts[i + 2].can_be_empty) {
      terms.push_back(cross(parts[i].last, parts[i + 2].first, true));
    }
  }
  out.query = BigramQuery::and_of(std::move(terms));

  // The first bytes of the leading parts are united up to and including the first part that cannot
  // be empty. If x can be empty and y cannot, x followed by y starts with a byte of x or of y.
  out.first = std::vector<std::uint8_t>{};
  for (std::size_t i = 0; i < n && out.first; ++i) {
    out.first = unite(std::move(out.first), parts[i].first);
    if (!parts[i].can_be_empty) break;
  }
  out.last = std::vector<std::uint8_t>{};
  // This mirrors the first-byte rule from the right end.
  for (std::size_t i = n; i > 0 && out.last; --i) {
    out.last = unite(std::move(out.last), parts[i - 1].last);
    if (!parts[i - 1].can_be_empty) break;
  }
  // The concatenation can be empty only when every part can. With no parts, all_of gives true.
  out.can_be_empty = std::all_of(parts.begin(), parts.end(), [](const ExprSummary& p) { return p.can_be_empty; });
  // With no children, both edges are unknown.
  if (n == 0) out.first = out.last = std::nullopt;
  return out;
}

ExprSummary alternate(std::vector<ExprSummary> parts) {
  ExprSummary out;
  std::vector<BigramQuery> options;
  out.first = std::vector<std::uint8_t>{};
  out.last = std::vector<std::uint8_t>{};
  for (ExprSummary& p : parts) {
    options.push_back(std::move(p.query));
    // A match can start with the first byte of any alternative, so the edges are united.
    out.first = unite(std::move(out.first), p.first);
    out.last = unite(std::move(out.last), p.last);
    out.can_be_empty = out.can_be_empty || p.can_be_empty;
  }
  // If any alternative is All, the whole Or is All.
  out.query = BigramQuery::or_of(std::move(options));
  // With no alternatives, the edges are unknown and the result counts as able to be empty; or_of
  // has already made the query All.
  if (parts.empty()) {
    out.first = out.last = std::nullopt;
    out.can_be_empty = true;
  }
  return out;
}

}  // namespace

ExprSummary summarize_expr(const ExprShape& node) {
  switch (node.kind) {
    case ExprShape::Kind::Empty:
    // An assertion consumes no bytes, so it requires nothing.
    case ExprShape::Kind::Assertion: {
      ExprSummary out;
      out.can_be_empty = true;
      return out;
    }
    case ExprShape::Kind::Literal:
      return literal(node);
    case ExprShape::Kind::Class: {
      ExprSummary out;
      out.first = class_bytes(node);
      out.last = out.first;
      // A class alone requires no pair; its edges feed the crossings its neighbours make.
      out.can_be_empty = min_len_zero_or_never(node);
      return out;
    }
    case ExprShape::Kind::Repeat:
    case ExprShape::Kind::Group: {
      // A repeat or group with no child is treated as empty.
      if (node.children.empty()) {
        ExprSummary out;
        out.can_be_empty = true;
        return out;
      }
      ExprSummary inner = summarize_expr(node.children.front());
      // A group passes its child's summary through unchanged.
      if (node.kind == ExprShape::Kind::Group) return inner;
      return repeat(node, std::move(inner));
    }
    case ExprShape::Kind::Concat:
    case ExprShape::Kind::Alternate: {
      std::vector<ExprSummary> parts;
      parts.reserve(node.children.size());
      for (const ExprShape& child : node.children) parts.push_back(summarize_expr(child));
      if (node.kind == ExprShape::Kind::Concat) return concat(node, std::move(parts));
      return alternate(std::move(parts));
    }
  }
  ExprSummary out;
  out.can_be_empty = true;
  return out;
}

}  // namespace quarn

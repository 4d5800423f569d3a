// Position-set matching: each node maps the set of positions a match may
// start at to the set where it may end. Repetitions iterate to a fixpoint.
#include "platform/regex_syntax/src/match.h"

#include <cstdint>
#include <vector>

namespace regex_syntax {

namespace {

using Positions = std::vector<uint8_t>;

bool any(const Positions& p) {
  for (uint8_t b : p)
    if (b) return true;
  return false;
}

bool is_word(std::string_view t, size_t i) {
  if (i >= t.size()) return false;
  unsigned char c = static_cast<unsigned char>(t[i]);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool holds(Look look, std::string_view t, size_t i) {
  switch (look) {
    case Look::BeginText: return i == 0;
    case Look::EndText: return i == t.size();
    case Look::BeginLine: return i == 0 || t[i - 1] == '\n';
    case Look::EndLine: return i == t.size() || t[i] == '\n';
    case Look::WordBoundary: return (i > 0 && is_word(t, i - 1)) != is_word(t, i);
    case Look::NotWordBoundary: return (i > 0 && is_word(t, i - 1)) == is_word(t, i);
  }
  return false;
}

bool cont(std::string_view t, size_t i) {
  return i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80;
}

// Bytes one member of the class takes at i, or 0.
size_t class_step(const CharClass& cls, std::string_view t, size_t i) {
  auto b = [&t](size_t k) { return static_cast<unsigned char>(t[k]); };
  unsigned char b0 = b(i);
  if (cls.unit() == ClassUnit::Byte || b0 < 0x80) return cls.contains(b0) ? 1 : 0;
  if (cls.covers_non_ascii()) {
    // Any loosely formed sequence, as the engine compiles the full range.
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(t, i + 1)) return 2;
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(t, i + 1) && cont(t, i + 2)) return 3;
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(t, i + 1) && cont(t, i + 2) && cont(t, i + 3)) return 4;
    return 0;
  }
  uint32_t cp = 0;
  size_t len = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(t, i + 1)) {
    cp = ((b0 & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(t, i + 1) && cont(t, i + 2)) {
    cp = ((b0 & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    len = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(t, i + 1) && cont(t, i + 2) && cont(t, i + 3)) {
    cp = ((b0 & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
    len = 4;
  }
  // Overlong forms decode below their length's first code point and are
  // refused; surrogates are members like any other.
  if (len == 0 || utf8_length(cp) != len || cp > kMaxCodePoint) return 0;
  return cls.contains(cp) ? len : 0;
}

Positions advance(const Node& n, std::string_view t, const Positions& from) {
  Positions out(from.size(), 0);
  switch (n.kind) {
    case NodeKind::Empty: return from;
    case NodeKind::Literal:
      for (size_t i = 0; i < from.size(); ++i)
        if (from[i] && t.substr(i).starts_with(n.literal)) out[i + n.literal.size()] = 1;
      return out;
    case NodeKind::Class:
      for (size_t i = 0; i < t.size(); ++i)
        if (from[i])
          if (size_t len = class_step(n.char_class, t, i)) out[i + len] = 1;
      return out;
    case NodeKind::Look:
      for (size_t i = 0; i < from.size(); ++i)
        if (from[i] && holds(n.look, t, i)) out[i] = 1;
      return out;
    case NodeKind::Capture: return advance(n.children[0], t, from);
    case NodeKind::Concat: {
      Positions cur = from;
      for (const Node& c : n.children) {
        cur = advance(c, t, cur);
        if (!any(cur)) break;
      }
      return cur;
    }
    case NodeKind::Alternate:
      for (const Node& c : n.children) {
        Positions p = advance(c, t, from);
        for (size_t i = 0; i < out.size(); ++i) out[i] |= p[i];
      }
      return out;
    case NodeKind::Repeat: {
      const Node& child = n.children[0];
      Positions cur = from;
      for (uint32_t k = 0; k < n.rep_min && any(cur); ++k) cur = advance(child, t, cur);
      Positions result = cur;
      // Further copies start only from positions not reached before: one
      // reached earlier had at least as many copies left.
      for (uint64_t k = n.rep_min; (!n.rep_max || k < *n.rep_max) && any(cur); ++k) {
        Positions next = advance(child, t, cur);
        for (size_t i = 0; i < next.size(); ++i) {
          next[i] = next[i] && !result[i];
          result[i] |= next[i];
        }
        cur = std::move(next);
      }
      return result;
    }
  }
  return out;
}

}  // namespace

bool full_match(const Node& root, std::string_view text) {
  Positions from(text.size() + 1, 0);
  from[0] = 1;
  return advance(root, text, from)[text.size()] != 0;
}

}  // namespace regex_syntax

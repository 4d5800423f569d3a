// Builds the trie in one pass over the patterns, then sets failure links and
// reported patterns breadth first, so every state sees its fail target done.
#include "platform/aho_corasick/src/nfa.h"

#include <algorithm>

namespace aho_corasick::detail {
namespace {

uint8_t lower(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 32) : b; }
uint8_t folded(uint8_t b, bool fold) { return fold ? lower(b) : b; }

// Trie under construction: each state's children as a linked list.
struct Trie {
  struct Edge {
    uint8_t cls;
    uint32_t to;
    uint32_t next;
  };
  std::vector<uint32_t> first{Nfa::kNone};
  std::vector<Edge> edges;
  std::vector<PatternEnd> own{PatternEnd{}};

  uint32_t find(uint32_t s, uint8_t c) const {
    for (uint32_t e = first[s]; e != Nfa::kNone; e = edges[e].next) {
      if (edges[e].cls == c) return edges[e].to;
    }
    return Nfa::kNone;
  }
  uint32_t add(uint32_t s, uint8_t c) {
    const auto t = static_cast<uint32_t>(first.size());
    first.push_back(Nfa::kNone);
    own.push_back(PatternEnd{});
    edges.push_back({c, t, first[s]});
    first[s] = static_cast<uint32_t>(edges.size() - 1);
    return t;
  }
};

}  // namespace

ByteClasses ByteClasses::build(std::span<const std::string_view> patterns, bool fold) {
  std::array<bool, 256> used{};
  for (std::string_view p : patterns) {
    for (char ch : p) used[folded(static_cast<uint8_t>(ch), fold)] = true;
  }
  bool any_unused = false;
  for (int b = 0; b < 256; ++b) any_unused |= !used[folded(static_cast<uint8_t>(b), fold)];

  ByteClasses classes;
  uint32_t next = any_unused ? 1 : 0;
  std::array<uint8_t, 256> of_folded{};
  for (int b = 0; b < 256; ++b) {
    if (used[b]) of_folded[b] = static_cast<uint8_t>(next++);
  }
  for (int b = 0; b < 256; ++b) classes.of[b] = of_folded[folded(static_cast<uint8_t>(b), fold)];
  classes.count = next;
  return classes;
}

std::expected<Nfa, Error> Nfa::build(std::span<const std::string_view> patterns, const Options& options) {
  // State ids are 32-bit, with one value kept for "none".
  const uint64_t max_states = std::min<uint64_t>(options.max_states, kNone);
  if (max_states < 1) return std::unexpected(Error::TooManyStates);
  const bool fold = options.ascii_case_insensitive;
  Nfa nfa;
  nfa.classes_ = ByteClasses::build(patterns, fold);

  Trie trie;
  for (size_t i = 0; i < patterns.size(); ++i) {
    const std::string_view p = patterns[i];
    if (p.empty()) continue;
    uint32_t s = kRoot;
    for (char ch : p) {
      const uint8_t c = nfa.classes_.of[static_cast<uint8_t>(ch)];
      uint32_t t = trie.find(s, c);
      if (t == kNone) {
        if (trie.first.size() >= max_states) return std::unexpected(Error::TooManyStates);
        t = trie.add(s, c);
      }
      s = t;
    }
    if (trie.own[s].empty()) trie.own[s] = {static_cast<uint32_t>(i), static_cast<uint32_t>(p.size())};
  }

  const auto states = static_cast<uint32_t>(trie.first.size());
  nfa.edge_begin_.assign(states + 1, 0);
  nfa.edge_class_.reserve(trie.edges.size());
  nfa.edge_to_.reserve(trie.edges.size());
  std::vector<std::pair<uint8_t, uint32_t>> kids;
  for (uint32_t s = 0; s < states; ++s) {
    kids.clear();
    for (uint32_t e = trie.first[s]; e != kNone; e = trie.edges[e].next) kids.emplace_back(trie.edges[e].cls, trie.edges[e].to);
    std::sort(kids.begin(), kids.end());
    for (auto [c, t] : kids) {
      nfa.edge_class_.push_back(c);
      nfa.edge_to_.push_back(t);
    }
    nfa.edge_begin_[s + 1] = static_cast<uint32_t>(nfa.edge_to_.size());
  }
  nfa.match_ = std::move(trie.own);
  trie = Trie{};

  nfa.root_next_.fill(kRoot);
  for (uint32_t e = nfa.edge_begin_[kRoot]; e < nfa.edge_begin_[kRoot + 1]; ++e) nfa.root_next_[nfa.edge_class_[e]] = nfa.edge_to_[e];
  nfa.link();
  return nfa;
}

void Nfa::link() {
  const uint32_t states = static_cast<uint32_t>(match_.size());
  fail_.assign(states, kRoot);
  order_.clear();
  order_.reserve(states);
  order_.push_back(kRoot);
  for (size_t i = 0; i < order_.size(); ++i) {
    const uint32_t s = order_[i];
    for (uint32_t e = edge_begin_[s]; e < edge_begin_[s + 1]; ++e) {
      const uint32_t t = edge_to_[e];
      fail_[t] = s == kRoot ? kRoot : next(fail_[s], edge_class_[e]);
      if (match_[t].empty()) match_[t] = match_[fail_[t]];
      order_.push_back(t);
    }
  }
}

uint32_t Nfa::child(uint32_t s, uint32_t c) const {
  const uint32_t b = edge_begin_[s], e = edge_begin_[s + 1];
  if (e - b <= 16) {
    for (uint32_t i = b; i < e; ++i) {
      if (edge_class_[i] == c) return edge_to_[i];
    }
    return kNone;
  }
  const auto* first = edge_class_.data() + b;
  const auto* last = edge_class_.data() + e;
  const auto* it = std::lower_bound(first, last, c);
  return it != last && *it == c ? edge_to_[b + static_cast<uint32_t>(it - first)] : kNone;
}

uint32_t Nfa::next(uint32_t s, uint32_t c) const {
  for (;;) {
    if (s == kRoot) return root_next_[c];
    const uint32_t t = child(s, c);
    if (t != kNone) return t;
    s = fail_[s];
  }
}

size_t Nfa::memory_usage() const {
  return edge_begin_.capacity() * sizeof(uint32_t) + edge_class_.capacity() + edge_to_.capacity() * sizeof(uint32_t) +
         fail_.capacity() * sizeof(uint32_t) + match_.capacity() * sizeof(PatternEnd) +
         order_.capacity() * sizeof(uint32_t);
}

}  // namespace aho_corasick::detail

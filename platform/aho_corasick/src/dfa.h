// Dense transition tables built from the trie: one step per haystack byte,
// with match states numbered first so one comparison tells a match.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/aho_corasick/src/nfa.h"

namespace aho_corasick::detail {

class Dfa {
 public:
  // None when the table would exceed limit_bytes or 32-bit state ids.
  static std::optional<Dfa> build(const Nfa& nfa, size_t limit_bytes);

  size_t memory_usage() const { return table_.capacity() * sizeof(uint32_t) + matches_.capacity() * sizeof(PatternEnd); }

  // Search-loop interface (see search.h). State ids are row offsets into the
  // table: match states, then the root, then the rest.
  uint32_t start() const { return root_; }
  bool is_root(uint32_t s) const { return s == root_; }
  uint32_t step(uint32_t s, uint8_t byte) const { return table_[s + classes_[byte]]; }
  bool is_match(uint32_t s) const { return s < root_; }
  Match match_at(uint32_t s, size_t end) const {
    const PatternEnd m = matches_[s >> shift_];
    return {m.pattern, end - m.length, end};
  }

 private:
  std::array<uint8_t, 256> classes_{};
  uint32_t shift_ = 0;  // log2 of the row length
  uint32_t root_ = 0;
  std::vector<uint32_t> table_;
  std::vector<PatternEnd> matches_;  // by state number, match states only
};

}  // namespace aho_corasick::detail

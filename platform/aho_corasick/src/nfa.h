// The trie of the patterns with failure links and byte classes: the source of
// the dense tables, and the searcher itself when those would be too large.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "platform/aho_corasick/src/aho_corasick.h"

namespace aho_corasick::detail {

inline constexpr uint32_t kNoPattern = UINT32_MAX;

// The pattern a state reports: the longest that ends there.
struct PatternEnd {
  uint32_t pattern = kNoPattern;
  uint32_t length = 0;
  bool empty() const { return pattern == kNoPattern; }
};

// Bytes that no pattern tells apart share a class. Class 0 holds the bytes
// that occur in no pattern; with folding a letter shares its capital's class.
struct ByteClasses {
  std::array<uint8_t, 256> of{};
  uint32_t count = 1;
  static ByteClasses build(std::span<const std::string_view> patterns, bool fold);
};

class Nfa {
 public:
  static constexpr uint32_t kRoot = 0;

  // Empty patterns add nothing to the trie; the caller handles them.
  static std::expected<Nfa, Error> build(std::span<const std::string_view> patterns, const Options& options);

  uint32_t state_count() const { return static_cast<uint32_t>(fail_.size()); }
  const ByteClasses& classes() const { return classes_; }
  // States in breadth-first order, root first: a state's failure target comes before it.
  const std::vector<uint32_t>& order() const { return order_; }
  uint32_t fail(uint32_t s) const { return fail_[s]; }
  PatternEnd match(uint32_t s) const { return match_[s]; }
  // The trie child of s on class c, or kNone.
  uint32_t child(uint32_t s, uint32_t c) const;
  // The state after reading a byte of class c in state s, following failure links.
  uint32_t next(uint32_t s, uint32_t c) const;
  size_t memory_usage() const;

  static constexpr uint32_t kNone = UINT32_MAX;

  // Search-loop interface (see search.h).
  uint32_t start() const { return kRoot; }
  bool is_root(uint32_t s) const { return s == kRoot; }
  uint32_t step(uint32_t s, uint8_t byte) const { return next(s, classes_.of[byte]); }
  bool is_match(uint32_t s) const { return !match_[s].empty(); }
  Match match_at(uint32_t s, size_t end) const { return {match_[s].pattern, end - match_[s].length, end}; }

 private:
  void link();

  ByteClasses classes_;
  // Children of state s are edges [edge_begin_[s], edge_begin_[s + 1]), sorted by class.
  std::vector<uint32_t> edge_begin_;
  std::vector<uint8_t> edge_class_;
  std::vector<uint32_t> edge_to_;
  std::array<uint32_t, 256> root_next_{};  // per class; the root never fails
  std::vector<uint32_t> fail_;
  std::vector<PatternEnd> match_;
  std::vector<uint32_t> order_;
};

}  // namespace aho_corasick::detail

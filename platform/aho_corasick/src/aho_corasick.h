// Multi-literal search: an Aho-Corasick automaton over byte patterns that
// finds the earliest-ending match, then the longest pattern that ends there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aho_corasick {

struct Options {
  // Fold "A".."Z" onto "a".."z" and nothing else: "@[`{" and bytes >= 0x80
  // match only themselves.
  bool ascii_case_insensitive = false;
  // Dense tables (one column per byte class, no failure links at search time)
  // are built while they fit in this many bytes; larger sets search the trie
  // with its failure links.
  size_t dense_limit_bytes = size_t{16} << 20;
  // Skip ahead while no match is in progress, by a byte search or by a
  // fingerprint of the patterns' first bytes, where either pays (see Skip).
  bool prefilter = true;
  // Trie states allowed (root included), at most 2^32 - 1. Lower it to bound
  // build memory.
  uint64_t max_states = std::numeric_limits<uint32_t>::max() - 1;
};

enum class Error : unsigned char {
  TooManyPatterns,  // more patterns than a 32-bit pattern index holds
  TooManyStates,    // the trie needs more states than `max_states`
};

std::string_view error_message(Error e);

// One occurrence: haystack[start, end) equals patterns[pattern], up to the
// case rule. Offsets are absolute in the searched haystack.
struct Match {
  uint32_t pattern = 0;
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Match&) const = default;
};

// How a search skips ahead while no match is in progress.
enum class Skip : unsigned char {
  None,
  Bytes,        // a byte search for at most three bytes
  Fingerprint,  // a vector test of the patterns' first bytes (AVX2)
};

namespace detail {
struct Engine;
}

class FindIter;

// Match semantics of find(haystack, from): among the occurrences that start
// at or after `from`, take those with the smallest end; of these, report the
// longest pattern, and of equal patterns the lowest index. An empty pattern
// therefore matches, empty, at `from` itself and hides every other pattern.
// An automaton is immutable once built and safe to share between threads.
class Automaton {
 public:
  static std::expected<Automaton, Error> build(std::span<const std::string_view> patterns, const Options& options = {});
  static std::expected<Automaton, Error> build(std::span<const std::string> patterns, const Options& options = {});

  // None when no occurrence starts at or after `from`, or `from` is past the end.
  std::optional<Match> find(std::string_view haystack, size_t from = 0) const;

  // Non-overlapping matches from left to right: each search resumes at the
  // end of the previous match. An empty match at the end of the previous
  // match is not reported; the search moves one byte on instead. The
  // automaton and the haystack must outlive the iterator.
  FindIter find_iter(std::string_view haystack) const;

  size_t pattern_count() const { return pattern_count_; }
  size_t state_count() const;
  bool is_dense() const;
  Skip skip() const;
  // Heap bytes held by the search tables.
  size_t memory_usage() const;

  Automaton(Automaton&&) noexcept;
  Automaton& operator=(Automaton&&) noexcept;
  ~Automaton();

 private:
  Automaton();
  std::unique_ptr<const detail::Engine> engine_;
  size_t pattern_count_ = 0;
  std::optional<uint32_t> empty_pattern_;  // lowest index of an empty pattern
};

class FindIter {
 public:
  std::optional<Match> next();

  struct Sentinel {};
  class Iterator {
   public:
    using value_type = Match;
    using difference_type = std::ptrdiff_t;
    const Match& operator*() const { return *current_; }
    const Match* operator->() const { return &*current_; }
    Iterator& operator++() {
      current_ = owner_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(Sentinel) const { return !current_.has_value(); }

   private:
    friend class FindIter;
    explicit Iterator(FindIter* owner) : owner_(owner), current_(owner->next()) {}
    FindIter* owner_;
    std::optional<Match> current_;
  };
  // Single pass: begin() starts consuming the matches.
  Iterator begin() { return Iterator(this); }
  Sentinel end() const { return {}; }

 private:
  friend class Automaton;
  FindIter(const Automaton& automaton, std::string_view haystack) : automaton_(&automaton), haystack_(haystack) {}
  const Automaton* automaton_;
  std::string_view haystack_;
  size_t from_ = 0;
  std::optional<size_t> last_end_;
};

}  // namespace aho_corasick

// A naive searcher with the automaton's match semantics, written straight
// from their definition, for differential tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aho_corasick/src/aho_corasick.h"

namespace aho_corasick::testing {

// Adds 32 to 'A' through 'Z' only, so bytes such as '@', '[' and any byte with the high bit set
// are never folded.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

struct Reference {
  std::vector<std::string> patterns;
  bool fold = false;

  bool equal(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (fold ? ascii_lower(a[i]) != ascii_lower(b[i]) : a[i] != b[i]) return false;
    }
    return true;
  }

  // Smallest end first; at that end the longest pattern, then the lowest index.
  std::optional<Match> find(std::string_view h, size_t from) const {
    // A start past the end finds nothing, but from equal to the size can still match an empty
    // pattern.
    if (from > h.size()) return std::nullopt;
    for (size_t end = from; end <= h.size(); ++end) {
      std::optional<uint32_t> best;
      for (uint32_t i = 0; i < patterns.size(); ++i) {
        const std::string& p = patterns[i];
        // A pattern longer than end minus from would start before from, so it is skipped.
        if (p.size() > end - from || !equal(h.substr(end - p.size(), p.size()), p)) continue;
        // Strictly greater keeps the lowest index among patterns of equal length.
        if (!best || p.size() > patterns[*best].size()) best = i;
      }
      if (best) return Match{*best, end - patterns[*best].size(), end};
    }
    return std::nullopt;
  }

  std::vector<Match> find_all(std::string_view h) const {
    std::vector<Match> out;
    size_t from = 0;
    while (auto m = find(h, from)) {
      // Patterns "" and "a" on "ab": {0,0,0} is pushed, and the next call from 0 returns it again,
      // so from moves to 1. Without this the loop would never end.
      if (m->start == m->end && !out.empty() && out.back().end == m->end) {
        from = m->end + 1;
        continue;
      }
      out.push_back(*m);
      // Resuming at the end keeps the reported matches from overlapping.
      from = m->end;
    }
    return out;
  }
};

}  // namespace aho_corasick::testing

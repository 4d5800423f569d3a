// The one search loop both automata share: step byte by byte, and while at
// the root with the prefilter's last find behind, let it skip ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/aho_corasick/src/aho_corasick.h"
#include "platform/aho_corasick/src/prefilter.h"

namespace aho_corasick::detail {

// After this many skips, a prefilter that jumped less than kMinSkip bytes on
// average is dropped for the rest of the search: its byte is common here.
inline constexpr size_t kJudgeAfter = 64;
inline constexpr size_t kMinSkip = 8;

template <class Automaton>
std::optional<Match> search(const Automaton& a, const Prefilter* prefilter, const uint8_t* h, size_t pos, size_t n) {
  auto s = a.start();
  if (prefilter != nullptr) {
    size_t ask_from = pos;
    size_t skips = 0, skipped = 0;
    while (pos < n) {
      if (a.is_root(s) && pos >= ask_from) {
        const auto candidate = prefilter->next(h, pos, n);
        if (!candidate) return std::nullopt;
        skipped += candidate->restart - pos;
        pos = candidate->restart;
        ask_from = candidate->found + 1;
        if (++skips >= kJudgeAfter && skipped < skips * kMinSkip) break;
      }
      s = a.step(s, h[pos++]);
      if (a.is_match(s)) return a.match_at(s, pos);
    }
  }
  while (pos < n) {
    s = a.step(s, h[pos++]);
    if (a.is_match(s)) return a.match_at(s, pos);
  }
  return std::nullopt;
}

}  // namespace aho_corasick::detail

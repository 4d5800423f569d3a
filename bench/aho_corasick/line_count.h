// Counting matching lines the way the grep line searcher walks a file: find
// the next match, then resume after the end of the line that holds it.
#pragma once

#include <cstring>
#include <string_view>

#include "platform/aho_corasick/src/aho_corasick.h"

namespace ac_bench {

inline size_t count_matching_lines(const aho_corasick::Automaton& a, std::string_view text) {
  size_t lines = 0, pos = 0;
  while (pos < text.size()) {
    const auto m = a.find(text, pos);
    if (!m) break;
    ++lines;
    const void* nl = std::memchr(text.data() + m->start, '\n', text.size() - m->start);
    pos = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
  }
  return lines;
}

}  // namespace ac_bench

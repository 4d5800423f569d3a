// Greedy aligner: one pass over the haystack, scored with the same weights
// as the matrix scorer but its own fixed delimiter list.
#include "drelm/src/smith_waterman/greedy.h"

namespace drelm {
namespace {

bool is_delimiter(unsigned char c) {
  return c == ' ' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }

// Letters match either ASCII case of the same letter by folding bit 0x20; any other byte matches
// only itself.
bool byte_matches(unsigned char needle, unsigned char hay) {
  if (is_upper(needle) || is_lower(needle)) return (needle | 0x20) == (hay | 0x20) && (is_upper(hay) || is_lower(hay));
  return needle == hay;
}

}  // namespace

std::optional<GreedyMatch> greedy_match(std::string_view needle, std::string_view haystack,
                                        const Scoring& w) {
  GreedyMatch out;
  const std::size_t n = needle.size();
  const std::size_t m = haystack.size();
  // An empty needle succeeds with score 0 and no positions; a needle longer than the haystack
  // cannot fit.
  if (n == 0) return out;
  if (n > m) return std::nullopt;
  out.positions.reserve(n);
  const auto* h = reinterpret_cast<const unsigned char*>(haystack.data());
  std::uint16_t score = 0;
  std::size_t start = 0;
  bool seen_word = false;  // some byte before the scan position is not a delimiter
  std::size_t seen_upto = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto nb = static_cast<unsigned char>(needle[i]);
    // This is the latest position that still leaves room for the remaining needle bytes: with n 3
    // and m 10, byte 0 may go no later than 7.
    const std::size_t last = m - (n - i);
    std::size_t p = start;
    while (p <= last && !byte_matches(nb, h[p])) ++p;
    if (p > last) return std::nullopt;
    const std::size_t skipped = p - start;
    score = static_cast<std::uint16_t>(score + w.match_score);
    // A gap costs only between placed bytes, so skipping before the first needle byte is free. The
    // penalty saturates at 0; for example, open 5 and extend 1 over 3 skipped bytes subtracts 7.
    if (i > 0 && skipped > 0) {
      const std::uint16_t gap =
          static_cast<std::uint16_t>(w.gap_open_penalty + w.gap_extend_penalty * (skipped - 1));
      score = gap > score ? 0 : static_cast<std::uint16_t>(score - gap);
    }
    if (h[p] == nb) score = static_cast<std::uint16_t>(score + w.matching_case_bonus);
    if (p == 0) score = static_cast<std::uint16_t>(score + w.prefix_bonus);
    if (p > 0) {
      const unsigned char before = h[p - 1];
      if (is_upper(h[p]) && is_lower(before)) score = static_cast<std::uint16_t>(score + w.capitalization_bonus);
      // Track whether a non-delimiter occurs before p - 1, incrementally.
      while (seen_upto + 1 < p) {
        if (!is_delimiter(h[seen_upto])) seen_word = true;
        // seen_upto never moves back, so over the whole call each byte is checked at most once.
        ++seen_upto;
      }
      // The delimiter bonus needs a word byte somewhere before the delimiter, so in "/usr" the 'u'
      // after the leading '/' gets none.
      if (is_delimiter(before) && seen_word && !is_delimiter(h[p]))
        score = static_cast<std::uint16_t>(score + w.delimiter_bonus);
    }
    out.positions.push_back(p);
    start = p + 1;
  }
  out.score = score;
  return out;
}

}  // namespace drelm

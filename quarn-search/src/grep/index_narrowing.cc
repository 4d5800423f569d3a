// Candidate bitsets from the bigram index: the query of each mode, then the
// overlay's tombstones and changed files on top.
#include "quarn-search/src/grep/index_narrowing.h"

#include <algorithm>

#include "quarn-search/src/bigram/bigram_filter.h"
#include "quarn-search/src/bigram/bigram_overlay.h"
#include "quarn-search/src/bigram/bigram_query.h"
#include "quarn-search/src/bigram/bigram_regex.h"

namespace quarn {

namespace {

std::optional<CandidateSet> query_index(const BigramFilter& filter, NarrowingQuery kind, std::string_view text) {
  BigramQuery query;
  switch (kind) {
    case NarrowingQuery::PlainText:
      return query_bigram_candidates(filter, text);
    case NarrowingQuery::Fuzzy:
      query = bigram_query_from_literal(text, kFuzzyPairLimit);
      break;
    case NarrowingQuery::Regex:
      query = bigram_query_from_regex(text);
      break;
  }
  if (query.is_all()) return std::nullopt;
  return evaluate_bigram_query(query, filter);
}

// Files below base come from the bits; from base on every file is a
// candidate, so an index that is behind the table never hides a file.
std::size_t bits_base(const GrepIndex& index, std::size_t file_count) {
  std::size_t base = std::min(index.filter->file_count, file_count);
  if (index.overlay != nullptr) base = std::min(base, index.overlay->base_file_count);
  return base;
}

void set_bit(std::vector<std::uint64_t>& words, std::size_t file) { words[file / 64] |= std::uint64_t{1} << (file % 64); }

void add_changed_files(std::vector<std::uint64_t>& words, std::size_t base, const BigramOverlay& overlay,
                       NarrowingQuery kind, std::string_view text) {
  // A changed file can hold a literal only if it holds all the literal's
  // pairs; for the other queries any changed file may match.
  std::vector<std::size_t> changed = kind == NarrowingQuery::PlainText
                                         ? overlay_files_with_pairs(overlay, extract_bigrams(text))
                                         : overlay_modified_files(overlay);
  for (std::size_t f : changed)
    if (f < base) set_bit(words, f);
}

std::vector<std::uint64_t> sized_words(CandidateSet set, std::size_t base) {
  std::vector<std::uint64_t> words = std::move(set).take();
  words.resize(std::max(words.size(), (base + 63) / 64), 0);
  return words;
}

bool usable(const GrepIndex& index) { return index.filter != nullptr && index.filter->populated > 0; }

}  // namespace

std::optional<CandidateBits> narrow_by_index(const GrepIndex& index, NarrowingQuery kind, std::string_view text,
                                             std::size_t file_count) {
  if (!usable(index)) return std::nullopt;
  std::optional<CandidateSet> set = query_index(*index.filter, kind, text);
  if (!set) return std::nullopt;
  CandidateBits bits;
  bits.base = bits_base(index, file_count);
  bits.words = sized_words(std::move(*set), bits.base);
  if (index.overlay != nullptr) {
    const std::vector<std::uint64_t>& tomb = index.overlay->tombstones;
    for (std::size_t w = 0; w < bits.words.size() && w < tomb.size(); ++w) bits.words[w] &= ~tomb[w];
    add_changed_files(bits.words, bits.base, *index.overlay, kind, text);
  }
  return bits;
}

std::optional<CandidateBits> narrow_patterns_by_index(const GrepIndex& index, std::span<const std::string> patterns,
                                                      std::size_t file_count) {
  if (!usable(index) || patterns.empty()) return std::nullopt;
  CandidateBits bits;
  bits.base = bits_base(index, file_count);
  bits.words.assign((bits.base + 63) / 64, 0);
  for (const std::string& pattern : patterns) {
    std::optional<CandidateSet> set = query_bigram_candidates(*index.filter, pattern);
    if (!set) return std::nullopt;
    std::span<const std::uint64_t> words = set->words();
    for (std::size_t w = 0; w < bits.words.size() && w < words.size(); ++w) bits.words[w] |= words[w];
    if (index.overlay != nullptr)
      add_changed_files(bits.words, bits.base, *index.overlay, NarrowingQuery::PlainText, pattern);
  }
  return bits;
}

}  // namespace quarn

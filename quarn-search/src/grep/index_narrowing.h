// Narrowing a content search by the bigram index and its overlay: the
// files whose content may hold the pattern, as a candidate bitset.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn-search/src/grep/candidates.h"

namespace quarn {

class BigramFilter;
struct BigramOverlay;

// The index of a picker as a search sees it; both absent when none was built.
struct GrepIndex {
  const BigramFilter* filter = nullptr;
  const BigramOverlay* overlay = nullptr;
};

enum class NarrowingQuery { PlainText, Regex, Fuzzy };

// None when there is no index, it indexed no file, or the pattern gives it
// nothing to narrow by. Tombstoned files are cleared and changed files that
// may hold the pattern are added. Files past the index are always candidates.
std::optional<CandidateBits> narrow_by_index(const GrepIndex& index, NarrowingQuery kind, std::string_view text,
                                             std::size_t file_count);

// The union over the patterns of a multi-literal search; none as soon as one
// pattern gives nothing to narrow by. Tombstones are left to the candidate
// test, which drops removed files anyway.
std::optional<CandidateBits> narrow_patterns_by_index(const GrepIndex& index, std::span<const std::string> patterns,
                                                      std::size_t file_count);

}  // namespace quarn

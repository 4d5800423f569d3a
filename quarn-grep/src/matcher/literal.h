// A substring finder for one literal, with case respected or ASCII letters
// folded, and the literal matcher the line searcher drives with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn-grep/src/matcher/matcher.h"

namespace quarn_grep {

// Finds the leftmost occurrence of a needle. With `fold`, "A".."Z" equal
// "a".."z" on both sides and no other bytes fold (so "[" never equals "{").
// Candidates are found by two of the needle's rarer bytes, 32 positions at a
// time with AVX2, then confirmed in full.
class SubstringFinder {
 public:
  SubstringFinder(std::string needle, bool fold);

  std::optional<std::size_t> find(std::string_view hay, std::size_t from = 0) const;
  bool contains(std::string_view hay) const { return find(hay).has_value(); }

  const std::string& needle() const { return needle_; }
  bool folds() const { return fold_; }

 private:
  bool confirm(const unsigned char* at) const;
  std::optional<std::size_t> find_one_byte(std::string_view hay, std::size_t from) const;
  std::optional<std::size_t> find_pair_scalar(std::string_view hay, std::size_t from) const;
  std::optional<std::size_t> find_pair_avx2(std::string_view hay, std::size_t from) const;

  std::string needle_;
  bool fold_;
  // Two needle positions p < q whose bytes are rare in ordinary text.
  std::size_t p_ = 0;
  std::size_t q_ = 0;
};

// How common a byte is in source text and prose; higher is more common.
std::uint8_t byte_commonness(unsigned char c);

// The literal matcher: the finder over the text (lowercased by the caller
// when case is ignored), its length and the case flag.
struct LiteralMatcher {
  SubstringFinder finder;
  std::uint32_t length = 0;
  bool ignore_case = false;

  LiteralMatcher(std::string text, bool ignore_case_);
  std::uint8_t line_terminator() const { return kLineTerminator; }
  std::optional<MatchRange> find_at(std::string_view hay, std::size_t from) const {
    auto at = finder.find(hay, from);
    if (!at) return std::nullopt;
    return MatchRange{*at, *at + finder.needle().size()};
  }
};

}  // namespace quarn_grep

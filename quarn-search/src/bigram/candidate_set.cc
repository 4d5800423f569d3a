// Word-wise set operations on candidate sets; a view becomes an owned copy
// only when it is changed.
#include "quarn-search/src/bigram/candidate_set.h"

#include <bit>

namespace quarn {

CandidateSet CandidateSet::owned(std::vector<std::uint64_t> words) {
  CandidateSet set;
  set.owned_ = std::move(words);
  return set;
}

CandidateSet CandidateSet::view(std::span<const std::uint64_t> words) {
  CandidateSet set;
  set.view_ = words;
  set.viewing_ = true;
  return set;
}

CandidateSet CandidateSet::all(std::size_t file_count) {
  // For example, 70 files need 2 words, the second being 0x3F, which covers bits 64 to 69.
  std::vector<std::uint64_t> words((file_count + 63) / 64, ~std::uint64_t{0});
  // Clearing the tail keeps count from including files that do not exist. A file count of 0 gives
  // no words, and back() is not reached because 0 % 64 is 0.
  if (file_count % 64 != 0) words.back() = (std::uint64_t{1} << (file_count % 64)) - 1;
  return owned(std::move(words));
}

bool CandidateSet::contains(std::size_t file) const {
  std::span<const std::uint64_t> w = words();
  // A file past the last word is not in the set.
  if (file / 64 >= w.size()) return false;
  return (w[file / 64] >> (file % 64)) & 1;
}

std::size_t CandidateSet::count() const {
  std::size_t n = 0;
  for (std::uint64_t word : words()) n += static_cast<std::size_t>(std::popcount(word));
  return n;
}

std::vector<std::uint64_t> CandidateSet::take() && {
  make_owned();
  return std::move(owned_);
}

void CandidateSet::make_owned() {
  if (!viewing_) return;
  // The view is copied before any change, so the index's column is never written through this set.
  owned_.assign(view_.begin(), view_.end());
  view_ = {};
  viewing_ = false;
}

void CandidateSet::and_with(std::span<const std::uint64_t> other) {
  make_owned();
  // Words missing from other count as 0, so a shorter other clears the tail of this set.
  for (std::size_t i = 0; i < owned_.size(); ++i) owned_[i] &= i < other.size() ? other[i] : 0;
}

void CandidateSet::or_with(std::span<const std::uint64_t> other) {
  make_owned();
  // Only overlapping words are joined; extra words of other are ignored, so the set never grows.
  for (std::size_t i = 0; i < owned_.size() && i < other.size(); ++i) owned_[i] |= other[i];
}

}  // namespace quarn

// A set of file numbers of the content index, 64 to a word: its own words,
// or a view of one column of the index that must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

class CandidateSet {
 public:
  static CandidateSet owned(std::vector<std::uint64_t> words);
  static CandidateSet view(std::span<const std::uint64_t> words);
  // The first `file_count` bits set, the rest of the last word clear.
  static CandidateSet all(std::size_t file_count);

  std::span<const std::uint64_t> words() const { return viewing_ ? view_ : std::span<const std::uint64_t>(owned_); }
  bool contains(std::size_t file) const;
  std::size_t count() const;
  // The words as an owned list; a view is copied.
  std::vector<std::uint64_t> take() &&;

  // An owned set afterwards.
  void and_with(std::span<const std::uint64_t> other);
  void or_with(std::span<const std::uint64_t> other);

 private:
  void make_owned();

  std::vector<std::uint64_t> owned_;
  std::span<const std::uint64_t> view_;
  bool viewing_ = false;
};

}  // namespace quarn

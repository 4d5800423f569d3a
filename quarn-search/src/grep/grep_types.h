// The records of a content search: the caller's options, one matching line,
// the page a driver returns, and the state the workers of one search share.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn-search/src/table/records.h"

namespace quarn {

enum class GrepMode : std::uint8_t { PlainText = 0, Regex = 1, Fuzzy = 2 };

struct GrepOptions {
  // A candidate holds at least 1 and at most this many bytes (indexed size).
  std::uint64_t max_file_size = 10485760;
  // 0 keeps every match of a file.
  std::uint64_t max_matches_per_file = 0;
  // Leading candidates skipped: the page start.
  std::uint64_t file_offset = 0;
  // No more files are taken once this many matches are collected.
  std::uint64_t page_limit = 50;
  // 0: no budget.
  std::uint64_t time_budget_ms = 0;
  // Lines kept around each match (not in fuzzy mode).
  std::uint64_t before_context = 0;
  std::uint64_t after_context = 0;
  // Raised by someone else to stop the search.
  std::shared_ptr<std::atomic<bool>> abort_signal;
  GrepMode mode = GrepMode::PlainText;
  // Case is ignored when the text holds no uppercase character.
  bool smart_case = true;
  bool classify_definitions = false;
  bool trim_whitespace = false;
};

using ByteRange = std::pair<std::uint32_t, std::uint32_t>;  // (start, end), end exclusive

// Match ranges of one line: the first four are held in place.
class MatchRanges {
 public:
  MatchRanges() = default;
  MatchRanges(std::initializer_list<ByteRange> ranges) {
    for (const ByteRange& r : ranges) push_back(r);
  }
  void push_back(ByteRange r) {
    if (size_ < kInPlace) {
      in_place_[size_] = r;
    } else {
      spill_.push_back(r);
    }
    ++size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ByteRange& operator[](std::size_t i) { return i < kInPlace ? in_place_[i] : spill_[i - kInPlace]; }
  const ByteRange& operator[](std::size_t i) const { return i < kInPlace ? in_place_[i] : spill_[i - kInPlace]; }
  ByteRange& back() { return (*this)[size_ - 1]; }
  bool spilled() const { return size_ > kInPlace; }
  std::vector<ByteRange> to_vector() const {
    std::vector<ByteRange> out;
    for (std::size_t i = 0; i < size_; ++i) out.push_back((*this)[i]);
    return out;
  }
  friend bool operator==(const MatchRanges& a, const MatchRanges& b) { return a.to_vector() == b.to_vector(); }

 private:
  static constexpr std::size_t kInPlace = 4;
  std::array<ByteRange, kInPlace> in_place_{};
  std::vector<ByteRange> spill_;
  std::size_t size_ = 0;
};

struct GrepMatch {
  // Without its terminator, cut to 512 bytes, invalid UTF-8 replaced.
  std::string line_content;
  std::vector<std::string> context_before;
  std::vector<std::string> context_after;
  // Position of the file in GrepResult::files.
  std::size_t file_index = 0;
  std::uint64_t line_number = 0;  // 1-based
  // Start of the first match range within line_content; 0 when none.
  std::uint64_t col = 0;
  // Where the line starts in the file.
  std::uint64_t byte_offset = 0;
  MatchRanges match_byte_offsets;
  std::optional<std::uint16_t> fuzzy_score;
  bool is_definition = false;
};

struct GrepResult {
  std::vector<GrepMatch> matches;  // candidate order, then line order
  std::vector<const FileItem*> files;
  std::optional<std::string> regex_fallback_error;
  std::size_t total_files_searched = 0;
  // Items whose removed flag is clear.
  std::size_t total_files = 0;
  // Candidates before the page offset.
  std::size_t filtered_file_count = 0;
  std::size_t files_with_matches = 0;
  // file_offset of the next page; 0 when there is none.
  std::size_t next_file_offset = 0;
};

// What a worker returns for one candidate that had matches.
struct FileGrepResult {
  const FileItem* file = nullptr;
  // Position in the page's candidate list.
  std::size_t position = 0;
  std::vector<GrepMatch> matches;  // file_index still 0
};

// The state the workers of one search share. Only `stop` and
// `first_skipped` are written by them; `matches_collected` is written by
// the driver between batches.
struct SearchControl {
  std::atomic<bool> stop{false};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::optional<std::chrono::milliseconds> budget;
  std::shared_ptr<std::atomic<bool>> abort;
  std::atomic<std::size_t> matches_collected{0};
  // The lowest page position the stop check skipped: the next page starts
  // there, so a skipped file is never counted as searched.
  std::atomic<std::size_t> first_skipped{SIZE_MAX};

  SearchControl(std::uint64_t time_budget_ms, std::shared_ptr<std::atomic<bool>> abort_flag);

  // For the candidate at page `position`: raises the stop flag, notes the
  // skip and says so when the abort flag is up, or when the budget is spent
  // (for the non-fuzzy workers only once 2 matches are in). The budget
  // never skips the page's first candidate, so that following
  // next_file_offset under a budget always moves on.
  bool check_stop(std::size_t position, bool budget_needs_two_matches);
  bool stopped() const { return stop.load(std::memory_order_relaxed); }
  // The leading candidates of [0, end) that were all searched.
  std::size_t searched_before(std::size_t end) const {
    return std::min(end, first_skipped.load(std::memory_order_acquire));
  }
};

}  // namespace quarn

// Reading the content index: columns, the plain-text query and the debug
// form; and the scan's binary check, run in blocks on the background pool.
#include "quarn-search/src/bigram/bigram_filter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/log/src/log.h"
#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/table/file_content.h"

namespace quarn {

std::optional<std::span<const std::uint64_t>> BigramFilter::column(std::uint16_t code) const {
  std::uint16_t c = lookup[code];
  if (c == kNoColumn || c >= dense_count) return std::nullopt;
  return std::span<const std::uint64_t>(dense_data.data() + static_cast<std::size_t>(c) * words, words);
}

std::string debug_form(const BigramFilter& filter) {
  std::size_t with_column =
      static_cast<std::size_t>(std::count_if(filter.lookup.begin(), filter.lookup.end(), [](std::uint16_t c) {
        return c != kNoColumn;
      }));
  return fmt::format(
      "BigramFilter {{ lookup: [{} entries, {} with a column], dense_data: [{} values], dense_count: {}, words: {}, "
      "file_count: {}, populated: {}, skip_index: {} }}",
      filter.lookup.size(), with_column, filter.dense_data.size(), filter.dense_count, filter.words,
      filter.file_count, filter.populated, filter.skip_index ? "Some(" + debug_form(*filter.skip_index) + ")" : "None");
}

namespace {

// ANDs into `set` the column of each pair (i, i+gap) of the text that has
// one in `filter`; true when any had.
bool and_pairs(const BigramFilter& filter, std::string_view text, std::size_t gap, CandidateSet& set) {
  bool any = false;
  for (std::size_t i = 0; i + gap < text.size(); ++i) {
    std::uint8_t a = normalize_byte(static_cast<std::uint8_t>(text[i]));
    std::uint8_t b = normalize_byte(static_cast<std::uint8_t>(text[i + gap]));
    if (a == 0 || b == 0) continue;
    if (auto column = filter.column(pair_code(a, b))) {
      set.and_with(*column);
      any = true;
    }
  }
  return any;
}

}  // namespace

std::optional<CandidateSet> query_bigram_candidates(const BigramFilter& filter, std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  CandidateSet set = CandidateSet::all(filter.file_count);
  bool any = and_pairs(filter, text, 1, set);
  if (filter.skip_index && text.size() >= 3) {
    CandidateSet skips = CandidateSet::all(filter.file_count);
    if (and_pairs(*filter.skip_index, text, 2, skips)) {
      set.and_with(skips.words());
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return set;
}

void sniff_large_files_binary(std::span<FileItem> files, std::string_view base, const ChunkStore& arena) {
  logging::Span span("Sniffing Large Files Binary");
  auto entered = span.enter();
  // Files are checked side by side on the background pool, a block of them
  // per task with one buffer; each check only sets its own file's flag.
  constexpr std::size_t kBlock = 256;
  auto sniff_block = [&](std::size_t block) {
    PathBuffer path_buf;
    std::array<char, 16384> content;
    const std::size_t end = std::min(files.size(), (block + 1) * kBlock);
    for (std::size_t i = block * kBlock; i < end; ++i) {
      FileItem& item = files[i];
      std::uint64_t size = item.size.load(std::memory_order_relaxed);
      if (size < 1 || size > kSniffMaxSize) continue;
      std::optional<std::string_view> path = whole_absolute_path(item.path, arena, base, path_buf);
      if (path) detect_binary_content(item, std::filesystem::path(*path), content);
    }
  };
  const std::size_t blocks = (files.size() + kBlock - 1) / kBlock;
  if (background_pool().parallel_for(0, blocks, sniff_block)) return;
  // A failed task leaves its files unchecked; checking a file twice only
  // sets the same flag again.
  for (std::size_t b = 0; b < blocks; ++b) sniff_block(b);
}

}  // namespace quarn

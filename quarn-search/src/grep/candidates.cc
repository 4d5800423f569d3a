// Candidate selection: cheap flag and size tests first, then constraints
// prepared over the survivors only, then the stable frecency sort.
#include "quarn-search/src/grep/candidates.h"

#include <algorithm>
#include <bit>

#include "quarn-search/src/ranking/sort_paginate.h"

namespace quarn {

namespace {

// Reads flags and size with relaxed loads, so each test sees one snapshot of values that may
// change concurrently. A size of 0 fails, so empty files are never candidates, while a size equal
// to max_file_size passes.
bool passes_file_tests(const FileItem& item, std::uint64_t max_file_size) {
  const std::uint8_t flags = item.flags.load(std::memory_order_relaxed);
  if ((flags & (file_flags::kRemoved | file_flags::kBinary)) != 0) return false;
  const std::uint64_t size = item.size.load(std::memory_order_relaxed);
  return size >= 1 && size <= max_file_size;
}

// The files the bits allow, in walk order, with the flag and size tests.
std::vector<const FileItem*> walk_files(std::span<const FileItem> files, const CandidateBits* bits,
                                        std::uint64_t max_file_size) {
  std::vector<const FileItem*> out;
  // Without bits, every file is tested in table order.
  if (bits == nullptr) {
    out.reserve(files.size());
    for (const FileItem& item : files)
      if (passes_file_tests(item, max_file_size)) out.push_back(&item);
    return out;
  }
  // Clamped so that a base beyond the table cannot index past its end.
  const std::size_t base = std::min(bits->base, files.size());
  std::size_t set = 0;
  for (std::uint64_t w : bits->words) set += static_cast<std::size_t>(std::popcount(w));
  // The popcount covers every word, including bits at or past base, so this is an upper bound on
  // the narrowed part plus the whole tail.
  out.reserve(set + (files.size() - base));
  for (std::size_t w = 0; w < bits->words.size() && w * 64 < base; ++w) {
    std::uint64_t word = bits->words[w];
    while (word != 0) {
      // countr_zero yields set bits in ascending order and word &= word - 1 clears the lowest one,
      // so the first index at or past base ends the word. Example: with base 70 and bits 5 and 6
      // set in word 1, i = 69 is tested and i = 70 stops the loop.
      std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
      word &= word - 1;
      if (i >= base) break;
      if (passes_file_tests(files[i], max_file_size)) out.push_back(&files[i]);
    }
  }
  // Files added after the index was built are walked whether or not any bit covers them.
  for (std::size_t i = base; i < files.size(); ++i)
    if (passes_file_tests(files[i], max_file_size)) out.push_back(&files[i]);
  return out;
}

bool has_file_path(std::span<const Constraint> constraints) {
  return std::any_of(constraints.begin(), constraints.end(),
                     [](const Constraint& c) { return c.kind() == Constraint::Kind::FilePath; });
}

}  // namespace

// Only the removed flag is tested, so binary and oversized files still count.
std::size_t count_live_files(std::span<const FileItem> files) {
  return static_cast<std::size_t>(
      std::count_if(files.begin(), files.end(), [](const FileItem& f) { return !f.is_removed(); }));
}

CandidatePage select_grep_candidates(std::span<const FileItem> files, std::span<const Constraint> constraints,
                                     const CandidateBits* bits, std::uint64_t max_file_size,
                                     std::uint64_t file_offset, const ChunkStores& stores) {
  // The cheap flag and size tests run first, so prepare_constraints only ever sees their
  // survivors.
  std::vector<const FileItem*> walked = walk_files(files, bits, max_file_size);
  std::vector<const FileItem*> candidates;
  if (constraints.empty()) {
    candidates = std::move(walked);
  } else {
    PreparedConstraints prepared =
        prepare_constraints(constraints, std::span<const FileItem* const>(walked), stores);
    ConstraintScratch scratch = new_constraint_scratch();
    candidates.reserve(walked.size());
    // The index i handed on is the file's position in walked, the same span that
    // prepare_constraints was given.
    for (std::size_t i = 0; i < walked.size(); ++i)
      if (item_matches_constraints(prepared, *walked[i], i, stores, scratch)) candidates.push_back(walked[i]);
  }
  sort_grep_candidates(candidates);
  CandidatePage page;
  // total counts every candidate, including those before file_offset.
  page.total = candidates.size();
  // An offset at or past the count leaves files empty while total stays set. page.files runs to
  // the end and is not cut at any page limit.
  if (file_offset < candidates.size()) {
    auto from = candidates.begin() + static_cast<std::ptrdiff_t>(file_offset);
    page.files.assign(from, candidates.end());
  }
  return page;
}

std::vector<Constraint> drop_file_path_constraints(std::span<const Constraint> constraints) {
  std::vector<Constraint> kept;
  for (const Constraint& c : constraints)
    if (c.kind() != Constraint::Kind::FilePath) kept.push_back(c);
  return kept;
}

CandidatePage select_page_with_retry(std::span<const FileItem> files, std::span<const Constraint> constraints,
                                     const CandidateBits* bits, std::uint64_t max_file_size,
                                     std::uint64_t file_offset, const ChunkStores& stores) {
  CandidatePage page = select_grep_candidates(files, constraints, bits, max_file_size, file_offset, stores);
  // The retry runs only for an empty page with a top-level FilePath constraint. Bits, size limit
  // and offset stay the same, so an offset past the end also triggers it.
  if (!page.files.empty() || !has_file_path(constraints)) return page;
  std::vector<Constraint> shorter = drop_file_path_constraints(constraints);
  return select_grep_candidates(files, shorter, bits, max_file_size, file_offset, stores);
}

}  // namespace quarn

// The scan's walked files: folder-once text per worker, and the merge of the
// workers' runs into folder-then-name order.
#include "quarn-search/src/index/scan_pending.h"

#include <algorithm>
#include <cstring>

#include "quarn-search/src/index/parallel_sort.h"
#include "quarn-search/src/paths/path_writers.h"

namespace quarn {

const char* TextBlocks::append(std::string_view text) {
  if (blocks_.empty() || used_ + text.size() > block_size_) {
    block_size_ = std::max(block_, text.size());
    blocks_.push_back(make_large_array<char>(block_size_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return at;
}

void PendingFiles::add(std::string_view rel, std::uint16_t filename_offset, PendingItem item) {
  const std::string_view folder = rel.substr(0, filename_offset);
  if (runs_.empty() || runs_.back().folder != folder) {
    runs_.push_back({{text_.append(folder), folder.size()}, items_.size(), 0});
  }
  const std::string_view name = rel.substr(filename_offset);
  item.text = text_.append(name);
  item.len = static_cast<std::uint16_t>(name.size());
  item.is_folder = false;
  item.folder = 0;
  items_.push_back(item);
  ++runs_.back().count;
}

// The lists fall into runs of one folder: the runs are sorted by folder, and
// only the files of each folder by name. The result is the same as sorting
// all files with that order, for much less comparing. The files are copied
// rather than ordered by reference, so that the table build reads them front
// to back and can give the list's pages back as it goes.
SortedFiles sorted_by_folder_then_name(std::span<PendingFiles* const> lists) {
  struct Run {
    std::string_view folder;
    const BlockList<PendingItem>* items;
    std::size_t start;
    std::size_t count;
  };
  std::vector<Run> runs;
  std::size_t total = 0;
  for (const PendingFiles* list : lists) {
    for (const FolderRun& run : list->runs()) runs.push_back({run.folder, &list->items(), run.start, run.count});
    total += list->size();
  }
  parallel_sort(runs, [](const Run& a, const Run& b) { return a.folder < b.folder; });

  // Groups of runs with one folder, and where each one's folder entry lands.
  std::vector<std::size_t> group_start;   // index into runs
  std::vector<std::size_t> group_offset;  // index into the output
  std::size_t offset = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r == 0 || runs[r].folder != runs[r - 1].folder) {
      group_start.push_back(r);
      group_offset.push_back(offset++);
    }
    offset += runs[r].count;
  }
  group_start.push_back(runs.size());

  const std::size_t groups = group_offset.size();
  SortedFiles out{ScratchArray<PendingItem>(total + groups), std::vector<DirItem>(groups)};
  parallel_for_all(0, groups, [&](std::size_t g) {
    const std::size_t entry = group_offset[g];
    const std::string_view folder = runs[group_start[g]].folder;
    out.entries[entry] = {0, 0, folder.data(), static_cast<std::uint16_t>(folder.size()), 0, true, 0};
    out.dirs[g].dirname_offset = dirname_offset_of(folder);
    std::size_t at = entry + 1;
    for (std::size_t r = group_start[g]; r < group_start[g + 1]; ++r) {
      const Run& run = runs[r];
      for (std::size_t i = 0; i < run.count; ++i) {
        out.entries[at] = (*run.items)[run.start + i];
        out.entries[at++].folder = static_cast<std::uint32_t>(entry);
      }
    }
    std::sort(out.entries.data() + entry + 1, out.entries.data() + at,
              [](const PendingItem& a, const PendingItem& b) { return a.view() < b.view(); });
  }, 64);
  for (PendingFiles* list : lists) list->drop_items();
  return out;
}

}  // namespace quarn

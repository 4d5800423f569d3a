// The scan's walked files before they become table records: each worker's
// list, with folder texts kept once, and their merge into one sorted list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quarn-search/src/base/huge_pages.h"
#include "quarn-search/src/index/scan_scratch.h"
#include "quarn-search/src/table/records.h"

namespace quarn {

// A walked file before it gets its table record: the fields
// file_item_from_entry would give for base/rel, with the file name kept in
// its worker's text and the folder part once for each run of files in one
// folder. Small and trivially movable, so collecting and sorting a million
// of them costs no allocation per file. Sorted, the list also holds one
// entry for each folder, ahead of its files.
// Trivial, so large arrays of them start untouched and their pages are first
// written by the workers that fill them.
struct PendingItem {
  std::uint64_t size;
  std::uint64_t modified;
  const char* text;  // a file's name; a folder entry's path, ending in a separator
  std::uint16_t len;
  std::uint8_t flags;
  bool is_folder;
  std::uint32_t folder;  // once sorted, a file's folder entry

  std::string_view view() const { return {text, len}; }
};
static_assert(sizeof(PendingItem) == 32);

// Append-only text in fixed blocks: what was appended never moves, and
// growing never copies. A text longer than a block gets a block of its own.
class TextBlocks {
 public:
  explicit TextBlocks(std::size_t block = kHugePage) : block_(block) {}
  const char* append(std::string_view text);

 private:
  std::size_t block_;
  std::vector<LargeArray<char>> blocks_;
  std::size_t block_size_ = 0;
  std::size_t used_ = 0;
};

// Files [start, start + count) of a worker's list, all in `folder`.
struct FolderRun {
  std::string_view folder;
  std::size_t start;
  std::size_t count;
};

// One worker's files in the order it found them. A worker reports a folder's
// files one after another, so each run of files in one folder keeps the
// folder's text once, and each file only its name.
class PendingFiles {
 public:
  explicit PendingFiles(std::size_t text_block = kHugePage) : text_(text_block) {}

  // rel is the relative path as the table keeps it, its file name starting
  // at filename_offset; the item gives the other fields.
  void add(std::string_view rel, std::uint16_t filename_offset, PendingItem item);

  std::size_t size() const { return items_.size(); }
  const BlockList<PendingItem>& items() const { return items_; }
  const std::vector<FolderRun>& runs() const { return runs_; }
  // Once sorted the items are copied out; the texts stay until dropped.
  void drop_items() { items_ = {}; }

 private:
  BlockList<PendingItem> items_;
  std::vector<FolderRun> runs_;
  TextBlocks text_;
};

// Every walked file ordered by folder part, then by file name, both
// bytewise, each folder's files after an entry for the folder. The entries'
// texts point into the workers' lists, which must outlive them.
struct SortedFiles {
  ScratchArray<PendingItem> entries;
  // One for each folder entry, in order, with its dirname_offset.
  std::vector<DirItem> dirs;
};

// Drops each list's items (not its texts) once they are copied.
SortedFiles sorted_by_folder_then_name(std::span<PendingFiles* const> lists);

}  // namespace quarn

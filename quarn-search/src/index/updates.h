// Changes to a committed file table between two scans: files appended into
// the spare slots, marked removed or refreshed in place, never reordered.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "quarn-search/src/base/error.h"
#include "quarn-search/src/index/file_picker.h"

namespace quarn {

struct FrecencyTracker;

// Chunk size of the content check for files the watcher reports.
inline constexpr std::size_t kUpdateReadBuffer = 16384;

// Receives the folders that for_each_dir announces. An empty function means
// the watcher has no channel any more: the pass runs and sends nothing.
using FolderSink = std::function<void(std::filesystem::path folder)>;

// Files refused for want of a free slot, counted over one batch or round so
// that the full table is logged once, outside the write lock.
struct TableFull {
  std::size_t dropped = 0;
  // The table that was full at the last refusal.
  std::size_t len = 0;
  std::size_t capacity = 0;
};

// The capacity event, once for every file dropped; nothing when none was.
void log_table_full(const TableFull& full);

// All operations below except for_each_dir expect the picker's write lock.
// Those that take `known_binary` read the file for the binary test under
// that lock unless the caller read it before (has_binary_content) and
// passes the answer.

// Appends the file behind the scanned items with its path in the overflow
// builder. None when the file is gone, the path cannot be made canonical,
// lies outside the base, or the table (or the folder table, for a new
// folder) has no free slot (the watcher then rescans). A refusal for want of
// a slot is counted into `full`, or logged at once without one.
std::optional<std::size_t> add_new_file(FilePicker& picker, const std::filesystem::path& path,
                                        std::optional<bool> known_binary = std::nullopt, TableFull* full = nullptr);

// Refreshes the item at `index` from the file's metadata and brings it back
// to life if it was removed. A file that cannot be read is marked removed
// and gives none.
std::optional<std::size_t> handle_file_modify(FilePicker& picker, const std::filesystem::path& path, bool is_overflow,
                                              std::size_t index, std::optional<bool> known_binary = std::nullopt);

// Updates the file's item when the table holds it, else appends it.
std::optional<std::size_t> handle_create_or_modify(FilePicker& picker, const std::filesystem::path& path,
                                                   std::optional<bool> known_binary = std::nullopt,
                                                   TableFull* full = nullptr);

// The binary test of each file, read before the caller takes the write lock
// and passed on as `known_binary`. A file gone meanwhile reads as text; its
// update then finds it gone.
std::vector<bool> probe_binary(const std::vector<std::filesystem::path>& paths);

// Marks the item removed and forgets its git status. The slot stays.
void mark_file_removed(FilePicker& picker, std::size_t index);

// Marks every live item below `folder` removed; returns how many. Only the
// base itself removes everything; a folder outside the base removes nothing.
std::size_t remove_directory(FilePicker& picker, const std::filesystem::path& folder);

// Recomputes both frecency scores of the file's item from the store and
// raises its folder's score to the new access score. A path the table does
// not hold changes nothing; it always succeeds.
Result<> refresh_frecency_for_paths(FilePicker& picker, const std::filesystem::path& path,
                                    const FrecencyTracker& store);

// Sends every folder below the base that holds indexed files, and every
// folder between, to `send`, each once in path order. Needs the read lock.
void for_each_dir(const FilePicker& picker, const FolderSink& send);

// Replaces the picker's content budget with this one, counters included.
void set_content_budget(FilePicker& picker, const ContentCacheBudget& budget);

}  // namespace quarn

// The records of a picker's file table: one per indexed file and one per
// folder, with the atomic fields that searches read while scans write them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn-search/src/paths/chunk_store.h"
#include "quarn-search/src/paths/path_writers.h"

namespace quarn {

inline constexpr std::uint32_t kNoParentDir = 0xFFFFFFFFu;

namespace file_flags {
inline constexpr std::uint8_t kBinary = 0x1;
inline constexpr std::uint8_t kRemoved = 0x2;
inline constexpr std::uint8_t kOverflow = 0x4;
}  // namespace file_flags

namespace dir_flags {
inline constexpr std::uint8_t kOverflow = 0x1;
// The folder went; a file seen in it again brings it back.
inline constexpr std::uint8_t kRemoved = 0x2;
}  // namespace dir_flags

// One indexed file. Fields that searches read while the post-scan passes or
// the watcher write them are atomics; copies take a relaxed snapshot.
struct FileItem {
  // libgit2 status word; kNoGitStatus until a status is read, and
  // kClearedGitStatus once one was taken away (a removed file). Both read as
  // no status.
  static constexpr std::uint32_t kNoGitStatus = 0xFFFFFFFFu;
  static constexpr std::uint32_t kClearedGitStatus = 0xFFFFFFFEu;

  std::atomic<std::uint32_t> git_status_word{kNoGitStatus};
  std::atomic<std::uint64_t> size{0};
  std::uint64_t modified = 0;
  ChunkedString path;
  std::uint32_t parent_dir = kNoParentDir;
  std::atomic<std::int16_t> access_frecency{0};
  std::atomic<std::int16_t> modification_frecency{0};
  std::atomic<std::uint8_t> flags{0};

  FileItem() = default;
  FileItem(const FileItem& other) { *this = other; }
  FileItem& operator=(const FileItem& other) {
    git_status_word.store(other.git_status_word.load(std::memory_order_relaxed), std::memory_order_relaxed);
    size.store(other.size.load(std::memory_order_relaxed), std::memory_order_relaxed);
    modified = other.modified;
    path = other.path;
    parent_dir = other.parent_dir;
    access_frecency.store(other.access_frecency.load(std::memory_order_relaxed), std::memory_order_relaxed);
    modification_frecency.store(other.modification_frecency.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
    flags.store(other.flags.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  std::optional<std::uint32_t> git_status() const {
    std::uint32_t word = git_status_word.load(std::memory_order_relaxed);
    if (word >= kClearedGitStatus) return std::nullopt;
    return word;
  }
  void set_git_status(std::optional<std::uint32_t> status) {
    git_status_word.store(status.value_or(kNoGitStatus), std::memory_order_relaxed);
  }
  void clear_git_status() { git_status_word.store(kClearedGitStatus, std::memory_order_relaxed); }
  // Sets the status only while nothing has written one since the item was
  // built, so that an older read never replaces a newer status or a removal.
  void offer_git_status(std::uint32_t status) {
    std::uint32_t unset = kNoGitStatus;
    git_status_word.compare_exchange_strong(unset, status, std::memory_order_relaxed);
  }
  bool has_flag(std::uint8_t flag) const { return (flags.load(std::memory_order_relaxed) & flag) != 0; }
  void set_flag(std::uint8_t flag) { flags.fetch_or(flag, std::memory_order_relaxed); }
  void clear_flag(std::uint8_t flag) { flags.fetch_and(static_cast<std::uint8_t>(~flag), std::memory_order_relaxed); }
  bool is_removed() const { return has_flag(file_flags::kRemoved); }
};
static_assert(sizeof(FileItem) <= 72);

// One folder that directly holds at least one indexed file. Its path keeps
// the trailing separator; byte_len and filename_offset both equal its length.
// Flags change only under the picker's write lock.
struct DirItem {
  ChunkedString path;
  std::atomic<std::int32_t> frecency{0};
  std::uint16_t dirname_offset = 0;
  std::uint8_t flags = 0;

  DirItem() = default;
  DirItem(const DirItem& other) { *this = other; }
  DirItem& operator=(const DirItem& other) {
    path = other.path;
    frecency.store(other.frecency.load(std::memory_order_relaxed), std::memory_order_relaxed);
    dirname_offset = other.dirname_offset;
    flags = other.flags;
    return *this;
  }

  bool is_removed() const { return (flags & dir_flags::kRemoved) != 0; }
};
static_assert(sizeof(DirItem) <= 40);

inline constexpr std::uint64_t kMaxIndexableSize = 2097152;

// Not binary, and 1 to 2 MiB in size.
bool is_indexable(const FileItem& item);

std::size_t write_absolute_path(const FileItem& item, const ChunkStore& store, std::string_view base,
                                PathBuffer& buf, char separator = kSeparator);

// Each replaces `out` with one part of a stored path.
void write_dir_prefix(const FileItem& item, const ChunkStore& store, std::string& out);
void write_dir_name(const DirItem& dir, const ChunkStore& store, std::string& out);

}  // namespace quarn

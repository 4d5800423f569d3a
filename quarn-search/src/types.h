// Records of a picker's file table: 16-byte path chunks, the chunked path
// form, and the fixed-size file and folder records that the matcher reads.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarn {

inline constexpr std::size_t kChunkSize = 16;

// One 16-byte piece of a path; the last piece of a path is zero-padded.
struct alignas(16) Chunk {
  std::array<std::uint8_t, kChunkSize> bytes{};
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// The chunks of many paths, each stored once, and the chunk numbers of every
// path laid end to end in one array. A ChunkedString names its run of numbers
// by offset, so a path costs no allocation of its own.
struct ChunkStore {
  std::vector<Chunk> arena;
  std::vector<std::uint32_t> chunk_numbers;

  const std::uint8_t* chunk_bytes(std::uint32_t number) const {
    return arena[number].bytes.data();
  }
};

// A path relative to the picker's base, as chunk numbers in a ChunkStore.
struct ChunkedString {
  std::uint32_t first = 0;  // offset of the path's first chunk number
  std::uint16_t byte_len = 0;
  std::uint16_t filename_offset = 0;

  std::size_t chunk_count() const { return (byte_len + kChunkSize - 1) / kChunkSize; }
};
static_assert(sizeof(ChunkedString) == 8);

inline constexpr std::uint32_t kNoParentDir = 0xFFFFFFFFu;

namespace file_flags {
inline constexpr std::uint8_t kBinary = 0x1;
inline constexpr std::uint8_t kRemoved = 0x2;
inline constexpr std::uint8_t kOverflow = 0x4;
}  // namespace file_flags

namespace dir_flags {
inline constexpr std::uint8_t kOverflow = 0x1;
}  // namespace dir_flags

// One indexed file. Fields that searches read while the post-scan passes or
// the watcher write them are atomics; copies take a relaxed snapshot.
struct FileItem {
  // libgit2 status word; kNoGitStatus until a status is read.
  static constexpr std::uint32_t kNoGitStatus = 0xFFFFFFFFu;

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
    if (word == kNoGitStatus) return std::nullopt;
    return word;
  }
  void set_git_status(std::optional<std::uint32_t> status) {
    git_status_word.store(status.value_or(kNoGitStatus), std::memory_order_relaxed);
  }
  bool has_flag(std::uint8_t flag) const { return (flags.load(std::memory_order_relaxed) & flag) != 0; }
  void set_flag(std::uint8_t flag) { flags.fetch_or(flag, std::memory_order_relaxed); }
  void clear_flag(std::uint8_t flag) { flags.fetch_and(static_cast<std::uint8_t>(~flag), std::memory_order_relaxed); }
  bool is_removed() const { return has_flag(file_flags::kRemoved); }
};
static_assert(sizeof(FileItem) <= 72);

// One folder that directly holds at least one scanned file. Its path keeps
// the trailing separator; byte_len and filename_offset both equal its length.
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
};
static_assert(sizeof(DirItem) <= 40);

}  // namespace quarn

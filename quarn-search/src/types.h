// A picker's file table: 16-byte path chunks and their de-duplicated store,
// the file and folder records, and the path writers, lookups and file tests.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quarn-search/src/huge_pages.h"

#include "quarn-search/src/stable_vec.h"

namespace quarn {

inline constexpr std::size_t kChunkSize = 16;

// One 16-byte piece of a path; the last piece of a path is zero-padded.
struct alignas(16) Chunk {
  std::array<std::uint8_t, kChunkSize> bytes{};
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

using ChunkArena = std::vector<Chunk, HugePageAllocator<Chunk>>;
using ChunkNumbers = std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>>;

// The chunks of many paths, each stored once, and the chunk numbers of every
// path laid end to end in one array. A ChunkedString names its run of numbers
// by offset, so a path costs no allocation of its own.
struct ChunkStore {
  ChunkArena arena;
  ChunkNumbers chunk_numbers;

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

struct ChunkHash {
  std::size_t operator()(const Chunk& chunk) const;
};

// The de-dup map from a chunk's bytes to its number: open addressing over
// chunk numbers, the bytes read back from the arena, so an entry costs 4
// bytes and no allocation of its own.
class ChunkDedup {
 public:
  void reserve(std::size_t entries, const ChunkArena& arena);
  // The number of an equal chunk in arena, or none.
  std::optional<std::uint32_t> find(const Chunk& chunk, const ChunkArena& arena) const;
  // Records that arena[number] holds chunk (not already present).
  void insert(const Chunk& chunk, std::uint32_t number, const ChunkArena& arena);
  std::size_t size() const { return count_; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  void grow(const ChunkArena& arena, std::size_t slots);

  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

// Builds a ChunkStore, storing each distinct 16-byte chunk once. The scan
// fills one and then freezes it; files added later go to a second one that
// stays open (the overflow builder).
class ChunkedPathStoreBuilder {
 public:
  ChunkedPathStoreBuilder() = default;
  // Room for 4 chunks per path for n paths.
  static ChunkedPathStoreBuilder with_capacity(std::size_t n);

  // Appends the path's chunk numbers. Lengths are kept in 16 bits: a longer
  // path is cut at 65535 bytes (no native path comes near that).
  ChunkedString push(std::string_view path, std::uint16_t filename_offset);

  const ChunkStore& store() const { return store_; }
  std::size_t dedup_entries() const { return chunk_dedup_.size(); }

  // The store without the de-dup map, trimmed to size.
  std::shared_ptr<const ChunkStore> finish() &&;

 private:
  ChunkStore store_;
  ChunkDedup chunk_dedup_;
};

// The path's bytes laid end to end, cut at `limit`. Returns the count copied.
std::size_t copy_path_bytes(const ChunkedString& path, const ChunkStore& store, char* out, std::size_t limit);
// The relative path as owned text.
std::string path_text(const ChunkedString& path, const ChunkStore& store);

class BigramFilter;
class BigramOverlay;

inline constexpr std::size_t kFileTableSpare = 1024;
inline constexpr std::size_t kOverflowBuilderCapacity = 1024;
inline constexpr std::uint64_t kMaxIndexableSize = 2097152;
inline constexpr std::size_t kPathBufferSize = 4096;
// Added items are compared through a buffer of this size, so a longer added
// path is never found by find_file_index.
inline constexpr std::size_t kOverflowLookupSize = 512;

using PathBuffer = std::array<char, kPathBufferSize>;

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

inline bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// The file table of one picker.
//
// After a scan, files[0, indexable_count) are the indexable items and
// files[indexable_count, base_count) the others; each run is ordered by
// parent_dir, then by file name bytewise. dirs is ordered by path bytewise.
// Items added later follow base_count in the order they came, their paths
// in the overflow builder's store.
struct FileSync {
  std::optional<std::filesystem::path> git_workdir;
  StableVec<FileItem> files{{}, kFileTableSpare};
  std::size_t indexable_count = 0;
  std::size_t base_count = 0;
  std::size_t live_count = 0;
  StableVec<DirItem> dirs{{}, 0};
  std::optional<ChunkedPathStoreBuilder> overflow_builder;
  std::shared_ptr<const BigramFilter> bigram_index;
  std::shared_ptr<BigramOverlay> bigram_overlay;
  std::shared_ptr<const ChunkStore> chunked_paths;

  // The store that holds the item's path; null when it is not there yet.
  const ChunkStore* store_for(const FileItem& item) const;
  const ChunkStore* store_for(const DirItem& dir) const;
};

// Debug forms. A table shows its lengths rather than every record.
std::string debug_form(const ChunkedString& path);
std::string debug_form(const FileSync& sync);

// Not binary, and 1 to 2 MiB in size.
bool is_indexable(const FileItem& item);

// Fills buf with base, one separator (unless base is empty or already ends
// with one) and the relative path, cut at 4096 bytes. Returns the length.
std::size_t write_absolute_path(const ChunkedString& path, const ChunkStore& store, std::string_view base,
                                PathBuffer& buf, char separator = kSeparator);
std::size_t write_absolute_path(const FileItem& item, const ChunkStore& store, std::string_view base,
                                PathBuffer& buf, char separator = kSeparator);

// Each replaces `out` with one part of a stored path.
void write_file_name(const ChunkedString& path, const ChunkStore& store, std::string& out);
void write_dir_prefix(const FileItem& item, const ChunkStore& store, std::string& out);
void write_dir_name(const DirItem& dir, const ChunkStore& store, std::string& out);

// The index of the file at the absolute `path`, base items by binary search,
// added items by a linear scan.
std::optional<std::size_t> find_file_index(const FileSync& sync, const std::filesystem::path& path,
                                           const std::filesystem::path& base);

// The rest of `path` after the components of `base`; none when path does
// not start with them. The rest is joined with '/'.
std::optional<std::string> strip_base(const std::filesystem::path& path, const std::filesystem::path& base);

// path relative to base (canonical), also for a file that no longer exists.
std::optional<std::string> relative_path_in_base(const std::filesystem::path& path,
                                                 const std::filesystem::path& base);

// A lexical relative path from base to path, with ".." where needed.
std::optional<std::filesystem::path> relative_path_between(const std::filesystem::path& path,
                                                           const std::filesystem::path& base);

// The file name's extension is one of the 148 known binary formats
// (exact, case-sensitive).
bool is_binary_extension(std::string_view path);

struct FileMetadata {
  std::uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
};

// A file record whose path is not yet stored: the relative path and its
// name offset travel beside it until the caller pushes them into a store.
struct BuiltFileItem {
  FileItem item;
  std::string relative_path;
  std::uint16_t filename_offset = 0;
};

BuiltFileItem file_item_from_entry(const std::filesystem::path& entry, const std::filesystem::path& base,
                                   std::optional<std::uint32_t> git_status,
                                   const std::optional<FileMetadata>& metadata);
// Reads the metadata itself (following links).
BuiltFileItem build_file_item(const std::filesystem::path& path, const std::filesystem::path& base,
                              std::optional<std::uint32_t> git_status);

// The offset just past the last '/' or '\\', 0 when there is none.
std::uint16_t filename_offset_of(std::string_view relative_path);

// Sets the binary flag when the file holds a NUL byte. An empty file is not
// read. Reading stops at the first NUL: the rest cannot change the answer.
void detect_binary_content(FileItem& item, const std::filesystem::path& path, std::span<char> buffer);

// Reads the start of the item's file into buffer; 0 on any failure.
std::size_t read_file_content(const FileItem& item, const ChunkStore& store, std::string_view base,
                              std::span<char> buffer);

// The operating system's canonical form (realpath on Linux).
std::expected<std::filesystem::path, std::error_code> canonicalize_path(const std::filesystem::path& path);

// Windows rule: "\\?\C:\..." without its four-character prefix when that
// spelling means the same path; otherwise the verbatim form unchanged.
std::string simplify_verbatim_path(std::string_view verbatim);

}  // namespace quarn

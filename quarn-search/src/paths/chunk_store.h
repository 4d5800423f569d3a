// The de-duplicated store of 16-byte path chunks and the chunked path that
// names its run of chunk numbers: the bottom layer the matcher also reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-search/src/base/huge_pages.h"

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
// Whether the stored path is exactly `text`, compared chunk by chunk, so no
// length is too long to match.
bool path_equals(const ChunkedString& path, const ChunkStore& store, std::string_view text);
// The relative path as owned text.
std::string path_text(const ChunkedString& path, const ChunkStore& store);

// A short form that shows the lengths, not the bytes.
std::string debug_form(const ChunkedString& path);

}  // namespace quarn

// The chunk store build: each distinct 16-byte chunk kept once, found again
// through an open-addressing map that holds only chunk numbers.
#include "quarn-search/src/paths/chunk_store.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace quarn {

// Mixes the chunk's two 8-byte halves, each scaled by its own multiplier, then folds the high bits
// down twice. This way the low bits that find, insert and grow keep by masking depend on every
// input byte.
std::size_t ChunkHash::operator()(const Chunk& chunk) const {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::memcpy(&lo, chunk.bytes.data(), 8);
  std::memcpy(&hi, chunk.bytes.data() + 8, 8);
  std::uint64_t h = lo * 0x9E3779B97F4A7C15ull ^ (hi + 0xC2B2AE3D27D4EB4Full) * 0x165667B19E3779F9ull;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// Rounds the slot count up to a power of two that is at least twice the entry count, so a mask can
// stand in for modulo. For example, 100 entries give 256 slots, since 128 is less than 200. This
// method only grows the table and never shrinks it.
void ChunkDedup::reserve(std::size_t entries, const ChunkArena& arena) {
  // At most half the slots are used.
  std::size_t slots = 16;
  while (slots < entries * 2) slots *= 2;
  if (slots > slots_.size()) grow(arena, slots);
}

std::optional<std::uint32_t> ChunkDedup::find(const Chunk& chunk, const ChunkArena& arena) const {
  if (slots_.empty()) return std::nullopt;
  std::size_t mask = slots_.size() - 1;
  // Linear probing from the hash slot. The loop always ends at an empty slot, and one exists
  // because insert and reserve keep at most half the slots in use.
  for (std::size_t i = ChunkHash{}(chunk) & mask;; i = (i + 1) & mask) {
    std::uint32_t n = slots_[i];
    if (n == kEmpty) return std::nullopt;
    // Slots hold only numbers, so equality is checked against the bytes kept in the arena. A hash
    // collision just probes on to the next slot.
    if (arena[n] == chunk) return n;
  }
}

void ChunkDedup::insert(const Chunk& chunk, std::uint32_t number, const ChunkArena& arena) {
  // Grows before the entry that would push use past half, doubling from at least 16 slots. For
  // example, with 16 slots the ninth insert grows the table to 32.
  if ((count_ + 1) * 2 > slots_.size()) grow(arena, std::max<std::size_t>(16, slots_.size() * 2));
  std::size_t mask = slots_.size() - 1;
  std::size_t i = ChunkHash{}(chunk) & mask;
  while (slots_[i] != kEmpty) i = (i + 1) & mask;
  slots_[i] = number;
  ++count_;
}

// Rehashes every stored number into a fresh table of `slots`, which must be a power of two for the
// mask. Hashes are recomputed from the arena bytes, since none are kept.
void ChunkDedup::grow(const ChunkArena& arena, std::size_t slots) {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(slots, kEmpty);
  std::size_t mask = slots - 1;
  for (std::uint32_t n : old) {
    if (n == kEmpty) continue;
    std::size_t i = ChunkHash{}(arena[n]) & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = n;
  }
}

ChunkedPathStoreBuilder ChunkedPathStoreBuilder::with_capacity(std::size_t n) {
  ChunkedPathStoreBuilder b;
  b.store_.arena.reserve(4 * n);
  b.store_.chunk_numbers.reserve(4 * n);
  b.chunk_dedup_.reserve(4 * n, b.store_.arena);
  return b;
}

ChunkedString ChunkedPathStoreBuilder::push(std::string_view path, std::uint16_t filename_offset) {
  if (path.size() > 0xFFFF) path = path.substr(0, 0xFFFF);
  ChunkedString s;
  // The path's numbers begin where the shared number array ends now, so `first` together with
  // chunk_count() names exactly this path's run.
  s.first = static_cast<std::uint32_t>(store_.chunk_numbers.size());
  s.byte_len = static_cast<std::uint16_t>(path.size());
  s.filename_offset = filename_offset;
  for (std::size_t at = 0; at < path.size(); at += kChunkSize) {
    // A fresh zero-filled chunk, so a short last piece is padded with zeros. For example, a
    // 20-byte path stores bytes 0 to 15 in one chunk and bytes 16 to 19 plus 12 zeros in the next,
    // and paths ending in the same bytes share that chunk.
    Chunk chunk;
    std::size_t n = std::min(kChunkSize, path.size() - at);
    std::memcpy(chunk.bytes.data(), path.data() + at, n);
    std::optional<std::uint32_t> number = chunk_dedup_.find(chunk, store_.arena);
    if (!number) {
      number = static_cast<std::uint32_t>(store_.arena.size());
      store_.arena.push_back(chunk);
      // The chunk goes into the arena before insert, because insert may call grow, which rereads
      // every number, this one included, from the arena.
      chunk_dedup_.insert(chunk, *number, store_.arena);
    }
    store_.chunk_numbers.push_back(*number);
  }
  return s;
}

std::shared_ptr<const ChunkStore> ChunkedPathStoreBuilder::finish() && {
  // Dropping the map frees its slots. Reading the store needs only the arena and the numbers.
  chunk_dedup_ = {};
  store_.arena.shrink_to_fit();
  store_.chunk_numbers.shrink_to_fit();
  return std::make_shared<const ChunkStore>(std::move(store_));
}

std::size_t copy_path_bytes(const ChunkedString& path, const ChunkStore& store, char* out, std::size_t limit) {
  std::size_t total = std::min<std::size_t>(path.byte_len, limit);
  const std::uint32_t* numbers = store.chunk_numbers.data() + path.first;
  for (std::size_t at = 0, i = 0; at < total; at += kChunkSize, ++i) {
    // The last copy stops at total, so zero padding never reaches `out`, and a small limit can end
    // the copy partway through a chunk.
    std::memcpy(out + at, store.chunk_bytes(numbers[i]), std::min(kChunkSize, total - at));
  }
  return total;
}

bool path_equals(const ChunkedString& path, const ChunkStore& store, std::string_view text) {
  if (path.byte_len != text.size()) return false;
  const std::uint32_t* numbers = store.chunk_numbers.data() + path.first;
  for (std::size_t at = 0, i = 0; at < text.size(); at += kChunkSize, ++i) {
    // For the last chunk, only the path's own bytes are compared and never its padding.
    if (std::memcmp(text.data() + at, store.chunk_bytes(numbers[i]), std::min(kChunkSize, text.size() - at)) != 0) {
      return false;
    }
  }
  return true;
}

std::string path_text(const ChunkedString& path, const ChunkStore& store) {
  // Sized to byte_len, so copy_path_bytes writes the whole path without a cut.
  std::string out(path.byte_len, '\0');
  copy_path_bytes(path, store, out.data(), out.size());
  return out;
}

std::string debug_form(const ChunkedString& path) {
  return fmt::format("ChunkedString {{ first: {}, chunks: {}, byte_len: {}, filename_offset: {} }}", path.first,
                     path.chunk_count(), path.byte_len, path.filename_offset);
}

}  // namespace quarn

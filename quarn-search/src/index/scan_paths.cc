// Parallel build of the scan's path store: hash every chunk, de-duplicate
// each hash shard on its own worker, then lay the shards' chunks end to end.
#include "quarn-search/src/index/scan_paths.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "quarn-search/src/index/parallel_sort.h"
#include "quarn-search/src/base/parallelism.h"

namespace quarn {

namespace {

Chunk chunk_at(std::string_view text, std::size_t index) {
  Chunk chunk;
  const std::size_t at = index * kChunkSize;
  std::memcpy(chunk.bytes.data(), text.data() + at, std::min(kChunkSize, text.size() - at));
  return chunk;
}

// The distinct chunks of one shard with a flat open-addressing table. A slot
// holds some bits of the hash as a tag and the local chunk number plus one;
// 0 is free. 32-bit slots keep a 6-bit tag and number up to 2^26 chunks, so
// a shard with fewer references than that uses them; others use 64 bits.
template <class Hash, class Slot>
class ShardTable {
  static constexpr int kNumberBits = sizeof(Slot) == 8 ? 32 : 26;
  static constexpr Slot kNumberMask = (Slot{1} << kNumberBits) - 1;

 public:
  // The largest reference count a shard may have for this slot width.
  static constexpr std::size_t kMaxReferences = std::size_t{kNumberMask} - 1;

  ShardTable(std::size_t expected, Hash hash) : hash_(hash) {
    std::size_t capacity = 64;
    while (3 * capacity < 4 * expected) capacity <<= 1;
    slots_.assign(capacity, 0);
    arena.reserve(expected);
  }

  std::uint32_t number_of(const Chunk& chunk, std::uint64_t hash) {
    const Slot tag = tag_of(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot slot = slots_[i];
      if (slot == 0) break;
      if ((slot >> kNumberBits) == tag) {
        const auto number = static_cast<std::uint32_t>((slot & kNumberMask) - 1);
        if (arena[number] == chunk) return number;
      }
    }
    const auto number = static_cast<std::uint32_t>(arena.size());
    arena.push_back(chunk);
    // Up to three quarters full: linear probes stay short, and the slots,
    // the build's largest temporary, stay small.
    if (4 * arena.size() > 3 * slots_.size()) {
      slots_.assign(slots_.size() * 2, 0);
      for (std::size_t n = 0; n < arena.size(); ++n) place(hash_(arena[n]), static_cast<std::uint32_t>(n));
    } else {
      place(hash, number);
    }
    return number;
  }

  // Frees the lookup slots once every chunk has its number.
  void drop_index() { slots_ = {}; }

  ChunkArena arena;

 private:
  // Hash bits above the slot index bits and below the shard bits.
  static Slot tag_of(std::uint64_t hash) {
    if constexpr (sizeof(Slot) == 8) {
      return hash >> 32;
    } else {
      return static_cast<Slot>((hash >> 32) & 63);
    }
  }

  void place(std::uint64_t hash, std::uint32_t number) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<Slot>((tag_of(hash) << kNumberBits) | (Slot{number} + 1));
  }

  Hash hash_;
  std::vector<Slot> slots_;
};

PathSource span_source(const std::span<const PathToStore>& paths) {
  return {paths.size(), &paths, [](const void* context, std::size_t i) {
            return (*static_cast<const std::span<const PathToStore>*>(context))[i];
          }};
}

template <class Hash>
BuiltPathStore build_with(const PathSource& input, Hash hash) {
  const std::size_t n = input.count;
  BuiltPathStore out;
  out.paths.resize(n);
  auto text_of = [&](std::size_t i) { return input.at(input.context, i).text.substr(0, 0xFFFF); };
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ChunkedString& s = out.paths[i];
    const PathToStore path = input.at(input.context, i);
    s.first = static_cast<std::uint32_t>(total);
    s.byte_len = static_cast<std::uint16_t>(path.text.substr(0, 0xFFFF).size());
    s.filename_offset = path.filename_offset;
    total += s.chunk_count();
  }

  ThreadPool& pool = background_pool();
  constexpr std::size_t kBlock = 4096;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  // Shards by the hash's top bits; each worker owns whole shards. Only the
  // shard of each chunk is kept (a byte), the hash is computed again by its
  // shard: cheaper here than touching eight bytes a chunk.
  const std::size_t shards = std::bit_ceil(std::clamp<std::size_t>(2 * pool.thread_count(), 1, 64));
  const int shift = 64 - std::countr_zero(shards);
  auto shard_of = [&](std::uint64_t hash) -> std::uint8_t {
    return shards == 1 ? 0 : static_cast<std::uint8_t>(hash >> shift);
  };
  std::vector<std::uint8_t> shard_ids(total);
  parallel_for_all(0, blocks, [&](std::size_t b) {
    for (std::size_t i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i) {
      const std::size_t count = out.paths[i].chunk_count();
      for (std::size_t c = 0; c < count; ++c) {
        shard_ids[out.paths[i].first + c] = shard_of(hash(chunk_at(text_of(i), c)));
      }
    }
  });

  auto store = std::make_shared<ChunkStore>();
  store->chunk_numbers.resize(total);
  // Each table is made on the worker that fills it, so first touches of its
  // memory happen side by side. Paths share many chunks: a quarter of a
  // shard's chunks is a first guess of its distinct ones, and a table that
  // needs more slots doubles. Slots are the build's largest temporary, so
  // they go as soon as the shard is numbered.
  std::vector<std::size_t> references(shards, 0);
  for (std::uint8_t id : shard_ids) ++references[id];
  std::vector<ChunkArena> arenas(shards);
  auto number_shard = [&]<class Slot>(std::size_t s) {
    ShardTable<Hash, Slot> table(references[s] / 4, hash);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t first = out.paths[i].first;
      const std::size_t count = out.paths[i].chunk_count();
      for (std::size_t c = 0; c < count; ++c) {
        if (shard_ids[first + c] != s) continue;
        const Chunk chunk = chunk_at(text_of(i), c);
        store->chunk_numbers[first + c] = table.number_of(chunk, hash(chunk));
      }
    }
    table.drop_index();
    arenas[s] = std::move(table.arena);
  };
  parallel_for_all(0, shards, [&](std::size_t s) {
    if (references[s] <= ShardTable<Hash, std::uint32_t>::kMaxReferences) {
      number_shard.template operator()<std::uint32_t>(s);
    } else {
      number_shard.template operator()<std::uint64_t>(s);
    }
  });

  if (input.texts_done != nullptr) input.texts_done(input.context);
  std::vector<std::uint32_t> base(shards + 1, 0);
  for (std::size_t s = 0; s < shards; ++s) base[s + 1] = base[s] + static_cast<std::uint32_t>(arenas[s].size());
  store->arena.reserve(base[shards]);
  for (std::size_t s = 0; s < shards; ++s) {
    store->arena.insert(store->arena.end(), arenas[s].begin(), arenas[s].end());
    arenas[s] = {};
  }
  const std::size_t number_blocks = (total + 65535) / 65536;
  parallel_for_all(0, number_blocks, [&](std::size_t b) {
    for (std::size_t k = b * 65536; k < std::min(total, (b + 1) * 65536); ++k) {
      store->chunk_numbers[k] += base[shard_ids[k]];
    }
  });
  out.store = std::move(store);
  return out;
}

}  // namespace

BuiltPathStore build_path_store(std::span<const PathToStore> paths) {
  return build_path_store(span_source(paths));
}

BuiltPathStore build_path_store(const PathSource& paths) {
  return build_with(paths, [](const Chunk& chunk) -> std::uint64_t { return ChunkHash{}(chunk); });
}

BuiltPathStore build_path_store(std::span<const PathToStore> paths, ChunkHashFn hash) {
  return build_with(span_source(paths), hash);
}

}  // namespace quarn

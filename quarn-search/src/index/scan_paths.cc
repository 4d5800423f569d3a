// Parallel build of the scan's path store: hash each chunk not shared with a
// head path, de-duplicate each hash shard on its worker, lay shards end to end.
#include "quarn-search/src/index/scan_paths.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#include "quarn-search/src/index/parallel_sort.h"
#include "quarn-search/src/index/scan_scratch.h"
#include "quarn-search/src/base/parallelism.h"

namespace quarn {

namespace {

// A path's text as the build reads it: both pieces, cut at 65535 bytes.
struct PathText {
  std::string_view head;
  std::string_view tail;

  std::size_t size() const { return head.size() + tail.size(); }
};

PathText cut(const PathPieces& path) {
  PathText text{path.head.substr(0, 0xFFFF), path.tail};
  text.tail = text.tail.substr(0, 0xFFFF - text.head.size());
  return text;
}

Chunk chunk_at(const PathText& text, std::size_t index) {
  Chunk chunk;
  const std::size_t at = index * kChunkSize;
  const std::size_t end = std::min(at + kChunkSize, text.size());
  std::uint8_t* out = chunk.bytes.data();
  if (at < text.head.size()) {
    const std::size_t from_head = std::min(end, text.head.size()) - at;
    std::memcpy(out, text.head.data() + at, from_head);
    if (end > text.head.size()) std::memcpy(out + from_head, text.tail.data(), end - text.head.size());
  } else {
    std::memcpy(out, text.tail.data() + (at - text.head.size()), end - at);
  }
  return chunk;
}

// The distinct chunks of one shard with a flat open-addressing table. A slot
// holds some bits of the hash as a tag and the local chunk number plus one;
// 0 is free. 32-bit slots keep a 6-bit tag and number up to 2^26 chunks, so
// a shard with fewer references than that uses them; others use 64 bits.
// The arena has room for every reference, so it never moves; only the pages
// its distinct chunks fill are ever touched.
template <class Hash, class Slot>
class ShardTable {
  static constexpr int kNumberBits = sizeof(Slot) == 8 ? 32 : 26;
  static constexpr Slot kNumberMask = (Slot{1} << kNumberBits) - 1;

 public:
  // The largest reference count a shard may have for this slot width.
  static constexpr std::size_t kMaxReferences = std::size_t{kNumberMask} - 1;

  ShardTable(std::size_t references, std::size_t expected, Hash hash) : arena(references), hash_(hash) {
    std::size_t capacity = 64;
    while (3 * capacity < 4 * expected) capacity <<= 1;
    slots_ = ScratchArray<Slot>(capacity);  // fresh pages read as zeros: all free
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
    const auto number = static_cast<std::uint32_t>(size);
    std::construct_at(&arena[size++], chunk);
    // Up to three quarters full: linear probes stay short, and the slots,
    // the build's largest temporary, stay small.
    if (4 * size > 3 * slots_.size()) {
      slots_ = ScratchArray<Slot>(slots_.size() * 2);
      for (std::size_t n = 0; n < size; ++n) place(hash_(arena[n]), static_cast<std::uint32_t>(n));
    } else {
      place(hash, number);
    }
    return number;
  }

  // Frees the lookup slots once every chunk has its number.
  void drop_index() { slots_ = {}; }

  ScratchArray<Chunk> arena;
  std::size_t size = 0;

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
  ScratchArray<Slot> slots_;
};

PathSource span_source(const std::span<const PathToStore>& paths) {
  return {paths.size(), &paths, [](const void* context, std::size_t i) {
            return (*static_cast<const std::span<const PathToStore>*>(context))[i];
          }};
}

template <class Hash>
BuiltPathStore build_with(const PathSource& input, Hash hash) {
  const std::size_t n = input.count;
  auto path_at = [&](std::size_t i) -> PathPieces {
    if (input.pieces != nullptr) return input.pieces(input.context, i);
    const PathToStore path = input.at(input.context, i);
    return {{}, path.text, path.filename_offset};
  };
  // firsts[i] is where path i's chunk numbers start; they run to firsts[i + 1].
  ScratchArray<std::uint32_t> firsts(n + 1);
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    firsts[i] = static_cast<std::uint32_t>(total);
    total += (cut(path_at(i)).size() + kChunkSize - 1) / kChunkSize;
  }
  firsts[n] = static_cast<std::uint32_t>(total);
  auto count_of = [&](std::size_t i) -> std::size_t { return firsts[i + 1] - firsts[i]; };

  ThreadPool& pool = background_pool();
  constexpr std::size_t kBlock = 4096;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  // Shards by the hash's top bits; each worker owns whole shards. Only the
  // shard of each chunk is kept (a byte), the hash is computed again by its
  // shard: cheaper here than touching eight bytes a chunk. A chunk taken
  // from its path's head path is marked instead, and numbered by copy.
  const std::size_t shards = std::bit_ceil(std::clamp<std::size_t>(2 * pool.thread_count(), 1, 64));
  const int shift = 64 - std::countr_zero(shards);
  constexpr std::uint8_t kFromHead = 0xFF;
  auto shard_of = [&](std::uint64_t hash) -> std::uint8_t {
    return shards == 1 ? 0 : static_cast<std::uint8_t>(hash >> shift);
  };
  // The chunks path i takes from its head path: those wholly inside the head.
  auto shared_count = [&](std::size_t i, const PathPieces& path) -> std::size_t {
    if (path.head_path >= i || path.head.empty()) return 0;
    const PathPieces head = path_at(path.head_path);
    if (!head.head.empty() || head.tail.data() != path.head.data() || head.tail.size() != path.head.size()) return 0;
    return std::min<std::size_t>(path.head.size(), 0xFFFF) / kChunkSize;
  };
  ScratchArray<std::uint8_t> shard_ids(total);
  parallel_for_all(0, blocks, [&](std::size_t b) {
    for (std::size_t i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i) {
      const PathPieces path = path_at(i);
      const PathText text = cut(path);
      const std::size_t first = firsts[i];
      const std::size_t count = count_of(i);
      const std::size_t shared = std::min(count, shared_count(i, path));
      if (shared > 0) std::memset(&shard_ids[first], kFromHead, shared);
      for (std::size_t c = shared; c < count; ++c) shard_ids[first + c] = shard_of(hash(chunk_at(text, c)));
    }
  });

  auto store = std::make_shared<ChunkStore>();
  store->chunk_numbers.resize(total);
  // Each table is made on the worker that fills it, so first touches of its
  // memory happen side by side. Paths share many chunks: half a shard's
  // references is a first guess of its distinct ones, and a table that needs
  // more slots doubles. Slots are the build's largest temporary, so they go
  // as soon as the shard is numbered.
  std::vector<std::size_t> references(shards, 0);
  for (std::size_t k = 0; k < total; ++k) {
    if (shard_ids[k] != kFromHead) ++references[shard_ids[k]];
  }
  std::vector<ScratchArray<Chunk>> arenas(shards);
  std::vector<std::size_t> arena_sizes(shards, 0);
  auto number_shard = [&]<class Slot>(std::size_t s) {
    ShardTable<Hash, Slot> table(references[s], references[s] / 2, hash);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t first = firsts[i];
      const std::size_t count = count_of(i);
      std::optional<PathText> text;
      for (std::size_t c = 0; c < count; ++c) {
        if (shard_ids[first + c] != s) continue;
        if (!text) text = cut(path_at(i));
        const Chunk chunk = chunk_at(*text, c);
        store->chunk_numbers[first + c] = table.number_of(chunk, hash(chunk));
      }
    }
    table.drop_index();
    arena_sizes[s] = table.size;
    arenas[s] = std::move(table.arena);
  };
  parallel_for_all(0, shards, [&](std::size_t s) {
    if (references[s] <= ShardTable<Hash, std::uint32_t>::kMaxReferences) {
      number_shard.template operator()<std::uint32_t>(s);
    } else {
      number_shard.template operator()<std::uint64_t>(s);
    }
  });

  // A chunk taken from the head path gets that chunk's shard and local
  // number, so that it is placed like any other below. Head paths are single
  // pieces, so none of the chunks read here is being written.
  parallel_for_all(0, blocks, [&](std::size_t b) {
    for (std::size_t i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i) {
      const std::size_t first = firsts[i];
      const std::size_t count = count_of(i);
      if (count == 0 || shard_ids[first] != kFromHead) continue;
      const std::size_t from = firsts[path_at(i).head_path];
      for (std::size_t c = 0; c < count && shard_ids[first + c] == kFromHead; ++c) {
        store->chunk_numbers[first + c] = store->chunk_numbers[from + c];
        shard_ids[first + c] = shard_ids[from + c];
      }
    }
  });
  BuiltPathStore out;
  if (input.want_paths) {
    out.paths.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const PathPieces path = path_at(i);
      out.paths[i] = {firsts[i], static_cast<std::uint16_t>(cut(path).size()), path.filename_offset};
    }
  }
  firsts = {};

  if (input.texts_done != nullptr) input.texts_done(input.context);
  std::vector<std::uint32_t> base(shards + 1, 0);
  for (std::size_t s = 0; s < shards; ++s) base[s + 1] = base[s] + static_cast<std::uint32_t>(arena_sizes[s]);
  // Each shard's chunks go as soon as they are copied, so the arena is never
  // held twice.
  store->arena.reserve(base[shards]);
  for (std::size_t s = 0; s < shards; ++s) {
    store->arena.insert(store->arena.end(), arenas[s].data(), arenas[s].data() + arena_sizes[s]);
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

BuiltPathStore build_path_store(const PathSource& paths, ChunkHashFn hash) { return build_with(paths, hash); }

}  // namespace quarn

// The scan's path store build: many paths cut into 16-byte chunks and
// de-duplicated at once on the background pool, giving a ChunkStore.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "quarn-search/src/table/file_sync.h"

namespace quarn {

// One path to store, with its file-name offset. Trivial, so a large array
// of them costs nothing until it is filled.
struct PathToStore {
  std::string_view text;
  std::uint16_t filename_offset;
};

// One path as two pieces laid end to end. When its head is the whole text
// of an earlier path, naming that path lets the build take the chunks that
// lie wholly inside the head from it, instead of cutting and looking them up
// again. The named path must itself be a single piece (an empty head) whose
// text is the same view as this head; otherwise the name is ignored.
struct PathPieces {
  static constexpr std::uint32_t kNoHeadPath = 0xFFFFFFFFu;
  std::string_view head;
  std::string_view tail;
  std::uint16_t filename_offset = 0;
  std::uint32_t head_path = kNoHeadPath;
};

// Paths handed to the build by position, so that a caller need not lay a
// copy of them out: `count` paths, the i-th being at(context, i), or
// pieces(context, i) when that is set instead.
struct PathSource {
  std::size_t count = 0;
  const void* context = nullptr;
  PathToStore (*at)(const void* context, std::size_t i) = nullptr;
  // When set, called once the build reads no more path texts, so that the
  // caller can free them before the store's arena is laid out.
  void (*texts_done)(const void* context) = nullptr;
  PathPieces (*pieces)(const void* context, std::size_t i) = nullptr;
  // Off for a caller that works out each path's ChunkedString itself: the
  // i-th path's chunk numbers start where those of the paths before it end.
  bool want_paths = true;
};

struct BuiltPathStore {
  std::shared_ptr<const ChunkStore> store;
  // One for each input path, in input order; empty without want_paths.
  std::vector<ChunkedString> paths;
};

// Stores every path as ChunkedPathStoreBuilder::push would, one after
// another: each distinct chunk once, and each path's chunk numbers in one
// run. Chunks are de-duplicated in shards by hash, in parallel, so the arena
// order differs from push order; nothing reads that order. Paths are cut at
// 65535 bytes.
BuiltPathStore build_path_store(std::span<const PathToStore> paths);
BuiltPathStore build_path_store(const PathSource& paths);

// The same with another chunk hash, so that tests can make chunks collide.
using ChunkHashFn = std::uint64_t (*)(const Chunk&);
BuiltPathStore build_path_store(std::span<const PathToStore> paths, ChunkHashFn hash);
BuiltPathStore build_path_store(const PathSource& paths, ChunkHashFn hash);

}  // namespace quarn

// Prints every field of a scanned table, so that two builds of the scan can
// be compared by diffing their dumps of one tree.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/walked_table.h"
#include "quarn-search/src/paths/chunk_store.h"

namespace {

// One path as tab-separated fields: its text, the index of its first chunk number, its byte
// length, its file-name offset, then its chunk numbers joined by commas.
void put(std::string& out, const quarn::ChunkedString& path, const quarn::ChunkStore& store) {
  out += quarn::path_text(path, store);
  out += '\t' + std::to_string(path.first) + '\t' + std::to_string(path.byte_len) + '\t' +
         std::to_string(path.filename_offset);
  // A path's chunk numbers are the run chunk_numbers[first, first + chunk_count).
  for (std::size_t c = 0; c < path.chunk_count(); ++c) {
    out += c == 0 ? '\t' : ',';
    out += std::to_string(store.chunk_numbers[path.first + c]);
  }
}

// Writes only once the buffer reaches 64 KiB, unless forced at the end.
void flush(std::string& out, bool force) {
  if (!force && out.size() < (1 << 16)) return;
  std::fwrite(out.data(), 1, out.size(), stdout);
  out.clear();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scan_dump PATH\n");
    return 2;
  }
  logging::set_max_level(logging::Level::Error);
  // Links are not followed, so two dumps of one tree walk the same entries.
  auto walked = benchsupport::walk_table(argv[1], false);
  if (!walked) return 1;
  const quarn::FileSync& sync = walked->sync;
  const quarn::ChunkStore& store = *sync.chunked_paths;
  std::string out;
  out += "files " + std::to_string(sync.files.size()) + " base " + std::to_string(sync.base_count) + " live " +
         std::to_string(sync.live_count) + " indexable " + std::to_string(sync.indexable_count) + " capacity " +
         std::to_string(sync.files.capacity()) + " dirs " + std::to_string(sync.dirs.size()) + " dir_capacity " +
         std::to_string(sync.dirs.capacity()) + " chunks " + std::to_string(store.arena.size()) + " numbers " +
         std::to_string(store.chunk_numbers.size()) + "\n";
  // The arena in its own order; a reordering shows here and in the numbers.
  std::uint64_t hash = 1469598103934665603ull;
  // FNV-1a over every byte of each chunk, in arena order, so a change in any chunk's bytes or in
  // their order changes the sum.
  for (const quarn::Chunk& chunk : store.arena) {
    for (std::uint8_t b : chunk.bytes) hash = (hash ^ b) * 1099511628211ull;
  }
  out += "arena_fnv " + std::to_string(hash) + "\n";
  // Folders come first, each with its index, followed by every file row, including rows past
  // base_count.
  for (std::size_t i = 0; i < sync.dirs.size(); ++i) {
    const quarn::DirItem& d = sync.dirs[i];
    out += "D\t" + std::to_string(i) + '\t';
    put(out, d.path, store);
    out += '\t' + std::to_string(d.frecency.load()) + '\t' + std::to_string(d.dirname_offset) + '\t' +
           std::to_string(d.flags) + '\n';
    flush(out, false);
  }
  for (std::size_t i = 0; i < sync.files.size(); ++i) {
    const quarn::FileItem& f = sync.files[i];
    out += "F\t" + std::to_string(i) + '\t';
    put(out, f.path, store);
    // Atomic fields are read with load(), so the dump shows one value for each field.
    out += '\t' + std::to_string(f.size.load()) + '\t' + std::to_string(f.modified) + '\t' +
           std::to_string(f.parent_dir) + '\t' + std::to_string(f.flags.load()) + '\t' +
           std::to_string(f.git_status_word.load()) + '\t' + std::to_string(f.access_frecency.load()) + '\t' +
           std::to_string(f.modification_frecency.load()) + '\n';
    flush(out, false);
  }
  flush(out, true);
  std::fflush(stdout);
  // stdout is flushed just above, because _Exit neither flushes it nor runs the table's
  // destructors.
  std::_Exit(0);
}

// Builds a picker's file table and path store from seeded generated paths,
// as a scan would, and prints the bytes each file costs.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "quarn-search/src/table/file_sync.h"

#include "quarn-search/src/table/file_builders.h"

namespace {

using namespace quarn;

// Picked uniformly with rng() % std::size(kWords) for folder segments and file-name parts, so the
// same small set of words recurs across many paths, as names do in real trees.
const char* const kWords[] = {
    "src",      "lib",     "core",    "util",     "test",    "tests",    "docs",    "include", "internal",
    "server",   "client",  "common",  "api",      "models",  "views",    "handlers", "config", "build",
    "scripts",  "tools",   "assets",  "images",   "styles",  "components", "pages",  "hooks",   "services",
    "parser",   "lexer",   "runtime", "storage",  "network", "protocol", "cache",   "index",   "search",
    "widgets",  "layout",  "render",  "engine",   "driver",  "kernel",   "memory",  "thread",  "signal",
    "format",   "string",  "vector",  "matrix",   "buffer",  "stream",   "reader",  "writer",  "event",
};
// Each generated path ends with one of these, chosen uniformly, so every file name carries a dot
// suffix.
const char* const kExts[] = {".c", ".h", ".rs", ".ts", ".tsx", ".py", ".go", ".md", ".json", ".cc", ".js", ".txt"};

// The second field of /proc/self/statm counts resident pages, so it is scaled by the page size; if
// the file can't be read, both counts stay 0 and the result is 0.
std::size_t rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return pages_resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The high-water mark of the resident set (VmHWM).
std::size_t peak_rss_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is given in kB: strtoull skips the spaces after the six-character prefix, stops at the
    // unit, and the number is scaled by 1024.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  // Returns 0 when no VmHWM line is found or the file can't be read.
  return 0;
}

// Folders grow as a tree (a new folder extends an existing one), files pick
// folders with a skew, so that names share prefixes as in real trees.
std::vector<std::string> generate(std::size_t count, std::uint64_t seed) {
  // Every draw below comes from this one engine, so a given count and seed yield the same list in
  // the same order on one standard library.
  std::mt19937_64 rng(seed);
  auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
  // The empty string is the base itself, so files can sit directly under it; every other folder is
  // an existing entry plus a word and a slash.
  std::vector<std::string> folders = {""};
  // About one folder per 16 files, plus the base. For example, a count of 1000000 gives 62500 + 1
  // = 62501 folders.
  std::size_t folder_count = count / 16 + 1;
  while (folders.size() < folder_count) {
    const std::string& parent = folders[rng() % folders.size()];
    // A parent that already has five slashes is skipped and a new one is drawn, so folders never
    // exceed five segments.
    if (std::count(parent.begin(), parent.end(), '/') >= 5) continue;
    std::string seg = word();
    // One segment in three becomes a compound of two words joined by an underscore.
    if (rng() % 3 == 0) seg += "_" + word();
    folders.push_back(parent + seg + "/");
  }
  // Duplicate full paths are dropped and drawing goes on, so count must stay below the number of
  // distinct paths the vocabulary can form.
  std::unordered_set<std::string> seen;
  std::vector<std::string> paths;
  paths.reserve(count);
  std::exponential_distribution<double> skew(3.0);
  while (paths.size() < count) {
    // The exponential draw has mean 1/3, so scaling by folders.size()/3 puts the mean index near
    // folders.size()/9, and the folders made first get most files. For example, with 62501 folders
    // a draw of 0.3 gives 6250; the modulo wraps the rare draws that land past the end.
    std::size_t f = static_cast<std::size_t>(skew(rng) * static_cast<double>(folders.size()) / 3.0) % folders.size();
    // The name is word_word; half the time a number below 1000 is appended, and a quarter of the
    // time one more word is prefixed.
    std::string name = word() + "_" + word();
    if (rng() % 2 == 0) name += "_" + std::to_string(rng() % 1000);
    if (rng() % 4 == 0) name = word() + "_" + name;
    // The prefix matches `base` in main, which measures relative paths by cutting it and the slash
    // after it.
    std::string path = "/bench/base/" + folders[f] + name + kExts[rng() % std::size(kExts)];
    if (seen.insert(path).second) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  // File count (default 1000000) and seed (default 42); text without digits parses as 0.
  std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 42;
  const std::filesystem::path base = "/bench/base";

  std::vector<std::string> input = generate(count, seed);
  std::size_t rel_bytes = 0;
  // Each path minus the base and one slash. For example, "/bench/base/src/a.c" is 19 bytes and
  // counts 19 - 11 - 1 = 7.
  for (const auto& p : input) rel_bytes += p.size() - base.native().size() - 1;
  // Heap freed by generate is returned before the baseline, so rss_before holds the input but not
  // the generator's scratch.
  malloc_trim(0);
  std::size_t rss_before = rss_bytes();
  // Reset the high-water mark so that it covers the build alone.
  std::ofstream("/proc/self/clear_refs") << "5";
  auto started = std::chrono::steady_clock::now();

  // The scan: records from entries, folders, table order, then the paths.
  FileSync sync;
  {
    std::vector<BuiltFileItem> built;
    built.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      FileMetadata meta{1 + i % 5000, std::chrono::system_clock::now()};
      built.push_back(file_item_from_entry(input[i], base, std::nullopt, meta));
    }
    std::vector<std::string> folders;
    // A file's folder is its relative path before filename_offset.
    for (const auto& b : built) folders.push_back(b.relative_path.substr(0, b.filename_offset));
    // Sorted and de-duplicated, so a folder's position in this vector is its id, and ids follow
    // byte order.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (auto& b : built) {
      std::string_view folder = std::string_view(b.relative_path).substr(0, b.filename_offset);
      // lower_bound lands on the exact entry, because every file's folder was inserted above.
      b.item.parent_dir = static_cast<std::uint32_t>(
          std::lower_bound(folders.begin(), folders.end(), folder) - folders.begin());
    }
    // Indexable files come before the rest, then files are ordered by folder id, then by file
    // name, so each folder's files sit together.
    std::sort(built.begin(), built.end(), [](const BuiltFileItem& x, const BuiltFileItem& y) {
      bool ix = is_indexable(x.item), iy = is_indexable(y.item);
      if (ix != iy) return ix;
      if (x.item.parent_dir != y.item.parent_dir) return x.item.parent_dir < y.item.parent_dir;
      return std::string_view(x.relative_path).substr(x.filename_offset) <
             std::string_view(y.relative_path).substr(y.filename_offset);
    });
    ChunkedPathStoreBuilder builder = ChunkedPathStoreBuilder::with_capacity(built.size());
    std::vector<DirItem> dirs(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
      auto len = static_cast<std::uint16_t>(folders[i].size());
      // Folder paths go into the store before any file, with their full length as the offset.
      dirs[i].path = builder.push(folders[i], len);
    }
    std::vector<FileItem> items;
    items.reserve(built.size());
    for (auto& b : built) {
      // The path must be pushed before the copy into items, or the table would hold records
      // without their path.
      b.item.path = builder.push(b.relative_path, b.filename_offset);
      if (is_indexable(b.item)) ++sync.indexable_count;
      items.push_back(b.item);
    }
    // Printed before finish(), which consumes the builder.
    std::printf("de-dup map entries before drop: %zu\n", builder.dedup_entries());
    // Nothing has been added or removed yet, so the base and live counts equal the table size.
    sync.base_count = sync.live_count = items.size();
    // The table figure below uses capacity, so the kFileTableSpare spare rows count in the
    // per-file cost.
    sync.files = StableVec<FileItem>(std::move(items), kFileTableSpare);
    sync.dirs = StableVec<DirItem>(std::move(dirs), 0);
    sync.chunked_paths = std::move(builder).finish();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // built, folders and the builder's scratch died with the block; trimming again makes rss_after
  // show what the table keeps.
  malloc_trim(0);
  std::size_t rss_after = rss_bytes();

  const ChunkStore& store = *sync.chunked_paths;
  std::size_t n = sync.files.size();
  std::size_t table = sync.files.capacity() * sizeof(FileItem);
  std::size_t arena = store.arena.capacity() * sizeof(Chunk);
  std::size_t numbers = store.chunk_numbers.capacity() * sizeof(std::uint32_t);
  std::size_t dirs = sync.dirs.capacity() * sizeof(DirItem);
  // The folder table is left out of this figure and printed on its own.
  double per = static_cast<double>(table + arena + numbers) / static_cast<double>(n);

  std::printf("files: %zu, folders: %zu, mean relative path: %.1f bytes, seed %llu\n", n, sync.dirs.size(),
              static_cast<double>(rel_bytes) / static_cast<double>(n), static_cast<unsigned long long>(seed));
  // arena.size() counts distinct chunks, and chunk_numbers.size() counts every reference to one.
  std::printf("chunks: %zu distinct of %zu referenced\n", store.arena.size(), store.chunk_numbers.size());
  std::printf("file table   %10zu bytes  %6.1f per file (%zu-byte records, %zu spare)\n", table,
              static_cast<double>(table) / n, sizeof(FileItem), kFileTableSpare);
  std::printf("chunk arena  %10zu bytes  %6.1f per file\n", arena, static_cast<double>(arena) / n);
  std::printf("chunk numbers%10zu bytes  %6.1f per file\n", numbers, static_cast<double>(numbers) / n);
  std::printf("bytes per file (table + arena + numbers): %.1f\n", per);
  std::printf("folder table %10zu bytes  %6.1f per file (not in the figure above)\n", dirs,
              static_cast<double>(dirs) / n);
  std::printf("RSS growth: %zu bytes, %.1f per file (after malloc_trim)\n", rss_after - rss_before,
              static_cast<double>(rss_after - rss_before) / n);
  std::printf("peak RSS during the build, above the input: %.1f per file (de-dup map and sort scratch included)\n",
              static_cast<double>(peak_rss_bytes() - rss_before) / n);
  std::printf("build time: %.2f s\n", seconds);
  return 0;
}

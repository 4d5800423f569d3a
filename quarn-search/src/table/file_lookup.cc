// The lookup relies on the table order the scan commits: folders sorted by
// path, files by folder and then by name within each run.
#include "quarn-search/src/table/file_lookup.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/text/src/utf8.h"
#include "quarn-search/src/paths/path_writers.h"
#include "quarn-search/src/paths/relative_paths.h"

namespace quarn {

namespace {

// Binary search over the scanned folders, which are sorted bytewise by path. Each probe assembles
// the folder's stored path into a local buffer and compares it whole with `folder`, so "src/"
// matches a stored "src/" but "src" does not.
std::optional<std::uint32_t> find_scanned_dir(const FileSync& sync, std::string_view folder) {
  std::size_t lo = 0;
  // Clamping to dirs.size() keeps mid inside the table even when base_dir_count is larger.
  std::size_t hi = std::min(sync.base_dir_count, sync.dirs.size());
  PathBuffer buf;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    const DirItem& dir = sync.dirs[mid];
    const ChunkStore* store = sync.store_for(dir);
    // A folder whose store is missing ends the search with no match.
    if (store == nullptr) break;
    int c = assemble_path(dir.path, *store, buf.data(), buf.size()).compare(folder);
    if (c == 0) return static_cast<std::uint32_t>(mid);
    if (c < 0) lo = mid + 1; else hi = mid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> find_dir_index(const FileSync& sync, std::string_view folder) {
  if (auto scanned = find_scanned_dir(sync, folder)) return scanned;
  const std::size_t end = sync.dirs.size();
  // Folders added after the scan are in arrival order, so they are scanned one by one. The length
  // test rejects most of them before any bytes are assembled.
  for (std::size_t d = sync.base_dir_count; d < end; ++d) {
    const DirItem& dir = sync.dirs[d];
    if (dir.path.byte_len != folder.size()) continue;
    const ChunkStore* store = sync.store_for(dir);
    if (store != nullptr && path_equals(dir.path, *store, folder)) return static_cast<std::uint32_t>(d);
  }
  return std::nullopt;
}

std::optional<std::size_t> find_file_index(const FileSync& sync, const std::filesystem::path& path,
                                           const std::filesystem::path& base) {
  std::string relative;
  // The lexical strip is tried first because it needs no disk access. Only a path that does not
  // start with base lexically goes through canonicalization, which resolves links.
  if (auto rest = strip_base(path, base)) {
    relative = text::to_valid_utf8(*rest);
  } else if (auto in_base = relative_path_in_base(path, base)) {
    relative = std::move(*in_base);
  } else {
    return std::nullopt;
  }

  // "src/lib/a.c" splits into folder "src/lib/" and name "a.c", since folder paths keep their
  // trailing separator; a bare name gets folder "", the base.
  std::size_t name_at = filename_offset_of(relative);
  std::string_view folder = std::string_view(relative).substr(0, name_at);
  std::string_view name = std::string_view(relative).substr(name_at);

  // Base items: folder by binary search, then the name within each run.
  std::optional<std::uint32_t> dir_index = find_scanned_dir(sync, folder);
  if (dir_index && sync.chunked_paths) {
    const ChunkStore& store = *sync.chunked_paths;
    std::size_t base_count = std::min(sync.base_count, sync.files.size());
    std::size_t indexable = std::min(sync.indexable_count, base_count);
    // Orders by (parent_dir, file name), the order each run was committed in. A differing parent
    // decides by index alone, so names are assembled only once a probe lands inside the target
    // folder's run.
    auto search = [&](std::size_t lo, std::size_t hi) -> std::optional<std::size_t> {
      PathBuffer buf;
      while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        const FileItem& item = sync.files[mid];
        int c;
        if (item.parent_dir != *dir_index) {
          c = item.parent_dir < *dir_index ? -1 : 1;
        } else {
          c = stored_file_name(item.path, store, buf).compare(name);
        }
        if (c == 0) return mid;
        if (c < 0) lo = mid + 1; else hi = mid;
      }
      return std::nullopt;
    };
    // The indexable items and the other base items are two separately sorted runs, so each is
    // searched on its own.
    if (auto hit = search(0, indexable)) return hit;
    if (auto hit = search(indexable, base_count)) return hit;
  }

  // Added items: linear, each compared whole.
  std::size_t end = sync.files.size();
  // Items from base_count on are in arrival order and may live in either store, so each is
  // compared whole after a cheap length check.
  for (std::size_t i = sync.base_count; i < end; ++i) {
    const FileItem& item = sync.files[i];
    if (item.path.byte_len != relative.size()) continue;
    const ChunkStore* store = sync.store_for(item);
    if (store != nullptr && path_equals(item.path, *store, relative)) return i;
  }
  return std::nullopt;
}

}  // namespace quarn

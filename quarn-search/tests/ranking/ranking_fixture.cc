// Builds the in-memory tables of the ranking tests.
#include "quarn-search/tests/ranking/ranking_fixture.h"

#include <algorithm>
#include <cstring>

namespace quarn::testing {

// Copies the path in kChunkSize pieces onto the arena and records each piece's arena index in
// chunk_numbers; the result starts at the first of those consecutive entries. An empty path adds
// no chunk, and the length is kept in 16 bits.
ChunkedString push_path(ChunkStore& store, std::string_view path, std::uint16_t filename_offset) {
  ChunkedString s;
  s.first = static_cast<std::uint32_t>(store.chunk_numbers.size());
  s.byte_len = static_cast<std::uint16_t>(path.size());
  s.filename_offset = filename_offset;
  for (std::size_t at = 0; at < path.size(); at += kChunkSize) {
    Chunk c;
    std::size_t take = std::min(kChunkSize, path.size() - at);
    std::memcpy(c.bytes.data(), path.data() + at, take);
    store.chunk_numbers.push_back(static_cast<std::uint32_t>(store.arena.size()));
    store.arena.push_back(c);
  }
  return s;
}

// Byte offset just after the last '/', or 0 when there is none: "docs/guide.MD" gives 5.
std::uint16_t name_offset_of(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? 0 : static_cast<std::uint16_t>(slash + 1);
}

std::string path_of(const ChunkedString& path, const ChunkStore& store) { return path_text(path, store); }

// The reference comes from emplace_back and is invalidated when a later add reallocates files.
FileItem& Table::add(const FileSpec& spec) {
  FileItem& f = files.emplace_back();
  f.path = push_path(store, spec.path, name_offset_of(spec.path));
  f.set_git_status(spec.git);
  f.access_frecency = spec.access;
  f.modification_frecency = spec.modification;
  f.modified = spec.modified;
  return f;
}

DirItem& Table::add_dir(std::string_view path, std::int32_t frecency) {
  DirItem& d = dirs.emplace_back();
  // A folder path has no file name, so its filename offset is its full length.
  d.path = push_path(store, path, static_cast<std::uint16_t>(path.size()));
  // The trailing slash is dropped before the name is found: "src/notes.md/" gives offset 4, and
  // the empty root stays empty with offset 0.
  std::string_view trimmed = path.empty() ? path : path.substr(0, path.size() - 1);
  d.dirname_offset = name_offset_of(trimmed);
  d.frecency = frecency;
  return d;
}

// Files keep the order of specs, which the tests' ordered expectations rely on.
Table make_table(const std::vector<FileSpec>& specs) {
  Table t;
  t.files.reserve(specs.size());
  for (const auto& s : specs) t.add(s);
  return t;
}

}  // namespace quarn::testing

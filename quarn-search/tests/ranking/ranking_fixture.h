// A small in-memory file table for the ranking tests: paths pushed into a
// chunk store, with git status, frecency and times set per file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-search/src/table/file_sync.h"

namespace quarn::testing {

// Appends the path's chunks to the store and returns its ChunkedString.
ChunkedString push_path(ChunkStore& store, std::string_view path, std::uint16_t filename_offset);

// Offset just past the last "/" (0 when there is none).
std::uint16_t name_offset_of(std::string_view path);

std::string path_of(const ChunkedString& path, const ChunkStore& store);

struct FileSpec {
  std::string path;
  std::optional<std::uint32_t> git = std::nullopt;
  std::int16_t access = 0;
  std::int16_t modification = 0;
  std::uint64_t modified = 0;
};

struct Table {
  ChunkStore store;
  std::vector<FileItem> files;
  std::vector<DirItem> dirs;

  FileItem& add(const FileSpec& spec);
  FileItem& add(std::string_view path) { return add(FileSpec{std::string(path)}); }
  // A folder path with its trailing "/"; the name starts after the one
  // before it.
  DirItem& add_dir(std::string_view path, std::int32_t frecency = 0);

  std::string path(const FileItem& f) const { return path_of(f.path, store); }
  std::string path(const DirItem& d) const { return path_of(d.path, store); }
};

Table make_table(const std::vector<FileSpec>& specs);

}  // namespace quarn::testing

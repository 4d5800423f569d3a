// Building a file's record from a walked entry or a path: its size, its
// time, its relative path and the binary flag from its extension.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn-search/src/table/records.h"

namespace quarn {

// The file name's extension is one of the 148 known binary formats
// (exact, case-sensitive).
bool is_binary_extension(std::string_view path);

struct FileMetadata {
  std::uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
};

// A file record whose path is not yet stored: the relative path and its
// name offset travel beside it until the caller pushes them into a store.
struct BuiltFileItem {
  FileItem item;
  std::string relative_path;
  std::uint16_t filename_offset = 0;
};

// The file's size and time (following links); none when it cannot be read.
std::optional<FileMetadata> read_file_metadata(const std::filesystem::path& path);

BuiltFileItem file_item_from_entry(const std::filesystem::path& entry, const std::filesystem::path& base,
                                   std::optional<std::uint32_t> git_status,
                                   const std::optional<FileMetadata>& metadata);
// Reads the metadata itself (following links).
BuiltFileItem build_file_item(const std::filesystem::path& path, const std::filesystem::path& base,
                              std::optional<std::uint32_t> git_status);

}  // namespace quarn

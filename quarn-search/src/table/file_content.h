// Reading a file's bytes for the binary test and for callers that need the
// start of its content; both read through caller buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "quarn-search/src/table/records.h"

namespace quarn {

// Sets the binary flag when the file's first `limit` bytes hold a NUL byte.
// An empty file is not read, nor anything but a regular file, which is
// opened without blocking. Reading stops at the first NUL: the rest cannot
// change the answer.
void detect_binary_content(FileItem& item, const std::filesystem::path& path, std::span<char> buffer,
                           std::uint64_t limit = UINT64_MAX);

// The same test on the file alone, for callers that read before they take
// a lock and set the flag under it.
bool has_binary_content(const std::filesystem::path& path, std::span<char> buffer, std::uint64_t limit = UINT64_MAX);

// Reads the start of the item's file into buffer; 0 on any failure.
std::size_t read_file_content(const FileItem& item, const ChunkStore& store, std::string_view base,
                              std::span<char> buffer);

}  // namespace quarn

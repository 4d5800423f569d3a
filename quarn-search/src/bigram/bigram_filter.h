// Content checks over the file table. For now this holds the binary check
// that every scan runs on the files it does not index by content.
#pragma once

#include <span>
#include <string_view>

#include "quarn-search/src/table/file_sync.h"

namespace quarn {

// Largest file the binary check reads.
inline constexpr std::uint64_t kSniffMaxSize = 10485760;

// Sets the binary flag of each listed file of 1 byte to 10 MiB that holds a
// NUL byte, reading the files one after another on the calling thread.
// Empty and larger files are not read.
void sniff_large_files_binary(std::span<FileItem> files, std::string_view base, const ChunkStore& arena);

}  // namespace quarn

// Writers that lay a stored path out as text: the absolute path in a fixed
// buffer, and the file-name part. Nothing here allocates but `out`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn-search/src/paths/chunk_store.h"

namespace quarn {

inline constexpr std::size_t kPathBufferSize = 4096;
using PathBuffer = std::array<char, kPathBufferSize>;

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

inline bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// Fills buf with base, one separator (unless base is empty or already ends
// with one) and the relative path, cut at 4096 bytes. Returns the length.
std::size_t write_absolute_path(const ChunkedString& path, const ChunkStore& store, std::string_view base,
                                PathBuffer& buf, char separator = kSeparator);

// The absolute path that write_absolute_path lays out, or none when it is
// longer than the buffer: a cut path names another file.
std::optional<std::string_view> whole_absolute_path(const ChunkedString& path, const ChunkStore& store,
                                                    std::string_view base, PathBuffer& buf);

// The path's bytes, cut at `limit`, as a view into buf.
std::string_view assemble_path(const ChunkedString& path, const ChunkStore& store, char* buf, std::size_t limit);

// The file-name slice of a stored path, through a 4096-byte buffer.
std::string_view stored_file_name(const ChunkedString& path, const ChunkStore& store, PathBuffer& buf);

// Replaces `out` with the path's file name.
void write_file_name(const ChunkedString& path, const ChunkStore& store, std::string& out);

// The offset just past the last '/' or '\\', 0 when there is none.
std::uint16_t filename_offset_of(std::string_view relative_path);

}  // namespace quarn

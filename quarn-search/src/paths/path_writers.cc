// Stored paths laid out as text, through caller buffers, so that the hot
// paths of search and lookup never allocate.
#include "quarn-search/src/paths/path_writers.h"

#include <algorithm>
#include <cstring>

namespace quarn {

std::string_view assemble_path(const ChunkedString& path, const ChunkStore& store, char* buf, std::size_t limit) {
  // The view points into buf and is valid only until buf is written again.
  return {buf, copy_path_bytes(path, store, buf, limit)};
}

std::string_view stored_file_name(const ChunkedString& path, const ChunkStore& store, PathBuffer& buf) {
  std::string_view whole = assemble_path(path, store, buf.data(), buf.size());
  // The offset can lie at or past the copied length, for instance when the 4096-byte buffer cut
  // the path. The name is then empty.
  if (path.filename_offset >= whole.size()) return {};
  return whole.substr(path.filename_offset);
}

std::size_t write_absolute_path(const ChunkedString& path, const ChunkStore& store, std::string_view base,
                                PathBuffer& buf, char separator) {
  // A base longer than the buffer is cut, and then neither the separator nor any path bytes fit.
  std::size_t len = std::min(base.size(), buf.size());
  std::memcpy(buf.data(), base.data(), len);
  if (!base.empty() && base.back() != separator && len < buf.size()) buf[len++] = separator;
  return len + copy_path_bytes(path, store, buf.data() + len, buf.size() - len);
}

std::optional<std::string_view> whole_absolute_path(const ChunkedString& path, const ChunkStore& store,
                                                    std::string_view base, PathBuffer& buf) {
  // Repeats the separator rule of write_absolute_path with its default separator, so this length
  // check matches what will be written. For example, base "/home/u" and a 10-byte path need 18
  // bytes.
  const std::size_t sep = base.empty() || base.back() == kSeparator ? 0 : 1;
  if (base.size() + sep + path.byte_len > buf.size()) return std::nullopt;
  return std::string_view(buf.data(), write_absolute_path(path, store, base, buf));
}

void write_file_name(const ChunkedString& path, const ChunkStore& store, std::string& out) {
  PathBuffer buf;
  // The buffer lives on the stack, and assign copies the name out of it before it goes away.
  out.assign(stored_file_name(path, store, buf));
}

std::uint16_t filename_offset_of(std::string_view relative_path) {
  std::size_t cut = relative_path.find_last_of("/\\");
  if (cut == std::string_view::npos) return 0;
  // find_last_of looks for both '/' and '\\' on every platform. The clamp keeps a cut past 65535
  // within 16 bits.
  return static_cast<std::uint16_t>(std::min<std::size_t>(cut + 1, 0xFFFF));
}

}  // namespace quarn

// Record helpers: the indexable test and the writers that lay out the
// parts of a file's or a folder's stored path.
#include "quarn-search/src/table/records.h"

#include <algorithm>

namespace quarn {

bool is_indexable(const FileItem& item) {
  std::uint64_t size = item.size.load(std::memory_order_relaxed);
  return !item.has_flag(file_flags::kBinary) && size >= 1 && size <= kMaxIndexableSize;
}

std::size_t write_absolute_path(const FileItem& item, const ChunkStore& store, std::string_view base,
                                PathBuffer& buf, char separator) {
  return write_absolute_path(item.path, store, base, buf, separator);
}

void write_dir_prefix(const FileItem& item, const ChunkStore& store, std::string& out) {
  PathBuffer buf;
  std::string_view whole = assemble_path(item.path, store, buf.data(), buf.size());
  out.assign(whole.substr(0, std::min<std::size_t>(item.path.filename_offset, whole.size())));
}

void write_dir_name(const DirItem& dir, const ChunkStore& store, std::string& out) {
  out.clear();
  if (dir.dirname_offset >= dir.path.byte_len) return;
  PathBuffer buf;
  std::string_view whole = assemble_path(dir.path, store, buf.data(), buf.size());
  if (dir.dirname_offset < whole.size()) out.assign(whole.substr(dir.dirname_offset));
}

}  // namespace quarn

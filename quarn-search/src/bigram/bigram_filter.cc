// The scan's binary check: one path buffer and one 16 KiB read buffer serve
// every file, so checking a large table allocates nothing per file.
#include "quarn-search/src/bigram/bigram_filter.h"

#include <array>
#include <filesystem>

#include "platform/log/src/log.h"
#include "quarn-search/src/table/file_content.h"

namespace quarn {

void sniff_large_files_binary(std::span<FileItem> files, std::string_view base, const ChunkStore& arena) {
  logging::Span span("Sniffing Large Files Binary");
  auto entered = span.enter();
  PathBuffer path_buf;
  std::array<char, 16384> content;
  for (FileItem& item : files) {
    std::uint64_t size = item.size.load(std::memory_order_relaxed);
    if (size < 1 || size > kSniffMaxSize) continue;
    std::size_t len = write_absolute_path(item, arena, base, path_buf);
    detect_binary_content(item, std::filesystem::path(std::string_view(path_buf.data(), len)), content);
  }
}

}  // namespace quarn

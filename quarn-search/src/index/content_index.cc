// The overlay is taken after the picker lock and held only for one update;
// the file is read before its lock is taken.
#include "quarn-search/src/index/content_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace quarn {
namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

void start_bigram_overlay(FileSync& sync) {
  sync.bigram_overlay = std::make_shared<SharedBigramOverlay>(bigram_overlay_new(sync.indexable_count));
}

void install_bigram_index(FilePicker& picker, BigramFilter filter) {
  FileSync& sync = picker.sync_data;
  sync.bigram_index = std::make_shared<const BigramFilter>(std::move(filter));
  if (sync.bigram_overlay && sync.bigram_overlay->read()->base_file_count == sync.indexable_count) return;
  start_bigram_overlay(sync);
}

void overlay_record_modified(const FileSync& sync, std::size_t index, const std::filesystem::path& path) {
  if (!sync.bigram_overlay || index >= sync.base_count) return;
  if (index >= sync.bigram_overlay->read()->base_file_count) return;
  std::optional<std::string> content = read_whole_file(path);
  if (!content) return;
  overlay_update_file(*sync.bigram_overlay->write(), index, *content);
}

void overlay_record_removed(const FileSync& sync, std::size_t index) {
  if (!sync.bigram_overlay || index >= sync.base_count) return;
  overlay_mark_removed(*sync.bigram_overlay->write(), index);
}

}  // namespace quarn

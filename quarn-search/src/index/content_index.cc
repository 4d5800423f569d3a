// The overlay is taken after the picker lock and held only for one update;
// a changed file is read later, on the background pool, with no lock held.
#include "quarn-search/src/index/content_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "quarn-search/src/base/parallelism.h"

namespace quarn {
namespace {

// At most what the index build reads of a file, and only from a regular
// file opened without blocking: a FIFO or a device in place of an indexed
// file must not stall the read or fill memory.
std::optional<std::string> read_indexable_prefix(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    content.emplace(std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)),
                                            kIndexReadLimit),
                    '\0');
    std::size_t filled = 0;
    while (filled < content->size()) {
      ssize_t n = ::read(fd, content->data() + filled, content->size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (filled == 0 && !content->empty()) {
      content.reset();
    } else {
      content->resize(filled);
    }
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
  std::uint64_t ticket = 0;
  {
    auto overlay = sync.bigram_overlay->write();
    if (index >= overlay->base_file_count) return;
    ticket = overlay_begin_read(*overlay, index);
  }
  // The read runs on the background pool, with neither the picker's lock
  // nor the overlay's held while it waits on the disk; until it lands the
  // file is a candidate for every search.
  background_pool().spawn([overlay = sync.bigram_overlay, path, index, ticket] {
    std::optional<std::string> content = read_indexable_prefix(path);
    overlay_finish_read(*overlay->write(), index, ticket, content);
  });
}

bool overlay_reads_pending(const FileSync& sync) {
  return sync.bigram_overlay && !sync.bigram_overlay->read()->unread.empty();
}

void overlay_record_removed(const FileSync& sync, std::size_t index) {
  if (!sync.bigram_overlay || index >= sync.base_count) return;
  overlay_mark_removed(*sync.bigram_overlay->write(), index);
}

}  // namespace quarn

// read_file_for_grep: checks before the open, then open, fstat and a read
// loop that retries interrupted reads.
#include "quarn-search/src/grep/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quarn-search/src/paths/path_writers.h"

namespace quarn {

namespace {

// Closes the descriptor on every return path of the reader. Copying is deleted so that one
// descriptor is never closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ReadBuffer::ReadBuffer(std::size_t capacity) : data_(new char[capacity]), capacity_(capacity) {}

char* ReadBuffer::prepare(std::size_t size) {
  // Grows only when asked for more. The old contents are dropped, not copied, so any earlier view
  // into the buffer is invalid after a growing call.
  if (size > capacity_) {
    data_.reset(new char[size]);
    capacity_ = size;
  }
  return data_.get();
}

bool absolute_path_fits(const ChunkedString& path, std::string_view base) {
  // A separator is counted unless base is empty or already ends in one. Example: base "/repo" (5
  // bytes) and path "src/a.c" (7 bytes) need 13 bytes, which must stay below kPathBufferSize so
  // the NUL still fits.
  std::size_t sep = base.empty() || is_path_separator(base.back()) ? 0 : 1;
  return base.size() + sep + path.byte_len < kPathBufferSize;
}

std::optional<std::string_view> read_file_for_grep(const FileItem& item, ReadBuffer& buffer, const ChunkStore& store,
                                                   std::string_view base, const ContentCacheBudget& budget) {
  if (item.has_flag(file_flags::kBinary)) return std::nullopt;
  const std::uint64_t size = item.size.load(std::memory_order_relaxed);
  if (size == 0 || size > budget.max_file_size) return std::nullopt;
  // A cut path would name another file.
  if (!absolute_path_fits(item.path, base)) return std::nullopt;
  PathBuffer path;
  std::size_t len = write_absolute_path(item.path, store, base, path);
  // open needs a NUL-terminated path, and absolute_path_fits left room for the terminator.
  path[len] = '\0';

  Fd fd(::open(path.data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // fstat runs on the opened descriptor, so the regular-file test checks the object that is
  // actually read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  char* data = buffer.prepare(size);
  std::size_t filled = 0;
  // Reads exactly the indexed size; any extra bytes in a grown file are never read.
  while (filled < size) {
    ssize_t n = ::read(fd.get(), data + filled, size - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return std::nullopt;  // shrank since it was indexed
    filled += static_cast<std::size_t>(n);
  }
  return std::string_view(data, filled);
}

}  // namespace quarn

// The binary test stops at the first NUL byte; a failed open or read is
// logged and leaves the record unchanged.
#include "quarn-search/src/table/file_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/log/src/log.h"
#include "platform/text/src/utf8.h"

namespace quarn {
namespace {

// Log target shared by the open and read failure messages below.
constexpr std::string_view kTypesTarget = "quarn_search::types";

}  // namespace

// A size of zero recorded on the item skips the open entirely. This function only ever sets the
// flag and never clears it, so a record already flagged stays binary.
void detect_binary_content(FileItem& item, const std::filesystem::path& path, std::span<char> buffer,
                           std::uint64_t limit) {
  if (item.size.load(std::memory_order_relaxed) == 0) return;
  if (has_binary_content(path, buffer, limit)) item.set_flag(file_flags::kBinary);
}

// With an empty buffer the loop could never read anything, so the answer is false at once.
bool has_binary_content(const std::filesystem::path& path, std::span<char> buffer, std::uint64_t limit) {
  if (buffer.empty()) return false;
  // O_NONBLOCK keeps the open itself from waiting on a FIFO or device. Such a file is then never
  // read, because the check below sets the limit to zero.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    logging::error(kTypesTarget, "Failed to open indexed file", {{"path", text::to_valid_utf8(path.native())}});
    return false;
  }
  bool binary = false;
  struct stat st {};
  // A failed fstat, or anything but a regular file, sets the limit to zero, so the loop is skipped
  // and the answer is false.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) limit = 0;
  while (limit > 0) {
    // Each read asks for the smaller of the buffer size and what is left of the limit: a limit of
    // 10000 with a 4096-byte buffer reads 4096, 4096 and then 1808 bytes.
    ssize_t n = ::read(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit)));
    if (n < 0) {
      if (errno == EINTR) continue;
      logging::error(kTypesTarget, "Failed to read file chunk", {{"e", std::strerror(errno)}});
      break;
    }
    if (n == 0) break;
    limit -= static_cast<std::uint64_t>(n);
    if (std::memchr(buffer.data(), 0, static_cast<std::size_t>(n)) != nullptr) {
      binary = true;
      break;
    }
  }
  ::close(fd);
  return binary;
}

std::size_t read_file_content(const FileItem& item, const ChunkStore& store, std::string_view base,
                              std::span<char> buffer) {
  PathBuffer path;
  std::size_t len = write_absolute_path(item, store, base, path);
  // A path that fills the whole buffer leaves no room for the terminating NUL, so it counts as a
  // failure.
  if (len >= path.size()) return 0;
  path[len] = '\0';
  int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A read error throws away the bytes already read, so callers see 0 rather than a partial
      // prefix.
      filled = 0;
      break;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return filled;
}

}  // namespace quarn

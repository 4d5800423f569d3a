// Parsing ignore files into rules and matching paths against them. Files are
// opened non-blocking and checked with fstat before a byte is read.
#include "platform/walk/src/ignore_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace walk {

IgnoreRules IgnoreRules::parse(std::string_view text, bool fold_case) {
  IgnoreRules rules;
  // A UTF-8 byte-order mark is these three bytes, so a file that starts with one loses exactly
  // them before the first line is split off.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // With no newline left, the remainder is the last line and the loop ends. A final newline
    // leaves an empty remainder, so no extra empty line is parsed.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank and comment lines give no pattern; the rest keep their file order, which matched()
    // relies on.
    if (auto p = parse_pattern(line, fold_case)) rules.add(std::move(*p));
  }
  return rules;
}

Match IgnoreRules::matched(std::string_view path, bool is_dir) const {
  if (patterns_.empty()) return Match::None;
  size_t slash = path.rfind('/');
  std::string_view basename = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Scanning backwards makes the last matching rule in file order decide. For example, "*.log"
  // followed by "!keep.log" gives Whitelist for "keep.log".
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->matches(path, basename, is_dir)) return it->negated ? Match::Whitelist : Match::Ignore;
  }
  return Match::None;
}

std::optional<std::string> read_regular_file(int dirfd, const char* name, bool no_follow) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (no_follow ? O_NOFOLLOW : 0);
  int fd = openat(dirfd, name, flags);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Non-regular files such as FIFOs or devices are closed here without a single byte being read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string out;
  // The buffer is sized from st_size so most files fill it in one read. A file that is longer than
  // fstat said reaches the doubling step; a reported size of 0 becomes 4096 on the first pass.
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() * 2 + 4096);
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    // A read cut short by a signal is retried rather than treated as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(got);
  return out;
}

}  // namespace walk

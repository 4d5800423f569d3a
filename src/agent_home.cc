// The agent home, its custom prompts and the front-matter reader shared with
// skills. Read-only and quiet: whatever cannot be read is simply left out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/text/src/utf8.h"
#include "src/registry.h"

namespace fs = std::filesystem;

namespace tavro {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// A name whose only full stop leads it (".md") has no extension, nor has "..".
NameParts split_extension(std::string_view name) {
  if (name == "..") return {name, std::nullopt};
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

std::optional<fs::path> agent_home() try {
  if (const char* value = std::getenv("TAVRO_HOME")) {
    std::string_view home(value);
    if (!home.empty() && text::is_valid_utf8(home)) return fs::path(home);
  }
  // HOME is taken as raw bytes: a non-UTF-8 home folder is still a folder.
  if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') {
    return fs::path(value) / ".tavro";
  }
  return std::nullopt;
} catch (...) {
  return std::nullopt;
}

std::optional<fs::path> prompts_dir() try {
  auto home = agent_home();
  if (!home) return std::nullopt;
  return *home / "prompts";
} catch (...) {
  return std::nullopt;
}

std::optional<std::string> read_utf8_file(const fs::path& path) try {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // Should the entry be swapped for a FIFO after the check, O_NONBLOCK keeps
  // the open from waiting for a writer and fstat turns it away.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  std::string content;
  if (info.st_size > 0) content.reserve(static_cast<size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  if (!text::is_valid_utf8(content)) return std::nullopt;
  return content;
} catch (...) {
  return std::nullopt;
}

std::vector<PromptEntry> load_prompts(const fs::path& dir, const FolderOpener& open) {
  std::vector<PromptEntry> prompts;
  try {
    auto entries = list_folder(dir, open);
    if (!entries) return prompts;
    for (const FolderEntry& listed : *entries) {
      const fs::path& path = listed.path;
      const fs::path name = path.filename();
      NameParts parts = split_extension(name.native());
      if (parts.extension != "md") continue;
      if (!text::is_valid_utf8(parts.stem)) continue;
      // The name alone qualifies an entry: a folder or a FIFO called x.md is
      // still prompt x, only without a description.
      PromptEntry entry{std::string(parts.stem), std::nullopt};
      if (auto content = read_utf8_file(path)) entry.description = front_matter_value(*content, "description");
      prompts.push_back(std::move(entry));
    }
  } catch (...) {
    // Out of memory: keep what was listed so far.
  }
  std::ranges::stable_sort(prompts, {}, &PromptEntry::name);
  return prompts;
}

std::optional<std::string> front_matter_value(std::string_view text, std::string_view key) try {
  std::string_view rest;
  if (text.starts_with("---\n")) {
    rest = text.substr(4);
  } else if (text.starts_with("---\r\n")) {
    rest = text.substr(5);
  } else {
    return std::nullopt;
  }
  // The closing line needs a line break before it, so a "---" right after
  // the opening line does not close the block.
  size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view block = rest.substr(0, close);

  while (!block.empty()) {
    size_t newline = block.find('\n');
    std::string_view line = block.substr(0, newline);
    if (newline == std::string_view::npos) {
      block = {};
    } else {
      block.remove_prefix(newline + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }

    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (text::trim_white_space(line.substr(0, colon)) != key) continue;

    // Quotes are stripped, not paired: each end loses all of its own.
    std::string_view value = text::trim_white_space(line.substr(colon + 1));
    while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
    value = text::trim_white_space(value);
    // The first line with the key decides, even when it is empty.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
} catch (...) {
  return std::nullopt;
}

}  // namespace tavro

// The system's listing is readdir: d_type when the file system gives it,
// else one lstat-like look-up relative to the open folder.
#include "src/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace tavro {

namespace {

// Any mode outside the listed kinds maps to unknown, so a successful stat always yields a type.
std::optional<fs::file_type> type_of_mode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return fs::file_type::directory;
    case S_IFREG: return fs::file_type::regular;
    case S_IFLNK: return fs::file_type::symlink;
    case S_IFIFO: return fs::file_type::fifo;
    case S_IFSOCK: return fs::file_type::socket;
    case S_IFCHR: return fs::file_type::character;
    case S_IFBLK: return fs::file_type::block;
    default: return fs::file_type::unknown;
  }
}

std::optional<fs::file_type> type_of_entry(DIR* dir, const dirent& entry) {
  // A d_type the file system filled in is used as it is; DT_UNKNOWN and any other value fall
  // through to a stat.
  switch (entry.d_type) {
    case DT_DIR: return fs::file_type::directory;
    case DT_REG: return fs::file_type::regular;
    case DT_LNK: return fs::file_type::symlink;
    case DT_FIFO: return fs::file_type::fifo;
    case DT_SOCK: return fs::file_type::socket;
    case DT_CHR: return fs::file_type::character;
    case DT_BLK: return fs::file_type::block;
    default: break;
  }
  struct stat info {};
  // The look-up is relative to the open folder's descriptor and does not follow links, so a link
  // reports itself; a failed look-up leaves the type absent, but the entry is still listed.
  if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return type_of_mode(info.st_mode);
}

class SystemFolderReader : public FolderReader {
 public:
  SystemFolderReader(fs::path dir, DIR* handle) : dir_(std::move(dir)), handle_(handle) {}
  // The reader owns the handle and closes it exactly once; copying is deleted so two readers never
  // close the same handle.
  ~SystemFolderReader() override { ::closedir(handle_); }
  SystemFolderReader(const SystemFolderReader&) = delete;
  SystemFolderReader& operator=(const SystemFolderReader&) = delete;

  std::expected<std::optional<FolderEntry>, std::error_code> next() override {
    for (;;) {
      // readdir returns null both at the end and on error, and only errno, cleared just before,
      // tells the two apart.
      errno = 0;
      const dirent* entry = ::readdir(handle_);
      if (entry == nullptr) {
        if (errno == 0) return std::nullopt;
        return std::unexpected(std::error_code(errno, std::generic_category()));
      }
      // Skipped entries loop straight back to the next read rather than returning.
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      return FolderEntry{dir_ / entry->d_name, type_of_entry(handle_, *entry)};
    }
  }

 private:
  fs::path dir_;
  DIR* handle_;
};

}  // namespace

std::unique_ptr<FolderReader> open_folder(const fs::path& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return nullptr;
  try {
    // If building the reader throws, the handle has no owner yet, so it is closed here before the
    // exception is rethrown.
    return std::make_unique<SystemFolderReader>(dir, handle);
  } catch (...) {
    ::closedir(handle);
    throw;
  }
}

std::optional<std::vector<FolderEntry>> list_folder(const fs::path& dir, const FolderOpener& open) {
  std::unique_ptr<FolderReader> reader = open(dir);
  if (!reader) return std::nullopt;
  std::vector<FolderEntry> entries;
  // The counter is reset after each entry read, so only errors in a row count: three errors, an
  // entry, then three more errors go on reading, while four in a row stop the listing and return
  // the entries read so far.
  for (size_t failures = 0; failures < kListingFailuresInARow;) {
    auto step = reader->next();
    if (!step) {
      ++failures;
      continue;
    }
    // An empty step is the end of the listing.
    if (!*step) break;
    entries.push_back(std::move(**step));
    failures = 0;
  }
  return entries;
}

}  // namespace tavro

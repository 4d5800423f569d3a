// The debouncer's memory of which paths exist and what file each names, so
// that a rename onto a path, or a replacement, is told apart from a new path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/fswatch/src/event_source.h"

namespace fswatch {

struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct CachedFile {
  FileId id;
  bool folder = false;
  bool operator==(const CachedFile&) const = default;
};

// Entries are kept per folder, by name, so that a tree costs little more
// than its names and a folder's subtree is one range of folder keys.
// Not thread-safe; the debouncer guards it with its lock.
class FileIdCache {
 public:
  // Reads the identity of the path and, when Recursive, of everything below
  // it (links are not followed). A path that cannot be read is left out.
  void add_path(const std::string& path, RecursiveMode mode);
  // The path alone, as it is: a link is recorded as the link.
  void add_entry(const std::string& path);
  // Paths are absolute; a trailing '/' is ignored.
  void insert(std::string_view path, CachedFile file);
  // Forgets the path and everything below it.
  void remove_path(std::string_view path);
  // Moves the path and everything below it to the new name.
  void rename_path(std::string_view from, std::string_view to);
  // Takes over every entry of the other cache; its entries win.
  void merge(FileIdCache&& other);

  std::optional<CachedFile> cached(std::string_view path) const;
  bool contains(std::string_view path) const { return cached(path).has_value(); }
  size_t size() const { return size_; }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Names = std::unordered_map<std::string, CachedFile, NameHash, std::equal_to<>>;

  // Folder path -> its entries by name.
  std::map<std::string, Names, std::less<>> folders_;
  size_t size_ = 0;
};

}  // namespace fswatch

// The debouncer's memory of which paths exist and what file each names, so
// that a rename onto a path, or a replacement, is told apart from a new path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fswatch/src/event_source.h"
#include "platform/fswatch/src/path_tree.h"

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

// Entries are kept per folder, in a tree of folder names, so that a
// folder's subtree is one node. A whole tree is registered, so an entry is
// small: a 64-bit hash of its name (two names of one folder whose hashes
// collide count as one), its inode, and an index into the few devices seen.
// Not thread-safe; the debouncer guards it with its lock.
class FileIdCache {
 private:
  enum : uint8_t { kFile = 0, kFolder = 1, kGone = 2 };
  struct Slot {
    uint64_t hash;
    uint64_t inode;
    uint32_t device;
    uint8_t state;
  };
  // One folder's entries, sorted by hash and packed field by field: the
  // hashes, the inodes as 32-bit offsets from the smallest when they fit,
  // the state with the device index in a byte when it fits. Those gone are
  // marked in place until they are many, and a short unsorted run holds
  // the newest ones: single changes stay cheap in a folder of many entries.
  class Folder {
   public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Folder& operator=(Folder&& other) noexcept;

    // A folder key with no entries, as a listing of an empty folder leaves.
    static Folder key_only();
    // The folder is a key (possibly of no entries), as one registered is
    // until its subtree is removed.
    bool used() const { return block_ != nullptr; }
    size_t live() const;
    std::optional<Slot> find(uint64_t hash) const;
    // Adds or replaces one entry.
    void put(Slot slot);
    // Adds a whole listing; the later of two equal hashes wins, and they
    // win over the entries here.
    void put_all(std::vector<Slot> slots);
    void remove(uint64_t hash);
    // The live entries, sorted and unique.
    std::vector<Slot> slots() const;
    void map_devices(const std::vector<uint32_t>& device_of);

   private:
    struct Block;
    Slot at(size_t i) const;
    bool write(size_t i, const Slot& slot);
    size_t sorted_index(uint64_t hash) const;
    void assign(const std::vector<Slot>& sorted);

    Block* block_ = nullptr;
  };

 public:
  FileIdCache();
  ~FileIdCache();
  FileIdCache(FileIdCache&&) noexcept;
  FileIdCache& operator=(FileIdCache&&) noexcept;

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

  // The entries of one folder's listing, added together when it ends: far
  // cheaper than insert() for each.
  class Listing {
   public:
    Listing(FileIdCache& cache, std::string_view folder);
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    void add(std::string_view name, CachedFile file);

   private:
    FileIdCache& cache_;
    std::string folder_;
    std::vector<Slot> slots_;
    // A listing's entries share the folder's device.
    uint64_t device_ = 0;
    uint32_t device_index_ = UINT32_MAX;
  };

  std::optional<CachedFile> cached(std::string_view path) const;
  bool contains(std::string_view path) const { return cached(path).has_value(); }
  // Counts every folder's entries.
  size_t size() const;

 private:
  using Folders = PathTree<Folder>;

  uint32_t device_index(uint64_t device);
  CachedFile file_of(const Slot& slot) const;
  // A rename from or onto "" or "/", key by key.
  void rename_keys(std::string_view from, std::string_view to);

  // Folder path -> its entries.
  Folders folders_;
  std::vector<uint64_t> devices_;
};

}  // namespace fswatch

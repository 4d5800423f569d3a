// Real stores made through the engine, and their data file in memory with
// the fields of LMDB's layout, for tests that damage one field at a time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "quarn-search/src/dbs/lmdb_check.h"
#include "quarn-search/src/dbs/lmdb_layout.h"
#include "quarn-search/tests/dbs/store_fixture.h"

namespace quarn::dbs_test {

namespace fs = std::filesystem;
namespace layout = lmdb_layout;

// The two kinds of store the damage tests make.
enum class Kind { Frecency, Query };

// What the engine logs when it replaces a damaged store.
inline constexpr std::string_view kMovedAside = "LMDB store is damaged; moved it aside and made a fresh one";

inline std::string frecency_path(int i) { return "/project/src/file-" + std::to_string(i) + ".c"; }

// Commits skip the disk flush: these files are damaged on purpose anyway.
inline FrecencyOptions quick_frecency(ManualClock& clock) {
  FrecencyOptions o = frecency_options(clock, std::uint64_t{4} << 20);
  o.env.flags |= MDB_NOSYNC;
  return o;
}
inline QueryTrackerOptions quick_query(ManualClock& clock) {
  QueryTrackerOptions o = query_options(clock, std::uint64_t{4} << 20);
  o.env.flags |= MDB_NOSYNC;
  return o;
}

// A frecency store of `paths` files, a tree of depth two for a few hundred,
// written in one batch and then touched one file at a time, so that its
// free list holds pages. The clock moves on a day between the batches.
inline bool make_frecency_store(const fs::path& dir, ManualClock& clock, int paths, int touched = 8) {
  auto store = open_frecency_tracker(dir, quick_frecency(clock));
  if (!store) return false;
  std::vector<std::string> names;
  for (int i = 0; i < paths; ++i) names.push_back(frecency_path(i));
  std::vector<std::string_view> views(names.begin(), names.end());
  for (const Result<void>& r : track_accesses(*store, views))
    if (!r) return false;
  clock.now += kDay;
  for (int i = 0; i < touched; ++i)
    if (!track_access(*store, frecency_path(i * 37 % paths))) return false;
  return true;
}

// A query tracker whose histories spill onto overflow pages.
inline bool make_query_store(const fs::path& dir, ManualClock& clock, int queries = 60) {
  auto tracker = open_query_tracker(dir, quick_query(clock));
  if (!tracker) return false;
  for (int i = 0; i < queries; ++i) {
    const std::string text = "query " + std::string(120, '-') + std::to_string(i);
    if (!track_query_completion(*tracker, "/project", text, frecency_path(i))) return false;
    if (!track_grep_query(*tracker, "/project-" + std::to_string(i % 3), "grep " + text)) return false;
  }
  return true;
}

// The data file's bytes, with offsets of LMDB's fields in them.
class StoreFile {
 public:
  explicit StoreFile(fs::path path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void save() const { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes; }
  // Writes bytes [at, at + n) in place, for a file that LMDB has mapped:
  // the map sees the change, and the file is never cut on the way.
  bool write_back(std::size_t at, std::size_t n) const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    if (fd >= 0) ::close(fd);
    return ok;
  }

  template <class T>
  T get(std::size_t at) const {
    T v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
  }
  template <class T>
  void set(std::size_t at, T v) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
  }

  std::uint32_t psize() const { return get<std::uint32_t>(layout::kPageHeader + layout::kMetaFreeDb); }
  std::uint64_t pages() const { return bytes.size() / psize(); }

  // The body of meta page i, after its page header.
  std::size_t meta(int i) const { return i * psize() + layout::kPageHeader; }
  std::uint64_t txnid(int i) const { return get<std::uint64_t>(meta(i) + layout::kMetaTxnid); }
  int newer_meta() const { return txnid(0) >= txnid(1) ? 0 : 1; }
  // Both metas given one transaction id, as a flipped id leaves them.
  void tie_metas(std::uint64_t id) {
    for (int i : {0, 1}) set<std::uint64_t>(meta(i) + layout::kMetaTxnid, id);
  }
  // Meta i's main database rooted one page past the last page it names.
  void root_past_last_page(int i) {
    set<std::uint64_t>(root_of(meta(i) + layout::kMetaMainDb), get<std::uint64_t>(meta(i) + layout::kMetaLastPage) + 1);
  }
  std::size_t main_db() const { return meta(newer_meta()) + layout::kMetaMainDb; }
  std::size_t free_db() const { return meta(newer_meta()) + layout::kMetaFreeDb; }
  std::size_t last_pg() const { return meta(newer_meta()) + layout::kMetaLastPage; }
  // Fields of a database record at `db`.
  static std::size_t flags_of(std::size_t db) { return db + 4; }
  static std::size_t depth_of(std::size_t db) { return db + 6; }
  static std::size_t root_of(std::size_t db) { return db + 40; }
  std::uint64_t root(std::size_t db) const { return get<std::uint64_t>(root_of(db)); }

  std::size_t page(std::uint64_t pgno) const { return pgno * psize(); }
  std::size_t lower(std::uint64_t pgno) const { return page(pgno) + layout::kLowerAt; }
  std::size_t upper(std::uint64_t pgno) const { return page(pgno) + layout::kUpperAt; }
  std::size_t keys(std::uint64_t pgno) const { return (get<std::uint16_t>(lower(pgno)) - layout::kPageHeader) / 2; }
  std::size_t node_ptr(std::uint64_t pgno, std::size_t i) const { return page(pgno) + layout::kPageHeader + 2 * i; }
  std::size_t node(std::uint64_t pgno, std::size_t i) const { return page(pgno) + get<std::uint16_t>(node_ptr(pgno, i)); }
  std::size_t key_size(std::size_t node_at) const { return get<std::uint16_t>(node_at + 6); }
  std::size_t data_of(std::size_t node_at) const { return node_at + layout::kNodeHeader + key_size(node_at); }
  std::uint64_t child(std::uint64_t pgno, std::size_t i) const {
    const std::size_t n = node(pgno, i);
    return get<std::uint16_t>(n) | (std::uint64_t{get<std::uint16_t>(n + 2)} << 16) |
           (std::uint64_t{get<std::uint16_t>(n + 4)} << 32);
  }
  void set_child(std::uint64_t pgno, std::size_t i, std::uint64_t to) {
    const std::size_t n = node(pgno, i);
    set<std::uint16_t>(n, static_cast<std::uint16_t>(to));
    set<std::uint16_t>(n + 2, static_cast<std::uint16_t>(to >> 16));
    set<std::uint16_t>(n + 4, static_cast<std::uint16_t>(to >> 32));
  }
  std::uint64_t leftmost_leaf(std::size_t db) const {
    std::uint64_t p = root(db);
    while (get<std::uint16_t>(page(p) + layout::kFlagsAt) == layout::kBranch) p = child(p, 0);
    return p;
  }

  std::string bytes;

 private:
  fs::path path_;
};

// The checker's verdict on the data file in `dir`, with the meta LMDB picks.
inline std::optional<std::string> check_store(const fs::path& dir) {
  const int fd = ::open((dir / "data.mdb").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open";
  std::optional<std::string> damage = find_store_damage(DataFile{fd}, std::nullopt);
  ::close(fd);
  return damage;
}

}  // namespace quarn::dbs_test

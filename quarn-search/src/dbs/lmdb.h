// A thin RAII layer over LMDB: one environment per store folder per process,
// transactions that abort unless committed, and the opening of a store.
#pragma once

#include <lmdb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn-search/src/base/error.h"

namespace quarn {

// How a store's environment is opened. MDB_NOTLS is always added: read
// transactions are not tied to the thread that began them.
struct EnvOptions {
  std::uint64_t map_size = std::uint64_t{64} << 20;
  // A data file larger than this is erased before the environment opens;
  // kept below the map size so that a store that filled its map is erased.
  std::uint64_t size_cap = std::uint64_t{48} << 20;
  unsigned max_dbs = 0;
  // Commits write the data pages but skip the metadata flush: a system crash
  // may undo the last commit, never the store's consistency.
  unsigned flags = MDB_NOMETASYNC;
  int open_attempts = 3;
  std::chrono::milliseconds retry_delay{20};
};

// Where a transaction's pages may lie: the map, and the bytes of it that
// the data file holds up to the last page LMDB uses.
struct MapView {
  const char* map = nullptr;
  std::size_t map_size = 0;
  std::size_t file_bytes = 0;

  bool in_map(std::string_view bytes) const;
  bool in_file(std::string_view bytes) const;
};

class LmdbEnv {
 public:
  LmdbEnv(MDB_env* env, std::filesystem::path dir, std::string registry_key);
  LmdbEnv(const LmdbEnv&) = delete;
  LmdbEnv& operator=(const LmdbEnv&) = delete;

  MDB_env* raw() const { return env_; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::string& registry_key() const { return registry_key_; }

  // The map as of now; none when the data file no longer holds the last
  // page LMDB uses (it was cut since it was opened), so that no
  // transaction reads past its end. That page is the one the meta in
  // `meta_slot` names when given: the meta a transaction reads, which on a
  // tie of the two metas' ids is not always the one LMDB reports. Without
  // a map when the process's map list did not show where LMDB mapped the
  // file: keys and values then go unchecked.
  std::optional<MapView> map_view(std::optional<int> meta_slot = std::nullopt) const;

 private:
  MDB_env* env_;
  std::filesystem::path dir_;
  std::string registry_key_;
  std::size_t page_size_ = 0;
  std::optional<std::span<const char>> map_;
};

// Shared by every clone of a store; the last one closes the environment.
using SharedEnv = std::shared_ptr<const LmdbEnv>;

ErrorSource lmdb_source(int rc);
Error db_error(ErrorKind kind, std::string_view label, int rc);
// A failure whose LMDB cause is a full map.
bool is_map_full(const Error& error);

using KeyBytes = std::span<const std::uint8_t>;

// One transaction; aborted on destruction unless committed.
class Txn {
 public:
  // MDB_CORRUPTED when the data file no longer holds the pages in use.
  static std::expected<Txn, int> begin(const LmdbEnv& env, bool read_only);
  Txn(Txn&& other) noexcept { *this = std::move(other); }
  Txn& operator=(Txn&& other) noexcept;
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;
  ~Txn() { abort(); }

  // The transaction ends either way.
  int commit();
  void abort();

  // 0 with the value (valid until the transaction ends), MDB_NOTFOUND, or
  // an LMDB error; MDB_CORRUPTED for a key or value in the map but past the
  // data file's last page, which LMDB would read (or fault on) blindly.
  int get(MDB_dbi dbi, KeyBytes key, std::string_view& value) const;
  int put(MDB_dbi dbi, KeyBytes key, std::string_view value);
  int del(MDB_dbi dbi, KeyBytes key);
  int entries(MDB_dbi dbi, std::size_t& count) const;
  // Visits every entry in key order; 0 when the walk reached the end.
  int for_each(MDB_dbi dbi, const std::function<void(std::string_view key, std::string_view value)>& visit) const;

  MDB_txn* raw() const { return txn_; }

 private:
  Txn(MDB_txn* txn, const LmdbEnv& env, MapView view, bool read_only)
      : txn_(txn), env_(&env), view_(view), read_only_(read_only) {}
  bool outside_pages(std::string_view bytes) const;

  MDB_txn* txn_ = nullptr;
  const LmdbEnv* env_ = nullptr;
  MapView view_;
  // A read-only transaction finds everything in the map; a write one also
  // in its own dirty pages, which lie outside it.
  bool read_only_ = true;
};

struct OpenedEnv {
  SharedEnv env;
  // One handle per name asked for, in order; the main database when no
  // name was asked for.
  std::vector<MDB_dbi> dbs;
};

class LmdbStore {
 public:
  // Opens (or joins, when this process already has it open) the environment
  // in `dir`, creating the folder and the named databases. `label` names the
  // store in errors. A damaged store (its files fail the checks of
  // lmdb_check.h, before LMDB opens it and again under a read transaction;
  // LMDB finds it invalid; or a name asked for is not a database) is moved
  // aside at once, never retried, to "<dir>.damaged-<seconds>" (with "-<n>"
  // when that is taken) with an ERROR event, and a fresh one is made.
  static Result<OpenedEnv> open(const std::filesystem::path& dir, std::string_view label, const EnvOptions& options,
                                std::span<const std::string_view> named_dbs);

  // Removes the store folder when its data file is larger than `cap` and
  // makes it again, empty. True when it erased.
  static Result<bool> erase_if_oversized(const std::filesystem::path& dir, std::uint64_t cap);
};

}  // namespace quarn

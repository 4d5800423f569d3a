// Environment registry and opening: LMDB must not open one environment twice
// in a process, so every store of a folder shares the first opening's handle.
#include "quarn-search/src/dbs/lmdb.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/log/src/log.h"
#include "quarn-search/src/dbs/health.h"
#include "quarn-search/src/dbs/lmdb_check.h"
#include "quarn-search/src/dbs/lmdb_layout.h"

namespace quarn {
namespace {

// Open environments by canonical folder. An entry whose environment is gone
// but still listed is being closed; an opening waits for it to go.
struct Registry {
  std::recursive_mutex mutex;  // guards envs; recursive because a failed
                               // opening may drop the last handle inside it
  std::condition_variable_any closed;
  std::map<std::string, std::weak_ptr<const LmdbEnv>> envs;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: stores may outlive main
  return *r;
}

void close_env(const LmdbEnv* env) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  mdb_env_close(env->raw());
  auto it = r.envs.find(env->registry_key());
  if (it != r.envs.end() && it->second.expired()) r.envs.erase(it);
  delete env;
  r.closed.notify_all();
}

MDB_val as_val(KeyBytes key) {
  return MDB_val{key.size(), const_cast<std::uint8_t*>(key.data())};
}

std::string_view as_view(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

Error io_error(ErrorKind kind, const std::filesystem::path& dir, std::error_code ec) {
  if (kind == ErrorKind::RemoveDbDir) return Error::remove_db_dir(dir, ErrorSource::io(ec));
  return Error::create_dir(ErrorSource::io(ec));
}

// What LMDB says of a data file it must not be trusted with.
bool is_damage(int rc) {
  return rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH || rc == MDB_CORRUPTED || rc == MDB_PAGE_NOTFOUND;
}

// Creates the environment handle and opens it, retrying a failed open. A
// file LMDB calls damaged is not retried.
Result<MDB_env*> open_raw_env(const std::filesystem::path& dir, std::string_view label, const EnvOptions& options) {
  const int attempts = std::max(1, options.open_attempts);
  for (int attempt = 1;; ++attempt) {
    MDB_env* env = nullptr;
    int rc = mdb_env_create(&env);
    if (rc != 0) return std::unexpected(Error::generic_db(lmdb_source(rc)));
    rc = mdb_env_set_mapsize(env, options.map_size);
    if (rc == 0) rc = mdb_env_set_maxdbs(env, options.max_dbs);
    if (rc != 0) {
      mdb_env_close(env);
      return std::unexpected(Error::generic_db(lmdb_source(rc)));
    }
    rc = mdb_env_open(env, dir.c_str(), options.flags | MDB_NOTLS, 0644);
    if (rc == 0) return env;
    mdb_env_close(env);
    if (attempt >= attempts || is_damage(rc)) return std::unexpected(db_error(ErrorKind::EnvOpen, label, rc));
    logging::warn(kLmdbTarget, "Retrying LMDB environment open",
                  {{"path", dir.native()}, {"attempt", attempt}, {"error", mdb_strerror(rc)}});
    std::this_thread::sleep_for(options.retry_delay * attempt);
  }
}

// Checks the file from a read transaction's view, so that a writer in
// another process cannot reuse the pages being checked, and that each name
// asked for is a database or absent. None when sound, or when no
// transaction can be had (the failure then shows in use).
std::optional<std::string> check_open_env(MDB_env* env, std::span<const std::string_view> named_dbs) {
  int fd = -1;
  MDB_txn* txn = nullptr;
  if (mdb_env_get_fd(env, &fd) != 0 || mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0) return std::nullopt;
  std::optional<std::string> damage = find_store_damage(DataFile{fd}, mdb_txn_id(txn));
  for (std::size_t i = 0; i < named_dbs.size() && !damage; ++i) {
    MDB_dbi dbi = 0;
    const std::string name(named_dbs[i]);
    if (mdb_dbi_open(txn, name.c_str(), 0, &dbi) == MDB_INCOMPATIBLE)
      damage = fmt::format("the main database holds {} as a plain value", name);
  }
  mdb_txn_abort(txn);
  return damage;
}

// Where LMDB mapped the data file, from the process's own list of maps: its
// API names no address unless the map is fixed. None when not found.
std::optional<std::span<const char>> find_data_map(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return std::nullopt;
  std::optional<std::span<const char>> found;
  char line[4096];
  while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long start = 0, end = 0, offset = 0, inode = 0;
    unsigned major_id = 0, minor_id = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s %lx %x:%x %lu", &start, &end, perms, &offset, &major_id, &minor_id, &inode) !=
        7)
      continue;
    if (inode == st.st_ino && makedev(major_id, minor_id) == st.st_dev && offset == 0 && perms[3] == 's' && end > start)
      found = std::span<const char>(reinterpret_cast<const char*>(start), end - start);
  }
  std::fclose(maps);
  return found;
}

// Renames the folder to "<dir>.damaged-<seconds>" (a free name) and makes
// it again, empty; the old files stay for a look.
Result<void> move_aside(const std::filesystem::path& dir, std::string_view reason) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::filesystem::path target;
  std::error_code ec;
  for (int n = 0;; ++n) {
    target = dir.native() + fmt::format(".damaged-{}{}", secs.count(), n == 0 ? "" : fmt::format("-{}", n));
    if (!std::filesystem::exists(target, ec)) break;
  }
  std::filesystem::rename(dir, target, ec);
  if (ec) return std::unexpected(io_error(ErrorKind::RemoveDbDir, dir, ec));
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ErrorKind::CreateDir, dir, ec));
  logging::error(kLmdbTarget, "LMDB store is damaged; moved it aside and made a fresh one",
                 {{"path", dir.native()}, {"moved_to", target.native()}, {"reason", reason}});
  return {};
}

// The store's files checked before LMDB opens them and after: a damaged
// store is moved aside at once and the fresh store opened in its place.
Result<MDB_env*> open_sound_env(const std::filesystem::path& dir, std::string_view label, const EnvOptions& options,
                                std::span<const std::string_view> named_dbs) {
  for (bool fresh = false;; fresh = true) {
    std::optional<std::string> damage = find_file_damage(dir);
    if (!damage) {
      auto raw = open_raw_env(dir, label, options);
      if (!raw) {
        if (!is_damage(raw.error().source().lmdb_code)) return raw;
        damage = raw.error().message();
      } else {
        damage = check_open_env(*raw, named_dbs);
        if (!damage) return raw;
        mdb_env_close(*raw);
      }
    }
    if (fresh) return std::unexpected(Error::generic_db(lmdb_source(MDB_CORRUPTED)));
    if (auto moved = move_aside(dir, *damage); !moved) return std::unexpected(moved.error());
  }
}

Result<std::vector<MDB_dbi>> open_dbs(const LmdbEnv& env, std::string_view label,
                                      std::span<const std::string_view> named) {
  auto txn = Txn::begin(env, /*read_only=*/false);
  if (!txn) return std::unexpected(db_error(ErrorKind::DbStartWriteTxn, label, txn.error()));
  std::vector<MDB_dbi> dbs;
  if (named.empty()) {
    MDB_dbi dbi = 0;
    if (int rc = mdb_dbi_open(txn->raw(), nullptr, 0, &dbi); rc != 0) {
      return std::unexpected(db_error(ErrorKind::DbOpen, label, rc));
    }
    dbs.push_back(dbi);
  }
  for (std::string_view name : named) {
    MDB_dbi dbi = 0;
    std::string cname(name);
    if (int rc = mdb_dbi_open(txn->raw(), cname.c_str(), MDB_CREATE, &dbi); rc != 0) {
      return std::unexpected(db_error(ErrorKind::DbCreate, label, rc));
    }
    dbs.push_back(dbi);
  }
  if (int rc = txn->commit(); rc != 0) return std::unexpected(db_error(ErrorKind::DbCommit, label, rc));
  return dbs;
}

}  // namespace

ErrorSource lmdb_source(int rc) { return ErrorSource::lmdb(rc, mdb_strerror(rc)); }

Error db_error(ErrorKind kind, std::string_view label, int rc) { return Error::db(kind, std::string(label), lmdb_source(rc)); }

bool is_map_full(const Error& error) { return error.source().lmdb_code == MDB_MAP_FULL; }

LmdbEnv::LmdbEnv(MDB_env* env, std::filesystem::path dir, std::string registry_key)
    : env_(env), dir_(std::move(dir)), registry_key_(std::move(registry_key)) {
  MDB_stat stat{};
  if (mdb_env_stat(env_, &stat) == 0) page_size_ = stat.ms_psize;
  int fd = -1;
  if (mdb_env_get_fd(env_, &fd) == 0) map_ = find_data_map(fd);
}

bool MapView::in_map(std::string_view bytes) const {
  return bytes.data() >= map && static_cast<std::size_t>(bytes.data() - map) < map_size;
}

bool MapView::in_file(std::string_view bytes) const {
  return bytes.data() >= map && bytes.size() <= file_bytes &&
         static_cast<std::size_t>(bytes.data() - map) <= file_bytes - bytes.size();
}

std::optional<MapView> LmdbEnv::map_view(std::optional<int> meta_slot) const {
  int fd = -1;
  struct stat st {};
  if (page_size_ == 0 || mdb_env_get_fd(env_, &fd) != 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  // The meta pages first: reading the last page number reads them.
  if (static_cast<std::uint64_t>(st.st_size) < 2 * std::uint64_t{page_size_}) return std::nullopt;
  std::uint64_t last_pgno = 0;
  if (meta_slot && map_) {
    const std::string_view map(map_->data(), map_->size());
    last_pgno = lmdb_layout::load<std::uint64_t>(
        map, *meta_slot * std::size_t{page_size_} + lmdb_layout::kPageHeader + lmdb_layout::kMetaLastPage);
  } else {
    MDB_envinfo info{};
    if (mdb_env_info(env_, &info) != 0) return std::nullopt;
    last_pgno = info.me_last_pgno;
  }
  // A commit since the size was taken may name pages the file has gained
  // since; pages are written before the meta that names them, so a size
  // taken after the meta holds them.
  auto holds_last_page = [&] { return last_pgno < static_cast<std::uint64_t>(st.st_size) / page_size_; };
  if (!holds_last_page() && (::fstat(fd, &st) != 0 || !holds_last_page())) return std::nullopt;
  if (!map_) return MapView{};
  return MapView{map_->data(), map_->size(), (last_pgno + 1) * page_size_};
}

std::expected<Txn, int> Txn::begin(const LmdbEnv& env, bool read_only) {
  // Beginning reads the meta pages through the map.
  if (!env.map_view()) return std::unexpected(MDB_CORRUPTED);
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env.raw(), nullptr, read_only ? MDB_RDONLY : 0, &txn);
  if (rc != 0) return std::unexpected(rc);
  // Taken again once the transaction has begun, from the meta it reads (a
  // write transaction's id is one past that meta's), so that its last page
  // is at least the transaction's own even when another commit came
  // between: commits only add pages, and the file only grows.
  const std::size_t id = mdb_txn_id(txn);
  std::optional<MapView> view = env.map_view(static_cast<int>((read_only ? id : id - 1) % 2));
  if (!view) {
    mdb_txn_abort(txn);
    return std::unexpected(MDB_CORRUPTED);
  }
  return Txn(txn, env, *view, read_only);
}

bool Txn::outside_pages(std::string_view bytes) const {
  if (view_.map == nullptr) return false;  // where the map lies is not known
  if (!read_only_ && !view_.in_map(bytes)) return false;  // a dirty page of this transaction
  if (view_.in_file(bytes)) return false;
  if (read_only_) return true;
  // A write transaction that spilled dirty pages reads them back from the
  // map, past the last page it began with; they are in the file by then.
  int fd = -1;
  struct stat st {};
  if (mdb_env_get_fd(env_->raw(), &fd) != 0 || ::fstat(fd, &st) != 0) return true;
  MapView grown = view_;
  grown.file_bytes = std::min(static_cast<std::size_t>(st.st_size), view_.map_size);
  return !grown.in_file(bytes);
}

Txn& Txn::operator=(Txn&& other) noexcept {
  if (this != &other) {
    abort();
    txn_ = std::exchange(other.txn_, nullptr);
    env_ = other.env_;
    view_ = other.view_;
    read_only_ = other.read_only_;
  }
  return *this;
}

int Txn::commit() {
  if (!txn_) return EINVAL;
  return mdb_txn_commit(std::exchange(txn_, nullptr));
}

void Txn::abort() {
  if (txn_) mdb_txn_abort(std::exchange(txn_, nullptr));
}

int Txn::get(MDB_dbi dbi, KeyBytes key, std::string_view& value) const {
  MDB_val k = as_val(key);
  MDB_val v{};
  int rc = mdb_get(txn_, dbi, &k, &v);
  if (rc == 0) value = as_view(v);
  if (rc == 0 && outside_pages(value)) return MDB_CORRUPTED;
  return rc;
}

int Txn::put(MDB_dbi dbi, KeyBytes key, std::string_view value) {
  MDB_val k = as_val(key);
  MDB_val v{value.size(), const_cast<char*>(value.data())};
  return mdb_put(txn_, dbi, &k, &v, 0);
}

int Txn::del(MDB_dbi dbi, KeyBytes key) {
  MDB_val k = as_val(key);
  return mdb_del(txn_, dbi, &k, nullptr);
}

int Txn::entries(MDB_dbi dbi, std::size_t& count) const {
  MDB_stat stat{};
  int rc = mdb_stat(txn_, dbi, &stat);
  if (rc == 0) count = stat.ms_entries;
  return rc;
}

int Txn::for_each(MDB_dbi dbi, const std::function<void(std::string_view, std::string_view)>& visit) const {
  MDB_cursor* cursor = nullptr;
  if (int rc = mdb_cursor_open(txn_, dbi, &cursor); rc != 0) return rc;
  MDB_val k{}, v{};
  int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
  while (rc == 0) {
    if (outside_pages(as_view(k)) || outside_pages(as_view(v))) {
      rc = MDB_CORRUPTED;
      break;
    }
    visit(as_view(k), as_view(v));
    rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT);
  }
  mdb_cursor_close(cursor);
  return rc == MDB_NOTFOUND ? 0 : rc;
}

Result<bool> LmdbStore::erase_if_oversized(const std::filesystem::path& dir, std::uint64_t cap) {
  struct stat st {};
  const std::filesystem::path data = dir / "data.mdb";
  if (::stat(data.c_str(), &st) != 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= cap) return false;
  logging::warn(kLmdbTarget, "LMDB database exceeds its size cap; erasing it",
                {{"path", dir.native()}, {"size", size}, {"cap", cap}});
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return std::unexpected(io_error(ErrorKind::RemoveDbDir, dir, ec));
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ErrorKind::CreateDir, dir, ec));
  return true;
}

Result<OpenedEnv> LmdbStore::open(const std::filesystem::path& dir, std::string_view label, const EnvOptions& options,
                                  std::span<const std::string_view> named_dbs) {
  logging::Span span("open_env", {{"db_path", dir.native()}});
  auto entered = span.enter();

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ErrorKind::CreateDir, dir, ec));
  std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
  if (ec) return std::unexpected(io_error(ErrorKind::CreateDir, dir, ec));
  const std::string key = canonical.native();

  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  SharedEnv env;
  for (;;) {
    auto it = r.envs.find(key);
    if (it == r.envs.end()) break;
    if ((env = it->second.lock())) break;
    r.closed.wait(lock);  // the last handle is closing it right now
  }

  if (!env) {
    auto erased = erase_if_oversized(canonical, options.size_cap);
    if (!erased) return std::unexpected(erased.error());
    auto raw = open_sound_env(canonical, label, options, named_dbs);
    if (!raw) return std::unexpected(raw.error());
    env = SharedEnv(new LmdbEnv(*raw, canonical, key), close_env);
    // Slots of readers that died without ending their transactions would
    // otherwise pin old pages until the lock file is reset.
    int dead = 0;
    if (int rc = mdb_reader_check(env->raw(), &dead); rc != 0) {
      return std::unexpected(db_error(ErrorKind::DbClearStaleReaders, label, rc));
    }
    if (dead > 0) logging::info(kLmdbTarget, "Cleared stale LMDB readers", {{"cleared", dead}});
    r.envs[key] = env;
  }

  auto dbs = open_dbs(*env, label, named_dbs);
  if (!dbs) return std::unexpected(dbs.error());
  return OpenedEnv{std::move(env), std::move(*dbs)};
}

}  // namespace quarn

// The engine's one failure type: 22 variants in a fixed order, each with a
// message (display form) and a structured debug form.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quarn {

enum class ErrorKind : std::uint8_t {
  ThreadPanic,
  InvalidPath,
  FilesystemRoot,
  FilePickerMissing,
  AcquireFrecencyLock,
  AcquireItemLock,
  AcquirePathCacheLock,
  CreateDir,
  RemoveDbDir,
  GenericDbError,
  EnvOpen,
  DbCreate,
  DbOpen,
  DbClearStaleReaders,
  DbStartReadTxn,
  DbStartWriteTxn,
  DbRead,
  DbWrite,
  DbCommit,
  FileSystemWatch,
  StripPrefixError,
  Git,
};
inline constexpr int kErrorKindCount = 22;

// An underlying failure of the platform or a library: the text its message
// shows and the text its debug form shows.
struct ErrorSource {
  std::string message;
  std::string debug;
  // The LMDB return code when the failure came from LMDB, else 0; callers
  // branch on MDB_MAP_FULL through it.
  int lmdb_code = 0;

  static ErrorSource io(std::error_code code);
  static ErrorSource lmdb(int code, std::string_view message);
  static ErrorSource watcher(std::string_view message);
  static ErrorSource git(int klass, int code, std::string_view message);
  // The path-prefix failure carries no data.
  static ErrorSource strip_prefix();
};

class Error {
 public:
  static Error thread_panic() { return Error(ErrorKind::ThreadPanic); }
  static Error invalid_path(std::filesystem::path path);
  static Error filesystem_root(std::filesystem::path path);
  static Error file_picker_missing() { return Error(ErrorKind::FilePickerMissing); }
  static Error acquire_frecency_lock() { return Error(ErrorKind::AcquireFrecencyLock); }
  static Error acquire_item_lock() { return Error(ErrorKind::AcquireItemLock); }
  static Error acquire_path_cache_lock() { return Error(ErrorKind::AcquirePathCacheLock); }
  static Error create_dir(ErrorSource source);
  static Error remove_db_dir(std::filesystem::path path, ErrorSource source);
  static Error generic_db(ErrorSource source);
  // kind is one of EnvOpen to DbCommit; db is the store's short label.
  static Error db(ErrorKind kind, std::string db, ErrorSource source);
  static Error file_system_watch(ErrorSource source);
  static Error strip_prefix(ErrorSource source = ErrorSource::strip_prefix());
  static Error git(ErrorSource source);

  ErrorKind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& db_label() const { return db_; }
  const ErrorSource& source() const { return source_; }

  std::string message() const;
  std::string debug() const;

 private:
  explicit Error(ErrorKind kind) : kind_(kind) {}

  ErrorKind kind_;
  std::filesystem::path path_;
  std::string db_;
  ErrorSource source_;
};

std::string_view error_kind_name(ErrorKind kind);

// What a fallible engine operation returns: its value, or one Error.
template <class T = void>
using Result = std::expected<T, Error>;

}  // namespace quarn

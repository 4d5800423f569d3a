// Text forms of the engine's errors. The message fills each "{}" with the
// payload; the debug form names the variant and shows the raw payload.
#include "quarn-search/src/base/error.h"

#include <array>

#include <fmt/format.h>

#include "platform/text/src/utf8.h"

namespace quarn {
namespace {

// The entries follow the declaration order of ErrorKind, because error_kind_name indexes this
// array by the enum's numeric value. Adding, removing or reordering a kind therefore needs the
// same change here and in kErrorKindCount. With too few initialisers the trailing names would be
// empty strings.
constexpr std::array<std::string_view, kErrorKindCount> kNames = {
    "ThreadPanic",       "InvalidPath",         "FilesystemRoot", "FilePickerMissing",
    "AcquireFrecencyLock", "AcquireItemLock",   "AcquirePathCacheLock", "CreateDir",
    "RemoveDbDir",       "GenericDbError",      "EnvOpen",        "DbCreate",
    "DbOpen",            "DbClearStaleReaders", "DbStartReadTxn", "DbStartWriteTxn",
    "DbRead",            "DbWrite",             "DbCommit",       "FileSystemWatch",
    "StripPrefixError",  "Git",
};

// Paths are passed through text::to_valid_utf8 so that both text forms get UTF-8 text rather than
// the raw native bytes. The message form inserts the result bare, while debug() also quotes it.
std::string display_path(const std::filesystem::path& path) { return text::to_valid_utf8(path.native()); }

}  // namespace

// The display text is the error_code's own message and lmdb_code stays 0. The doubled braces make
// fmt emit literal braces, so code 2 gives a debug form of the shape Os { code: 2, message:
// <quoted message> }.
ErrorSource ErrorSource::io(std::error_code code) {
  return {code.message(), fmt::format("Os {{ code: {}, message: {} }}", code.value(), text::debug_quoted(code.message()))};
}

// This is the only ErrorSource constructor that sets lmdb_code. Every other source keeps 0, so
// callers branching on an LMDB code can rely on a nonzero value meaning LMDB.
ErrorSource ErrorSource::lmdb(int code, std::string_view message) {
  ErrorSource source;
  source.message = std::string(message);
  source.debug = fmt::format("Lmdb {{ code: {}, message: {} }}", code, text::debug_quoted(message));
  source.lmdb_code = code;
  return source;
}

ErrorSource ErrorSource::watcher(std::string_view message) {
  return {std::string(message), fmt::format("Watcher({})", text::debug_quoted(message))};
}

// The parameters take the class before the code, but the debug form prints the code first.
ErrorSource ErrorSource::git(int klass, int code, std::string_view message) {
  return {std::string(message),
          fmt::format("Git {{ code: {}, class: {}, message: {} }}", code, klass, text::debug_quoted(message))};
}

// Error::strip_prefix uses this fixed, data-free source as its default argument.
ErrorSource ErrorSource::strip_prefix() { return {"prefix not found", "StripPrefixError(())"}; }

// Each factory sets only the fields that its variant's message() and debug() read. The other
// fields stay default-constructed and empty.
Error Error::invalid_path(std::filesystem::path path) {
  Error e(ErrorKind::InvalidPath);
  e.path_ = std::move(path);
  return e;
}

Error Error::filesystem_root(std::filesystem::path path) {
  Error e(ErrorKind::FilesystemRoot);
  e.path_ = std::move(path);
  return e;
}

Error Error::create_dir(ErrorSource source) {
  Error e(ErrorKind::CreateDir);
  e.source_ = std::move(source);
  return e;
}

Error Error::remove_db_dir(std::filesystem::path path, ErrorSource source) {
  Error e(ErrorKind::RemoveDbDir);
  e.path_ = std::move(path);
  e.source_ = std::move(source);
  return e;
}

Error Error::generic_db(ErrorSource source) {
  Error e(ErrorKind::GenericDbError);
  e.source_ = std::move(source);
  return e;
}

// kind alone selects the verb in message(). debug() sends every one of these kinds through its
// default branch, which prints the db label and the source.
Error Error::db(ErrorKind kind, std::string db, ErrorSource source) {
  Error e(kind);
  e.db_ = std::move(db);
  e.source_ = std::move(source);
  return e;
}

Error Error::file_system_watch(ErrorSource source) {
  Error e(ErrorKind::FileSystemWatch);
  e.source_ = std::move(source);
  return e;
}

Error Error::strip_prefix(ErrorSource source) {
  Error e(ErrorKind::StripPrefixError);
  e.source_ = std::move(source);
  return e;
}

Error Error::git(ErrorSource source) {
  Error e(ErrorKind::Git);
  e.source_ = std::move(source);
  return e;
}

// The lookup is valid only for the 22 declared kinds. There is no bounds check on the enum value.
std::string_view error_kind_name(ErrorKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

// The source's message is read once up front. Variants created without a source never reach a case
// that uses it.
std::string Error::message() const {
  const std::string& src = source_.message;
  switch (kind_) {
    case ErrorKind::ThreadPanic: return "Thread panicked";
    // The path appears unquoted here, while debug() shows it quoted.
    case ErrorKind::InvalidPath: return fmt::format("Invalid path {}", display_path(path_));
    case ErrorKind::FilesystemRoot:
      return "Can not run certain QUARN features in a file system root or home directories. "
             "Consider smaller per-project directories.";
    case ErrorKind::FilePickerMissing: return "File picker not initialized";
    case ErrorKind::AcquireFrecencyLock: return "Failed to acquire lock for frecency";
    case ErrorKind::AcquireItemLock: return "Failed to acquire lock for items by provider";
    case ErrorKind::AcquirePathCacheLock: return "Failed to acquire lock for path cache";
    case ErrorKind::CreateDir: return fmt::format("Failed to create directory: {}", src);
    case ErrorKind::RemoveDbDir:
      return fmt::format("Failed to remove database directory {}: {}", display_path(path_), src);
    case ErrorKind::GenericDbError: return fmt::format("Something is wrong with the local db instance: {}", src);
    case ErrorKind::EnvOpen: return fmt::format("Failed to open {} database env: {}", db_, src);
    case ErrorKind::DbCreate: return fmt::format("Failed to create {} database: {}", db_, src);
    case ErrorKind::DbOpen: return fmt::format("Failed to open {} database: {}", db_, src);
    case ErrorKind::DbClearStaleReaders:
      return fmt::format("Failed to clear stale readers for {} database: {}", db_, src);
    case ErrorKind::DbStartReadTxn:
      return fmt::format("Failed to start read transaction for {} database: {}", db_, src);
    case ErrorKind::DbStartWriteTxn:
      return fmt::format("Failed to start write transaction for {} database: {}", db_, src);
    case ErrorKind::DbRead: return fmt::format("Failed to read from {} database: {}", db_, src);
    case ErrorKind::DbWrite: return fmt::format("Failed to write to {} database: {}", db_, src);
    case ErrorKind::DbCommit: return fmt::format("Failed to commit write transaction to {} database: {}", db_, src);
    case ErrorKind::FileSystemWatch: return fmt::format("Failed to start file system watcher: {}", src);
    case ErrorKind::StripPrefixError: return fmt::format("Expected a path to be child of another path: {}", src);
    case ErrorKind::Git: return fmt::format("libgit2 error occurred: {}", src);
  }
  // This line is reached only if kind_ holds a value outside the declared enumerators, and it
  // yields an empty message.
  return {};
}

// There are five debug shapes. Kinds without data show the bare name, path kinds are name(quoted
// path), source kinds are name(source debug), and RemoveDbDir is a struct with path and source.
// The nine kinds from EnvOpen to DbCommit, plus any out-of-range value, fall to the default struct
// with db and source.
std::string Error::debug() const {
  std::string_view name = error_kind_name(kind_);
  switch (kind_) {
    case ErrorKind::ThreadPanic:
    case ErrorKind::FilePickerMissing:
    case ErrorKind::AcquireFrecencyLock:
    case ErrorKind::AcquireItemLock:
    case ErrorKind::AcquirePathCacheLock: return std::string(name);
    case ErrorKind::InvalidPath:
    case ErrorKind::FilesystemRoot: return fmt::format("{}({})", name, text::debug_quoted(display_path(path_)));
    case ErrorKind::CreateDir:
    case ErrorKind::GenericDbError:
    case ErrorKind::FileSystemWatch:
    case ErrorKind::StripPrefixError:
    case ErrorKind::Git: return fmt::format("{}({})", name, source_.debug);
    case ErrorKind::RemoveDbDir:
      // Doubled braces are literal, giving for example RemoveDbDir { path: <quoted path>, source:
      // <source debug> }.
      return fmt::format("{} {{ path: {}, source: {} }}", name, text::debug_quoted(display_path(path_)), source_.debug);
    default: return fmt::format("{} {{ db: {}, source: {} }}", name, text::debug_quoted(db_), source_.debug);
  }
}

}  // namespace quarn

// Messages and debug forms of the engine's errors, one row per variant in
// declaration order.
#include "quarn-search/src/base/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

// One row: the error and the exact message and debug form it must produce.
struct Case {
  Error error;
  std::string message;
  std::string debug;
};

TEST(ErrorTest, EveryVariantHasItsMessageAndDebugForm) {
  // The io and lmdb sources are built once, and their own message and debug texts are spliced into
  // the expected strings, so the rows do not depend on the text the platform gives for an error
  // code.
  ErrorSource io = ErrorSource::io(std::make_error_code(std::errc::permission_denied));
  ErrorSource mdb = ErrorSource::lmdb(-30792, "MDB_MAP_FULL: Environment mapsize limit reached");
  std::string io_msg = io.message;
  std::string mdb_msg = mdb.message;
  // Rows are in kind order: row i must report kind() equal to i, so a new variant needs its row
  // inserted at the matching position.
  std::vector<Case> cases = {
      {Error::thread_panic(), "Thread panicked", "ThreadPanic"},
      {Error::invalid_path("/tmp/x y"), "Invalid path /tmp/x y", "InvalidPath(\"/tmp/x y\")"},
      {Error::filesystem_root("/home/me"),
       "Can not run certain QUARN features in a file system root or home directories. Consider smaller "
       "per-project directories.",
       "FilesystemRoot(\"/home/me\")"},
      {Error::file_picker_missing(), "File picker not initialized", "FilePickerMissing"},
      {Error::acquire_frecency_lock(), "Failed to acquire lock for frecency", "AcquireFrecencyLock"},
      {Error::acquire_item_lock(), "Failed to acquire lock for items by provider", "AcquireItemLock"},
      {Error::acquire_path_cache_lock(), "Failed to acquire lock for path cache", "AcquirePathCacheLock"},
      {Error::create_dir(io), "Failed to create directory: " + io_msg, "CreateDir(" + io.debug + ")"},
      {Error::remove_db_dir("/db", io), "Failed to remove database directory /db: " + io_msg,
       "RemoveDbDir { path: \"/db\", source: " + io.debug + " }"},
      {Error::generic_db(mdb), "Something is wrong with the local db instance: " + mdb_msg,
       "GenericDbError(" + mdb.debug + ")"},
      {Error::db(ErrorKind::EnvOpen, "frecency", mdb), "Failed to open frecency database env: " + mdb_msg,
       "EnvOpen { db: \"frecency\", source: " + mdb.debug + " }"},
      {Error::db(ErrorKind::DbCreate, "query", mdb), "Failed to create query database: " + mdb_msg,
       "DbCreate { db: \"query\", source: " + mdb.debug + " }"},
      {Error::db(ErrorKind::DbOpen, "query", mdb), "Failed to open query database: " + mdb_msg,
       "DbOpen { db: \"query\", source: " + mdb.debug + " }"},
      {Error::db(ErrorKind::DbClearStaleReaders, "query", mdb),
       "Failed to clear stale readers for query database: " + mdb_msg,
       "DbClearStaleReaders { db: \"query\", source: " + mdb.debug + " }"},
      {Error::db(ErrorKind::DbStartReadTxn, "query", mdb),
       "Failed to start read transaction for query database: " + mdb_msg,
       "DbStartReadTxn { db: \"query\", source: " + mdb.debug + " }"},
      {Error::db(ErrorKind::DbStartWriteTxn, "frecency", mdb),
       "Failed to start write transaction for frecency database: " + mdb_msg,
       "DbStartWriteTxn { db: \"frecency\", source: " + mdb.debug + " }"},
      {Error::db(ErrorKind::DbRead, "query", mdb), "Failed to read from query database: " + mdb_msg,
       "DbRead { db: \"query\", source: " + mdb.debug + " }"},
      {Error::db(ErrorKind::DbWrite, "query", mdb), "Failed to write to query database: " + mdb_msg,
       "DbWrite { db: \"query\", source: " + mdb.debug + " }"},
      {Error::db(ErrorKind::DbCommit, "frecency", mdb),
       "Failed to commit write transaction to frecency database: " + mdb_msg,
       "DbCommit { db: \"frecency\", source: " + mdb.debug + " }"},
      {Error::file_system_watch(ErrorSource::watcher("inotify limit reached")),
       "Failed to start file system watcher: inotify limit reached",
       "FileSystemWatch(Watcher(\"inotify limit reached\"))"},
      {Error::strip_prefix(), "Expected a path to be child of another path: prefix not found",
       "StripPrefixError(StripPrefixError(()))"},
      {Error::git(ErrorSource::git(3, -3, "could not find repository")),
       "libgit2 error occurred: could not find repository",
       "Git(Git { code: -3, class: 3, message: \"could not find repository\" })"},
  };
  // This count check makes the table cover every kind, so a variant added without a row fails here
  // before any row is compared.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(kErrorKindCount));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Rows have no name of their own, so each failure is labelled with the expected debug form.
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(ErrorTest, FilesystemRootKeepsThePathOutOfItsMessage) {
  Error e = Error::filesystem_root("/home/someone");
  // The path must stay out of the message but still be present in the debug form and in path().
  EXPECT_EQ(e.message().find("/home/someone"), std::string::npos);
  EXPECT_NE(e.debug().find("/home/someone"), std::string::npos);
  EXPECT_EQ(e.path(), "/home/someone");
}

TEST(ErrorTest, PathsThatAreNotUnicodeShowReplacementCharacters) {
  // The literal is split so that b is not read as part of the \xFF hex escape; the lone 0xFF byte
  // is not valid UTF-8 and must come out as the UTF-8 replacement character, with the rest
  // unchanged.
  Error e = Error::invalid_path(std::string("/tmp/a\xFF" "b"));
  EXPECT_EQ(e.message(), "Invalid path /tmp/a\xEF\xBF\xBD" "b");
}

TEST(ErrorTest, DebugFormEscapesQuotesInLabels) {
  Error e = Error::db(ErrorKind::DbRead, "q\"x", ErrorSource::lmdb(1, "m"));
  // The quote in the label is escaped with a backslash inside the quoted db field, and the lmdb
  // source nests as its own debug form with code and message.
  EXPECT_EQ(e.debug(), "DbRead { db: \"q\\\"x\", source: Lmdb { code: 1, message: \"m\" } }");
}

}  // namespace
}  // namespace quarn

// The check of a store's files before LMDB reads them: the kind of each
// file, the meta pages, and every page the trees of one meta reach.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quarn {

// The data file as the checker reads it: with pread, never through a map,
// so that a damaged or shrinking file can only fail the check. Tests swap
// the read for one that cuts the file or fails.
struct DataFile {
  int fd = -1;
  std::function<ssize_t(int fd, void* buf, std::size_t count, off_t offset)> pread = ::pread;
};

// Before LMDB opens the store in `dir`: its data and lock files, where they
// exist, are regular files, and the data file's meta pages are sound and
// name no page past its end (LMDB would map that much). Returns why the
// store is damaged, or none. A file that cannot be opened is not damage:
// LMDB then reports the failure.
std::optional<std::string> find_file_damage(const std::filesystem::path& dir);

// The meta pages alone: both are LMDB meta pages, the first of a page size
// that is a power of two. The meta LMDB opens with (the newer, the first on
// a tie) and the one its transactions read (the one in the slot of their
// id's parity: of `txnid` when given, else of the opened one's) name that
// page size and a last page inside the file; the latter names two sound
// database records. What the other meta names is never read.
std::optional<std::string> find_meta_damage(const DataFile& file, std::optional<std::uint64_t> txnid = std::nullopt);

// The meta pages, then every page that the read meta's trees reach, with
// every rule LMDB asserts on or trusts when it reads or writes them: each
// page is a branch, leaf or overflow page of its own number inside the file
// and reached once; branch pages hold two keys or more and leaves one or
// more, at the depth their record names; nodes tile the page with keys and
// values inside it and keys in order; overflow runs and free pages lie in
// the file, and no free page is in use or listed twice; the counts of each
// record match its tree. Only the forms this engine's stores write are
// accepted: no duplicate-key or integer-key databases.
std::optional<std::string> find_store_damage(const DataFile& file, std::optional<std::uint64_t> txnid);

}  // namespace quarn

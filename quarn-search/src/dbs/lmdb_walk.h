// The parts of the store checker that the meta check and the tree walk
// share: one meta page as read, and bounded reads of the data file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quarn-search/src/dbs/lmdb_check.h"
#include "quarn-search/src/dbs/lmdb_layout.h"

namespace quarn::lmdb_layout {

struct Meta {
  std::uint32_t psize = 0;
  DbRecord free_db;
  DbRecord main_db;
  std::uint64_t last_pg = 0;
  std::uint64_t txnid = 0;
};

// Fills `buf` with `size` bytes at `offset`. A read that ends early (the
// file was cut) or fails is an error, never a retry.
std::optional<std::string> read_at(const DataFile& file, std::uint64_t offset, std::size_t size, std::string& buf);

// Walks the free list and the main database (and its named databases) of
// a meta already found sound.
std::optional<std::string> walk_trees(const DataFile& file, const Meta& meta);

}  // namespace quarn::lmdb_layout

// The check of a store's data file before LMDB reads it: the meta pages,
// the file's length, and every page the trees of one meta reach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarn {

// Reads the file with pread, never through a map, so a damaged file can
// only fail the check. `txnid` picks the meta to check (the one a read
// transaction of the open environment sees); none picks the newer one.
// Returns why the file is damaged, or none when LMDB may read it: both
// metas name an LMDB file of this page size, the file holds every page up
// to the last one, and each reachable page is a branch, leaf or overflow
// page in the file, reached once, whose nodes, keys and values lie within
// it. Only the forms this engine's stores write are accepted: no
// duplicate-key databases.
std::optional<std::string> find_store_damage(int fd, std::optional<std::uint64_t> txnid);

}  // namespace quarn

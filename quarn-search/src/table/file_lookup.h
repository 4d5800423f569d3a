// Finding a file's record by its absolute path: binary search over the
// scanned runs, then a linear scan of the files added since.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "quarn-search/src/table/file_sync.h"

namespace quarn {

// The index of the file at the absolute `path`, base items by binary search,
// added items by a linear scan.
std::optional<std::size_t> find_file_index(const FileSync& sync, const std::filesystem::path& path,
                                           const std::filesystem::path& base);

}  // namespace quarn

// Finding a file's record by its absolute path: binary search over the
// scanned runs, then a linear scan of the files added since.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "quarn-search/src/table/file_sync.h"

namespace quarn {

// The index of the file at the absolute `path`, base items by binary search,
// added items by a linear scan.
std::optional<std::size_t> find_file_index(const FileSync& sync, const std::filesystem::path& path,
                                           const std::filesystem::path& base);

// The index of the folder record whose path is `folder` (relative, with its
// trailing separator; "" for the base), removed or not: scanned folders by
// binary search, folders added since by a linear scan.
std::optional<std::uint32_t> find_dir_index(const FileSync& sync, std::string_view folder);

}  // namespace quarn

// Folder listings that go on past an entry that fails. A read error stands in
// the listing's place of one entry: it is skipped and the listing reads on.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace tavro {

struct FolderEntry {
  std::filesystem::path path;  // the folder joined with the entry's name
  // The entry's own type (links not followed); absent when it could not be read.
  std::optional<std::filesystem::file_type> type;
};

// One open listing, read entry by entry.
class FolderReader {
 public:
  virtual ~FolderReader() = default;
  // The next entry, or nullopt at the end; an error where an entry could not
  // be read.
  virtual std::expected<std::optional<FolderEntry>, std::error_code> next() = 0;
};

// Opens a listing; null when the folder cannot be listed.
using FolderOpener = std::function<std::unique_ptr<FolderReader>(const std::filesystem::path&)>;

// The system's listing, "." and ".." left out.
std::unique_ptr<FolderReader> open_folder(const std::filesystem::path& dir);

// A read that keeps failing at the same place gives up after this many
// errors in a row, with the entries read so far.
inline constexpr size_t kListingFailuresInARow = 4;

// Every entry the listing gives, in its order, skipping the ones that fail;
// absent when the folder cannot be listed at all.
std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& dir,
                                                    const FolderOpener& open = open_folder);

}  // namespace tavro

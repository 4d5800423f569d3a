// Seams of the scan that the modules above the index fill: each picker
// carries its own, so two pickers never share a process-wide hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarn {

struct StatusKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Absolute path text of a file -> libgit2 status word.
using GitStatusMap = std::unordered_map<std::string, std::uint32_t, StatusKeyHash, std::equal_to<>>;

// Reads every status of the repository whose working folder is given, or
// nothing. Without one the scan starts no status thread and leaves statuses
// as they are.
using ScanStatusReader = std::function<std::optional<GitStatusMap>(const std::filesystem::path& workdir)>;

}  // namespace quarn

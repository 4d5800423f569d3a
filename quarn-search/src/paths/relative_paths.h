// Relative paths between a picker's base and a path, by components, and
// the operating system's canonical form of a path.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace quarn {

// The rest of `path` after the components of `base`; none when path does
// not start with them. The rest is joined with the native separator.
std::optional<std::string> strip_base(const std::filesystem::path& path, const std::filesystem::path& base);

// path relative to base (canonical), also for a file that no longer exists.
std::optional<std::string> relative_path_in_base(const std::filesystem::path& path,
                                                 const std::filesystem::path& base);

// A lexical relative path from base to path, with ".." where needed.
std::optional<std::filesystem::path> relative_path_between(const std::filesystem::path& path,
                                                           const std::filesystem::path& base);

// The operating system's canonical form (realpath on Linux).
std::expected<std::filesystem::path, std::error_code> canonicalize_path(const std::filesystem::path& path);

// canonicalize_path, or the path as given when it cannot be resolved.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);

}  // namespace quarn

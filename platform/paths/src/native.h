// The path rules of the platform the server runs on. On Linux "/" is the
// separator and a file URI names a local path only without a host.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace paths {

// The local path of a file URI's host and percent-decoded path.
std::optional<std::filesystem::path> file_uri_to_native_path(std::string_view host,
                                                             std::string_view decoded_path);

// The folder that holds path: absent for a root and for a bare name.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// base joined with rel; an absolute rel replaces base.
std::filesystem::path join_native(const std::filesystem::path& base, std::string_view rel);

}  // namespace paths

// POSIX forms of the path rules; the Windows forms live in windows.cc.
#include "platform/paths/src/native.h"

namespace paths {

std::optional<std::filesystem::path> file_uri_to_native_path(std::string_view host,
                                                             std::string_view decoded_path) {
  if (!host.empty() && host != "localhost") return std::nullopt;
  if (decoded_path.empty() || decoded_path.front() != '/') return std::nullopt;
  if (decoded_path.find('\0') != std::string_view::npos) return std::nullopt;
  return std::filesystem::path(decoded_path);
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  if (!path.has_relative_path()) return std::nullopt;  // a root, or empty
  // "a/b/" names the folder b: its parent is a.
  std::filesystem::path p = path;
  if (!p.has_filename()) p = p.parent_path();
  std::filesystem::path parent = p.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::filesystem::path join_native(const std::filesystem::path& base, std::string_view rel) {
  return base / std::filesystem::path(rel);
}

}  // namespace paths

// Kernel pseudo file systems (proc, sysfs and the like), told by their type.
// Their trees are generated and may be endless through links, so no walk enters them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace paths {

// The name of the kernel pseudo file system ("proc", "sysfs", ...) that the
// open file or folder lies on; none for every other file system, and when
// the type cannot be read.
std::optional<std::string_view> pseudo_filesystem_of(int fd);

// The same for a path, links followed.
std::optional<std::string_view> pseudo_filesystem_at(const std::string& path);

}  // namespace paths

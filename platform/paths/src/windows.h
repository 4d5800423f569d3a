// Windows path rules as pure string functions: drive, UNC and verbatim
// prefixes, roots, absolute paths, joining, and file-URI paths. They are
// compiled everywhere so that they can be tested with Windows inputs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace paths::windows {

enum class PrefixKind { None, Disk, Unc, Verbatim, VerbatimDisk, VerbatimUnc, DeviceNs };

struct Prefix {
  PrefixKind kind = PrefixKind::None;
  size_t length = 0;  // bytes of the path that the prefix covers
};

inline bool is_separator(char c) { return c == '\\' || c == '/'; }

// "C:", "\\server\share", "\\?\...", "\\?\C:", "\\?\UNC\server\share", "\\.\device".
Prefix prefix_of(std::string_view path);

// A separator right after the prefix; UNC and verbatim prefixes imply one.
bool has_root(std::string_view path);

// A prefix and a root: "C:\x" and "\\server\share\x" are absolute, "\x"
// and "C:x" are not.
bool is_absolute(std::string_view path);

// Appends rel to base: an absolute rel or one with a prefix replaces base;
// a rel that starts with a separator keeps only base's prefix; otherwise the
// two are joined with "\" unless base already ends with a separator.
std::string join(std::string_view base, std::string_view rel);

// The local path of a file URI, from its host and percent-decoded path.
// Without a host the slash before the drive letter is dropped
// ("/C:/dir/a.md" gives "C:/dir/a.md"); a path without a drive is not
// local. A host gives a UNC path.
std::optional<std::string> file_uri_to_path(std::string_view host, std::string_view decoded_path);

}  // namespace paths::windows

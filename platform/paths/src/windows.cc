// Prefix parsing accepts "/" wherever "\" is accepted, except inside the
// verbatim "\\?\" form, whose meaning depends on the exact separator.
#include "platform/paths/src/windows.h"

#include <cctype>

namespace paths::windows {

namespace {

// A letter then ':' at the very start; "1:\x" is not a drive.
bool is_drive(std::string_view p) {
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// Length of the first component of s (up to a separator or the end).
size_t component_len(std::string_view s, bool backslash_only) {
  // In the verbatim form only '\' ends a component; elsewhere '/' does too.
  size_t i = 0;
  while (i < s.size() && !(backslash_only ? s[i] == '\\' : is_separator(s[i]))) ++i;
  return i;
}

// "server\share" after a UNC marker: the length through the share name.
size_t server_share_len(std::string_view s, bool backslash_only) {
  size_t server = component_len(s, backslash_only);
  // With no separator after the server there is no share, and the whole rest counts.
  if (server == s.size()) return server;
  size_t share = component_len(s.substr(server + 1), backslash_only);
  // "server\share\dir" gives 6 + 1 + 5 = 12, which a UNC caller adds to its 2 leading separators
  // for 14.
  return server + 1 + share;
}

}  // namespace

Prefix prefix_of(std::string_view p) {
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    std::string_view rest = p.substr(2);
    // Only two backslashes followed by "?\" make the verbatim form; "//?/" falls through to the
    // other forms.
    if (p[0] == '\\' && p[1] == '\\' && rest.starts_with("?\\")) {
      std::string_view v = rest.substr(2);
      if (v.size() >= 4 && (v[0] == 'U' || v[0] == 'u') && (v[1] == 'N' || v[1] == 'n') &&
          (v[2] == 'C' || v[2] == 'c') && v[3] == '\\') {
        // 8 covers the "\\?\UNC\" marker itself.
        return {PrefixKind::VerbatimUnc, 8 + server_share_len(v.substr(4), true)};
      }
      // 6 covers "\\?\" plus the drive letter and colon.
      if (is_drive(v)) return {PrefixKind::VerbatimDisk, 6};
      return {PrefixKind::Verbatim, 4 + component_len(v, true)};
    }
    if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) {
      // 4 covers "\\.\"; "\\.\COM1" gives 8.
      return {PrefixKind::DeviceNs, 4 + component_len(rest.substr(2), false)};
    }
    return {PrefixKind::Unc, 2 + server_share_len(rest, false)};
  }
  if (is_drive(p)) return {PrefixKind::Disk, 2};
  return {};
}

// Only the none and drive forms need an explicit separator at the prefix's end: "\x" has a root,
// "C:x" does not.
bool has_root(std::string_view p) {
  Prefix pre = prefix_of(p);
  switch (pre.kind) {
    case PrefixKind::None:
    case PrefixKind::Disk:
      return pre.length < p.size() && is_separator(p[pre.length]);
    default:
      return true;
  }
}

// "\x" has a root but no prefix, so it is not absolute.
bool is_absolute(std::string_view p) {
  Prefix pre = prefix_of(p);
  if (pre.kind == PrefixKind::None) return false;
  if (pre.kind == PrefixKind::Disk) return has_root(p);
  return true;
}

std::string join(std::string_view base, std::string_view rel) {
  // Any prefix replaces base, so drive-relative "D:rel" is returned as it stands even though it is
  // not absolute.
  if (is_absolute(rel) || prefix_of(rel).kind != PrefixKind::None) return std::string(rel);
  if (has_root(rel)) {
    // Only base's prefix is kept: "C:\docs" with "\root.md" gives "C:\root.md".
    return std::string(base.substr(0, prefix_of(base).length)) + std::string(rel);
  }
  std::string out(base);
  // A backslash goes between the two only when base is non-empty and does not already end in a
  // separator.
  if (!out.empty() && !is_separator(out.back())) out += '\\';
  out += rel;
  return out;
}

std::optional<std::string> file_uri_to_path(std::string_view host, std::string_view decoded_path) {
  if (decoded_path.find('\0') != std::string_view::npos) return std::nullopt;
  if (!host.empty() && host != "localhost") {
    // The path's own slashes are kept: host "server" with "/share/a.md" gives
    // "\\server/share/a.md".
    return "\\\\" + std::string(host) + std::string(decoded_path);
  }
  // "/C:" followed by a separator or nothing.
  if (decoded_path.size() >= 3 && decoded_path[0] == '/' && is_drive(decoded_path.substr(1)) &&
      (decoded_path.size() == 3 || is_separator(decoded_path[3]))) {
    // "/C:/dir" gives "C:/dir"; "/C:a" is refused because the character after the drive is not a
    // separator.
    return std::string(decoded_path.substr(1));
  }
  return std::nullopt;
}

}  // namespace paths::windows

// Splitting follows RFC 3986 section 3: scheme ":" ["//" authority] path
// ["?" query] ["#" fragment].
#include "platform/paths/src/uri.h"

#include <cctype>

namespace paths {

namespace {
// Gives the value 0 to 15 of one hex digit in either case, or -1 for any other character, which
// percent_decode takes to mean the "%" is not an escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// The scheme runs up to the first ':' and must be a letter followed by letters, digits, '+', '-'
// or '.'; no colon, a colon at index 0 or a bad character gives nullopt, so "1abc:/x" and
// ":missing" both fail.
std::optional<UriParts> split_uri(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(uri[0]))) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(uri[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  UriParts parts;
  for (size_t i = 0; i < colon; ++i) parts.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(uri[i])));
  std::string_view rest = uri.substr(colon + 1);
  size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  if (rest.starts_with("//")) {
    parts.has_authority = true;
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last '@' ends any user info, so "user@host:8080" leaves "host:8080".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // Drop a port, but not the colons of a bracketed IPv6 address.
    if (size_t pc = authority.rfind(':'); pc != std::string_view::npos && authority.find(']', pc) == std::string_view::npos)
      authority = authority.substr(0, pc);
    // The port is gone by now: "host:8080" gives "host"; in "[::1]" the last colon comes before
    // ']', so the address is kept whole.
    parts.host = std::string(authority);
  }
  parts.path = std::string(rest);
  return parts;
}

// An escape needs two more characters after the '%' (i + 2 < size), so a trailing "%" or "%4" is
// copied unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // The byte is built from the two digits, e.g. "%C3" gives 12 * 16 + 3 = 195; "%00" yields
        // a NUL byte, which both file-URI path functions reject.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace paths

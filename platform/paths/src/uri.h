// A small URI reader: scheme, authority and path as RFC 3986 splits them,
// and percent-decoding. Enough for the file URIs that editors send.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace paths {

struct UriParts {
  std::string scheme;     // lower-cased
  bool has_authority = false;
  std::string host;       // raw, without user info or port
  std::string path;       // raw, still percent-encoded
};

// Absent when the text has no valid scheme.
std::optional<UriParts> split_uri(std::string_view uri);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace paths

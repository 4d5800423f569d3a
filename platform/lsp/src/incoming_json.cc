// The rewrites look only at backslash escapes: outside a string a backslash
// is not JSON either way, so string state need not be tracked.
#include "platform/lsp/src/incoming_json.h"

#include <optional>

#include "platform/text/src/utf8.h"

namespace lsp {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at i, if one is there.
std::optional<char16_t> unit_escape_at(const std::string& s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int d = hex_digit(s[k]);
    if (d < 0) return std::nullopt;
    unit = unit << 4 | static_cast<unsigned>(d);
  }
  return static_cast<char16_t>(unit);
}

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

void replace_lone_surrogate_escapes(std::string& body) {
  for (size_t i = body.find('\\'); i != std::string::npos; i = body.find('\\', i)) {
    const auto unit = unit_escape_at(body, i);
    if (!unit) {
      i += 2;  // any other escape, "\\" included, is two bytes
      continue;
    }
    if (is_high(*unit)) {
      const auto next = unit_escape_at(body, i + 6);
      if (next && is_low(*next)) {
        i += 12;  // a pair
        continue;
      }
    }
    if (is_high(*unit) || is_low(*unit)) body.replace(i, 6, "\\ufffd");
    i += 6;
  }
}

Json parse_incoming(std::string body) {
  if (!text::is_valid_utf8(body)) body = text::to_valid_utf8(body);
  replace_lone_surrogate_escapes(body);
  return Json::parse(body, nullptr, /*allow_exceptions=*/false);
}

}  // namespace lsp

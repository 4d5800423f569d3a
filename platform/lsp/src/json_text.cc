// Appending to the pieces, and the string escapes. Plain runs of a string are
// copied whole; only the bytes that need an escape are looked at one by one.
#include "platform/lsp/src/json_text.h"

#include <charconv>

#include "platform/text/src/utf8.h"

namespace lsp {

namespace {

// The escape of an ASCII byte, or an empty view when it stands as it is.
std::string_view escape_of(unsigned char c, char (&buf)[7]) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  if (c >= 0x20) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  buf[0] = '\\';
  buf[1] = 'u';
  buf[2] = '0';
  buf[3] = '0';
  buf[4] = kHex[c >> 4];
  buf[5] = kHex[c & 15];
  return {buf, 6};
}

}  // namespace

void JsonText::raw(std::string_view s) {
  size_ += s.size();
  while (!s.empty()) {
    if (pieces_.empty()) pieces_.emplace_back();
    size_t limit = pieces_.size() == 1 ? kFirstPieceBytes : kPieceBytes;
    if (pieces_.back().size() >= limit) {
      pieces_.emplace_back().reserve(kPieceBytes);
      limit = kPieceBytes;
    }
    std::string& last = pieces_.back();
    const size_t n = std::min(s.size(), limit - last.size());
    last.append(s.data(), n);
    s.remove_prefix(n);
  }
}

void JsonText::string(std::string_view s) {
  raw("\"");
  escaped(s);
  raw("\"");
}

void JsonText::escaped(std::string_view s) {
  size_t plain = 0;  // start of the bytes not yet written
  char buf[7];
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const text::CodePoint cp = text::decode(s, i);
      if (!cp.valid) {
        // The rest with the replacements the text layer makes everywhere.
        raw(s.substr(plain, i - plain));
        escaped(text::to_valid_utf8(s.substr(i)));
        return;
      }
      i += cp.length;
      continue;
    }
    const std::string_view escape = escape_of(c, buf);
    if (!escape.empty()) {
      raw(s.substr(plain, i - plain));
      raw(escape);
      plain = i + 1;
    }
    ++i;
  }
  raw(s.substr(plain));
}

void JsonText::number(int64_t v) {
  char buf[24];
  const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  raw(std::string_view(buf, static_cast<size_t>(end - buf)));
}

std::string JsonText::str() const {
  std::string out;
  out.reserve(size_);
  for (const std::string& piece : pieces_) out += piece;
  return out;
}

}  // namespace lsp

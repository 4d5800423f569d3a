// Glob-to-RE2 translation for query globs; the dialect is described in the
// header. Paths are matched whole, so the translated form is fully anchored.
#include "quarn-search/src/ranking/glob.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/text/src/utf8.h"

namespace quarn {

namespace {

// Decodes one UTF-8 sequence at `pos`. A malformed byte is returned as
// itself with length 1; RE2 then rejects the pattern.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
  auto b0 = static_cast<unsigned char>(s[pos]);
  // The sequence length comes from the leading byte's high bits; a continuation byte or a byte
  // from 0xF8 up gives 0 and is treated as a single raw byte.
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return {b0, 1};
  if (len == 1) return {b0, 1};
  // The leading byte keeps its payload bits. For "é" (C3 A9): len 2, 0xC3 & 0x1F is 3, then (3 <<
  // 6) | 0x29 is 0xE9.
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[pos + i]);
    // A following byte that is not a continuation byte ends decoding, and only the leading byte is
    // consumed.
    if ((b & 0xC0) != 0x80) return {b0, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

void append_class_char(std::string& out, char32_t cp) {
  // Every member is written as \x{hex}, so ']', '-', '^' and '\' stay literal inside the RE2
  // class; '-' becomes \x{2d}.
  out += fmt::format("\\x{{{:x}}}", static_cast<std::uint32_t>(cp));
}

// Translates a bracket expression starting at pattern[pos] == '['. Returns
// the position after the closing ']', or nothing when it is malformed.
std::optional<std::size_t> translate_class(std::string_view p, std::size_t pos, std::string& out) {
  std::size_t i = pos + 1;
  bool negated = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negated = true;
    ++i;
  }
  out += negated ? "[^" : "[";
  // A ']' first in the class, even after '!' or '^', is a member rather than the end: "[]a]" holds
  // ']' and 'a'.
  bool first = true;
  while (true) {
    // Running off the pattern without a closing ']' makes the whole glob fail.
    if (i >= p.size()) return std::nullopt;
    if (p[i] == ']' && !first) break;
    first = false;
    char32_t lo;
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return std::nullopt;
      auto [cp, len] = decode_at(p, i + 1);
      lo = cp;
      i += 1 + len;
    } else {
      auto [cp, len] = decode_at(p, i);
      lo = cp;
      i += len;
    }
    // A "-" between two characters makes a range; at the end it is literal.
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      char32_t hi;
      if (p[i] == '\\') {
        if (i + 1 >= p.size()) return std::nullopt;
        auto [cp, len] = decode_at(p, i + 1);
        hi = cp;
        i += 1 + len;
      } else {
        auto [cp, len] = decode_at(p, i);
        hi = cp;
        i += len;
      }
      // A reversed range such as "[z-a]" is rejected instead of being passed to RE2.
      if (hi < lo) return std::nullopt;
      append_class_char(out, lo);
      out += '-';
      append_class_char(out, hi);
    } else {
      append_class_char(out, lo);
    }
  }
  out += ']';
  return i + 1;
}

}  // namespace

std::optional<std::string> glob_to_regex(std::string_view p) {
  std::string out;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) {
      out += RE2::QuoteMeta(literal);
      literal.clear();
    }
  };
  bool in_braces = false;
  // Whether the next character starts a path segment, for the "**/" rule.
  bool segment_start = true;
  bool segment_start_at_brace = true;
  std::size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    switch (c) {
      case '*': {
        std::size_t run = 0;
        while (i < p.size() && p[i] == '*') {
          ++run;
          ++i;
        }
        flush();
        if (run >= 2 && segment_start && i < p.size() && p[i] == '/') {
          out += "(?:.*/)?";
          ++i;
          segment_start = true;
        } else {
          // Any other run of stars, a single '*' included, becomes .* and so also crosses '/'.
          out += ".*";
          segment_start = false;
        }
        continue;
      }
      case '?':
        flush();
        out += '.';
        segment_start = false;
        ++i;
        continue;
      case '[': {
        flush();
        auto next = translate_class(p, i, out);
        if (!next) return std::nullopt;
        i = *next;
        segment_start = false;
        continue;
      }
      case '{':
        // Braces do not nest; a second '{' inside braces fails the glob.
        if (in_braces) return std::nullopt;
        flush();
        in_braces = true;
        segment_start_at_brace = segment_start;
        out += "(?:";
        ++i;
        continue;
      case ',':
        // Outside braces a ',' falls through to the literal text, as does a '}' below.
        if (!in_braces) break;
        flush();
        out += '|';
        segment_start = segment_start_at_brace;
        ++i;
        continue;
      case '}':
        if (!in_braces) break;
        flush();
        in_braces = false;
        out += ')';
        segment_start = false;
        ++i;
        continue;
      case '\\': {
        // A trailing backslash has nothing to escape and fails the glob.
        if (i + 1 >= p.size()) return std::nullopt;
        auto [cp, len] = decode_at(p, i + 1);
        literal.append(p.substr(i + 1, len));
        segment_start = cp == U'/';
        i += 1 + len;
        continue;
      }
      default:
        break;
    }
    literal += c;
    segment_start = c == '/';
    ++i;
  }
  // An unclosed '{' fails the glob.
  if (in_braces) return std::nullopt;
  flush();
  return out;
}

GlobMatcher::GlobMatcher(std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
GlobMatcher::~GlobMatcher() = default;
GlobMatcher::GlobMatcher(GlobMatcher&&) noexcept = default;
GlobMatcher& GlobMatcher::operator=(GlobMatcher&&) noexcept = default;

bool GlobMatcher::matches(std::string_view path_text) const {
  return RE2::FullMatch(re2::StringPiece(path_text.data(), path_text.size()), *re_);
}

GlobMatcher GlobMatcher::copy(std::size_t copies) const {
  constexpr std::int64_t kLeast = std::int64_t{1} << 20;
  RE2::Options options = re_->options();
  // Each copy gets the budget divided by `copies`, never below 1 MiB, with 0 treated as 1: 8 MiB
  // over 4 copies gives 2 MiB each, over 16 copies 512 KiB raised to 1 MiB.
  options.set_max_mem(std::max(options.max_mem() / static_cast<std::int64_t>(std::max<std::size_t>(copies, 1)), kLeast));
  auto re = std::make_unique<re2::RE2>(re_->pattern(), options);
  // A pattern too large for the smaller budget keeps the full one.
  if (!re->ok()) re = std::make_unique<re2::RE2>(re_->pattern(), re_->options());
  return GlobMatcher(std::move(re));
}

std::optional<GlobMatcher> compile_glob(std::string_view pattern) {
  auto regex = glob_to_regex(pattern);
  if (!regex) return std::nullopt;
  RE2::Options options;
  options.set_log_errors(false);
  // With dot_nl, '.' and .* also match newline bytes in names.
  options.set_dot_nl(true);
  auto re = std::make_unique<re2::RE2>(*regex, options);
  // A translation failure or an RE2 rejection both give nothing; callers hold that as an empty
  // slot that never matches.
  if (!re->ok()) return std::nullopt;
  return GlobMatcher(std::move(re));
}

bool glob_matches_path(const GlobMatcher& glob, std::string_view path_bytes) {
  // RE2's default options read UTF-8, so a path with invalid bytes is converted first instead of
  // being matched as is.
  if (text::is_valid_utf8(path_bytes)) return glob.matches(path_bytes);
  return glob.matches(text::to_valid_utf8(path_bytes));
}

}  // namespace quarn

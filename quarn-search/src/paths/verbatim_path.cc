// Verbatim-prefix simplification: the prefix is dropped only when every
// name is one that Windows would read the same way without it.
#include "quarn-search/src/paths/verbatim_path.h"

#include <algorithm>
#include <array>

#include "platform/text/src/utf8.h"
#include "quarn-search/src/paths/simd_path.h"

namespace quarn {
namespace {

constexpr std::array<std::string_view, 22> kReservedNames = {
    "AUX",  "NUL",  "PRN",  "CON",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

bool is_reserved_stem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.remove_suffix(1);
  return std::any_of(kReservedNames.begin(), kReservedNames.end(),
                     [&](std::string_view r) { return eq_ignore_ascii_case(stem, r); });
}

bool is_safe_windows_name(std::string_view name) {
  if (name.empty()) return false;
  auto units = text::utf16_length(name);
  if (!units || *units > 255) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32) return false;
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) return false;
  }
  if (name.back() == ' ' || name.back() == '.') return false;
  return !is_reserved_stem(name);
}

}  // namespace

std::string simplify_verbatim_path(std::string_view verbatim) {
  std::string keep(verbatim);
  constexpr std::string_view kPrefix = "\\\\?\\";
  if (!verbatim.starts_with(kPrefix)) return keep;
  std::string_view rest = verbatim.substr(kPrefix.size());
  // A drive prefix "X:" followed by the root; "\\?\UNC\..." never qualifies.
  if (rest.size() < 3) return keep;
  char drive = rest[0];
  bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  if (!letter || rest[1] != ':' || rest[2] != '\\') return keep;
  auto total = text::utf16_length(verbatim);
  if (!total || *total > 260) return keep;
  std::string_view names = rest.substr(3);
  while (!names.empty()) {
    std::size_t cut = names.find('\\');
    std::string_view name = names.substr(0, cut);
    // One trailing separator is only the end of the path.
    if (name.empty() && cut == std::string_view::npos) break;
    if (!is_safe_windows_name(name)) return keep;
    if (cut == std::string_view::npos) break;
    names.remove_prefix(cut + 1);
  }
  return std::string(verbatim.substr(kPrefix.size()));
}

}  // namespace quarn

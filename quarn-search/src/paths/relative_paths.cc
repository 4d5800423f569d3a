// Paths relative to a base, by whole components so that "/a/bc" never
// counts as inside "/a/b", and realpath for the canonical form.
#include "quarn-search/src/paths/relative_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/text/src/utf8.h"
#include "quarn-search/src/paths/path_writers.h"

namespace quarn {

// Matches whole components, skipping empty ones such as the one a trailing separator yields. For
// example, "/a/bc" against base "/a/b" fails at "bc" versus "b". A path equal to base gives an
// empty string.
std::optional<std::string> strip_base(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (const auto& b : base) {
    if (b.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != b) return std::nullopt;
    ++p;
  }
  std::string rest;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!rest.empty()) rest += kSeparator;
    rest += p->native();
  }
  return rest;
}

std::optional<std::string> relative_path_in_base(const std::filesystem::path& path,
                                                 const std::filesystem::path& base) {
  if (auto canonical = canonicalize_path(path)) {
    if (auto rest = strip_base(*canonical, base); rest && text::is_valid_utf8(*rest)) return rest;
  }
  // Fallback for when the canonical path can't be resolved, lies outside base or isn't UTF-8. Only
  // the parent is resolved and the file name is kept as given. So a deleted file, or a link whose
  // target lies outside base, is still named by where it sits in base.
  std::filesystem::path parent = path.parent_path();
  std::filesystem::path name = path.filename();
  if (parent.empty() || name.empty()) return std::nullopt;
  auto canonical_parent = canonicalize_path(parent);
  if (!canonical_parent) return std::nullopt;
  auto rest = strip_base(*canonical_parent, base);
  if (!rest) return std::nullopt;
  // A parent equal to base gives just the name, with no leading separator.
  std::string joined = rest->empty() ? name.native() : *rest + kSeparator + name.native();
  if (!text::is_valid_utf8(joined)) return std::nullopt;
  return joined;
}

std::optional<std::filesystem::path> relative_path_between(const std::filesystem::path& path,
                                                           const std::filesystem::path& base) {
  // With mixed forms, an absolute path is returned unchanged, and a relative path against an
  // absolute base has no answer.
  if (path.is_absolute() != base.is_absolute()) {
    if (path.is_absolute()) return path;
    return std::nullopt;
  }
  // Empty components are dropped. `out` holds views into ps, which lives until the join below.
  auto components = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
      if (!c.empty()) out.push_back(c.native());
    }
    return out;
  };
  std::vector<std::string> ps = components(path);
  std::vector<std::string> bs = components(base);
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    bool has_p = i < ps.size();
    bool has_b = j < bs.size();
    if (!has_p && !has_b) break;
    if (has_p && !has_b) {
      for (; i < ps.size(); ++i) out.push_back(ps[i]);
      break;
    }
    // When base is longer than path, each leftover base component adds one "..". For example, path
    // "/a" against base "/a/b/c" gives "../..".
    if (!has_p) {
      out.push_back("..");
      ++j;
      continue;
    }
    const std::string& a = ps[i];
    const std::string& b = bs[j];
    // Equal leading components are skipped only until something has been emitted. For example,
    // path "/a/b/c" and base "/a/d" skip "/" and "a", then differ at "b", giving "../b/c".
    if (out.empty() && a == b) {
      ++i;
      ++j;
    } else if (b == ".") {
      out.push_back(a);
      ++i;
      ++j;
    } else if (b == "..") {
      return std::nullopt;
    } else {
      for (; j < bs.size(); ++j) out.push_back("..");
      for (; i < ps.size(); ++i) out.push_back(ps[i]);
      break;
    }
  }
  std::string joined;
  for (std::string_view c : out) {
    if (!joined.empty()) joined += kSeparator;
    joined += c;
  }
  // Equal paths give an empty path.
  return std::filesystem::path(joined);
}

std::expected<std::filesystem::path, std::error_code> canonicalize_path(const std::filesystem::path& path) {
  // Called with a null buffer, realpath allocates the result with malloc, and the result is freed
  // once copied. On failure, errno carries the reason.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(std::error_code(errno, std::system_category()));
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  auto canonical = canonicalize_path(path);
  return canonical ? *canonical : path;
}

}  // namespace quarn

// Override globs: gitignore patterns with their sense turned round, so that
// "!" marks an exclusion and a plain glob an inclusion.
#include "platform/walk/src/overrides.h"

namespace walk {

std::expected<void, std::string> Overrides::add(std::string_view glob) {
  auto p = parse_pattern(glob);
  if (!p) return std::unexpected(std::string("empty glob"));
  if (!glob_is_valid(p->glob)) return std::unexpected(std::string("unclosed character class or trailing backslash"));
  if (!p->negated) has_include_ = true;
  rules_.add(std::move(*p));
  return {};
}

Match Overrides::matched(std::string_view rel, bool is_dir) const {
  if (rules_.empty()) return Match::None;
  // The rules store "!" as re-include; for overrides that is the exclusion.
  switch (rules_.matched(rel, is_dir)) {
    case Match::Whitelist:
      return Match::Ignore;
    case Match::Ignore:
      return Match::Whitelist;
    case Match::None:
      break;
  }
  return has_include_ && !is_dir ? Match::Ignore : Match::None;
}

}  // namespace walk

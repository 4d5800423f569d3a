// Override globs given by the caller, relative to the walk's base. They beat
// every ignore file: "!glob" excludes, a plain glob includes only what matches.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/walk/src/ignore_rules.h"

namespace walk {

class Overrides {
 public:
  // Adds one glob in gitignore syntax; a malformed one is refused with the reason.
  std::expected<void, std::string> add(std::string_view glob);

  bool empty() const { return rules_.empty(); }

  // Ignore for a "!" glob that matches; Whitelist for a plain one. A file that
  // no glob matches is ignored once any plain glob exists; a folder never is.
  Match matched(std::string_view rel, bool is_dir) const;

 private:
  IgnoreRules rules_;
  bool has_include_ = false;
};

}  // namespace walk

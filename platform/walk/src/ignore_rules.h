// The rules of one ignore file, and how such files are read. The last rule
// that matches a path decides; a folder's rules see paths relative to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/walk/src/pattern.h"

namespace walk {

enum class Match : unsigned char { None, Ignore, Whitelist };

class IgnoreRules {
 public:
  IgnoreRules() = default;

  // Parses file contents: a leading byte-order mark is skipped and both LF
  // and CRLF end a line. fold_case makes every rule blind to ASCII case.
  static IgnoreRules parse(std::string_view text, bool fold_case = false);

  void add(Pattern pattern) { patterns_.push_back(std::move(pattern)); }
  bool empty() const { return patterns_.empty(); }
  size_t size() const { return patterns_.size(); }

  // path is relative to the rules' folder, "/"-separated.
  Match matched(std::string_view path, bool is_dir) const;

 private:
  std::vector<Pattern> patterns_;
};

// Reads name below the open folder dirfd (AT_FDCWD for a path) when it is a
// regular file. The open never blocks on a FIFO, and with no_follow a
// symbolic link is refused. Anything else, or a read error, gives nothing.
std::optional<std::string> read_regular_file(int dirfd, const char* name, bool no_follow);

}  // namespace walk

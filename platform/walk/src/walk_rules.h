// The decisions of a walk for one path at a time, without walking: whether
// walk_parallel with the same options would reach it, with folders' rules kept.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/walk/src/ignore_stack.h"
#include "platform/walk/src/walker.h"

namespace walk {

// Each folder's rules are built as the walk builds them, from the base down,
// reading the same ignore files, and kept until forgotten: a change to an
// ignore file, or a folder made, moved or removed, is the caller's to report.
// One user at a time.
class WalkRules {
 public:
  explicit WalkRules(const WalkOptions& options);

  // Whether the walk would reach the entry at `rel` (relative to the base,
  // "/"-separated, not empty) as the tree is now: every folder on the way
  // walked into, and the entry itself walked into (is_dir) or handed over.
  // Only the rules and the folders' types count; the entry's own type is the
  // caller's to tell.
  bool reaches(std::string_view rel, bool is_dir);

  // Drops the kept rules of the folder at `rel` and of every folder below
  // it; "" drops them all.
  void forget(std::string_view rel);

  // Folders whose rules are kept.
  std::size_t kept() const { return folders_.size(); }

 private:
  struct Folder {
    bool walked = false;
    std::shared_ptr<const DirContext> ctx;  // set when walked
    std::uint64_t device = 0;
  };

  // The folder's entry, built with those above it when not kept. A folder
  // that cannot be opened is not walked and not kept: it may appear later.
  const Folder& folder(const std::string& rel);
  // False when the folder cannot be opened; otherwise `out` tells whether
  // it is walked into.
  bool open_folder(const Folder* parent, const std::string& rel, Folder& out) const;

  std::string base_;
  std::string real_base_;
  bool follow_links_;
  std::function<bool(std::string_view)> skip_dir_;
  IgnoreStack stack_;
  bool filter_all_;
  // By relative path ("" for the base), so that a folder and everything
  // below it are one range.
  std::map<std::string, Folder, std::less<>> folders_;
  Folder not_walked_;
};

}  // namespace walk

// Narrowing a picker's files and folders by a query's constraints before any
// fuzzy matching: preparation once per search, then one test per item.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn-query-parser/src/constraints.h"
#include "quarn-search/src/ranking/glob.h"
#include "quarn-search/src/table/file_sync.h"

namespace quarn {

using query::Constraint;
using query::GitStatusFilter;

// The path stores an item may live in: the shared store of the scanned
// items, and the overflow builder's store for items added after the scan
// (null when there is none). The item's overflow flag picks one; null when
// that store is absent, and such an item passes no constraint.
struct ChunkStores {
  const ChunkStore* base = nullptr;
  const ChunkStore* overflow = nullptr;

  const ChunkStore* for_file(const FileItem& item) const;
  const ChunkStore* for_dir(const DirItem& dir) const;
};

// Git status bits that mark a changed file: index new or modified, worktree
// new, modified or renamed.
inline constexpr std::uint32_t kChangedStatusMask = 0x983;

// A list that holds its first N entries in place and spills to the heap
// only beyond them; for the handful of constraints a query carries.
template <class T, std::size_t N>
class SmallList {
 public:
  void push_back(const T& value) {
    if (size_ < N) {
      inline_[size_] = value;
    } else {
      spill_.push_back(value);
    }
    ++size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool spilled() const { return size_ > N; }
  const T& operator[](std::size_t i) const { return i < N ? inline_[i] : spill_[i - N]; }

  template <class F>
  bool any_of(F&& f) const {
    for (std::size_t i = 0; i < size_; ++i)
      if (f((*this)[i])) return true;
    return false;
  }
  template <class F>
  bool all_of(F&& f) const {
    for (std::size_t i = 0; i < size_; ++i)
      if (!f((*this)[i])) return false;
    return true;
  }

 private:
  std::array<T, N> inline_{};
  std::vector<T> spill_;
  std::size_t size_ = 0;
};

struct PreparedConstraints {
  // Glob results computed ahead for every item, one list per glob (in query
  // order, globs inside a Not included), indexed by the item's position.
  struct PerItemGlobs {
    std::vector<std::vector<std::uint8_t>> results;
  };
  // One matcher per glob in the same order; an empty slot for a pattern that
  // does not compile, which never matches.
  struct CompiledGlobs {
    std::vector<std::optional<GlobMatcher>> matchers;
  };

  SmallList<std::string_view, 8> extensions;
  SmallList<const Constraint*, 8> checks;
  std::variant<std::monostate, PerItemGlobs, CompiledGlobs> globs;
};

// Per-worker buffers; cleared and refilled for each test, they only grow.
struct ConstraintScratch {
  std::string file_name;
  std::string path;
  // A parallel task's own copies of the prepared glob matchers, used in
  // their place when set.
  const std::vector<std::optional<GlobMatcher>>* globs = nullptr;
};

ConstraintScratch new_constraint_scratch();

// Builds the prepared form of `constraints` for `items`. The constraints must
// outlive it (checks and extensions point into them).
PreparedConstraints prepare_constraints(std::span<const Constraint> constraints, std::span<const FileItem> items,
                                        const ChunkStores& stores);
// The content-search form: prepared over a search's own candidates, so the
// position given to item_matches_constraints is the place in `items`.
PreparedConstraints prepare_constraints(std::span<const Constraint> constraints,
                                        std::span<const FileItem* const> items, const ChunkStores& stores);
PreparedConstraints prepare_dir_constraints(std::span<const Constraint> constraints, std::span<const DirItem> dirs,
                                            const ChunkStores& stores);

// Whether the item at `position` of the prepared item list passes.
bool item_matches_constraints(const PreparedConstraints& prepared, const FileItem& item, std::size_t position,
                              const ChunkStores& stores, ConstraintScratch& scratch);
bool dir_matches_constraints(const PreparedConstraints& prepared, const DirItem& dir, std::size_t position,
                             const ChunkStores& stores, ConstraintScratch& scratch);

// Nothing when there are no constraints (no filtering); otherwise the items
// that pass, in item order. Tables of 10000 items or more are tested on the
// search pool.
std::optional<std::vector<const FileItem*>> filter_by_constraints(std::span<const FileItem> items,
                                                                  std::span<const Constraint> constraints,
                                                                  const ChunkStores& stores);
std::optional<std::vector<const DirItem*>> filter_dirs_by_constraints(std::span<const DirItem> dirs,
                                                                      std::span<const Constraint> constraints,
                                                                      const ChunkStores& stores);

// The name holds at least one byte, then ".", then the extension
// (ASCII-case-blind), so "md" matches "a.MD" but neither ".md" nor "md".
bool has_extension_ci(std::string_view name, std::string_view extension);

// The segment stands at the start of the path followed by a separator, or
// between two separators somewhere in it. ASCII case is ignored and "/" and
// "\" are interchangeable, also inside the segment.
bool path_has_segment(std::string_view path, std::string_view segment);

// The path equals the text or ends with it right after a separator; compared
// like path_has_segment.
bool path_ends_with_file_path(std::string_view path, std::string_view file_path);

// The file's git status satisfies the filter; a file without a status is
// only Unmodified.
bool git_status_matches(std::optional<std::uint32_t> status, GitStatusFilter filter);

// Items from this many on are tested (and globs precomputed) in parallel.
inline constexpr std::size_t kParallelConstraintThreshold = 10000;

}  // namespace quarn

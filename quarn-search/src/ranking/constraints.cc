// Constraint preparation and item tests for files and folders. Path text is
// assembled lazily into the scratch, only for the tests that read it.
#include "quarn-search/src/ranking/constraints.h"

#include <algorithm>

#include "quarn-search/src/paths/case_insensitive_memmem.h"
#include "quarn-search/src/ranking/ranking_parallel.h"
#include "quarn-search/src/paths/simd_path.h"
#include "quarn-search/src/paths/simd_path.h"

namespace quarn {

namespace {

constexpr std::size_t kParallelChunk = 1024;


bool is_sep(char c) { return c == '/' || c == '\\'; }
// Equal as path bytes: same ASCII letter in either case, or two separators.
bool path_byte_eq(char a, char b) { return ascii_fold(a) == ascii_fold(b) || (is_sep(a) && is_sep(b)); }

bool path_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!path_byte_eq(a[i], b[i])) return false;
  return true;
}

// Letters compare without case on both sides; the substring search folds
// only the haystack, so a needle with capitals is lowered first.
bool contains_ignore_ascii_case(std::string_view hay, std::string_view needle) {
  if (std::none_of(needle.begin(), needle.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return case_insensitive_memmem(hay, needle);
  std::string lowered(needle);
  for (char& c : lowered) c = ascii_fold(c);
  return case_insensitive_memmem(hay, lowered);
}

// Writes the item's path text from byte `from` on into `out`, replacing what was there. A start
// equal to the file name offset takes the shorter name copy; any other start copies the whole path
// and then drops the first `from` bytes, so path "src/lib" with `from` 4 leaves "lib".
void assemble(const ChunkedString& path, const ChunkStore& store, std::size_t from, std::string& out) {
  if (from == path.filename_offset) {
    copy_file_name(path, store, out);
    return;
  }
  out.resize(path.byte_len);
  copy_path_bytes(path, store, out.data(), path.byte_len);
  out.erase(0, from);
}

// True for a Glob directly or under any number of Nots; prepare uses it to skip all glob work when
// no constraint carries one.
bool holds_glob(const Constraint& c) {
  if (c.kind() == Constraint::Kind::Glob) return true;
  if (c.kind() == Constraint::Kind::Not) return holds_glob(c.inner());
  return false;
}

// The glob of a Glob or of a Glob under any number of Nots; null otherwise.
const Constraint* glob_under_nots(const Constraint& c) {
  if (c.kind() == Constraint::Kind::Glob) return &c;
  if (c.kind() == Constraint::Kind::Not) return glob_under_nots(c.inner());
  return nullptr;
}

// Appends patterns depth-first in constraint order, the same order in which ItemTest::glob_holds
// meets them, so a glob's index here names both its matcher and its result list.
void collect_globs(const Constraint& c, std::vector<std::string_view>& out) {
  if (c.kind() == Constraint::Kind::Glob) out.push_back(c.text());
  if (c.kind() == Constraint::Kind::Not) collect_globs(c.inner(), out);
}

// Glob patterns are written with '/', so Windows separators are turned forward before any match.
void slashes_forward(std::string& s) { std::replace(s.begin(), s.end(), '\\', '/'); }

using Globs = std::vector<std::optional<GlobMatcher>>;

// A parallel task's own copies: tasks that share one compiled pattern all
// take its lock on every match.
Globs task_copies(const Globs& globs) {
  Globs out;
  out.reserve(globs.size());
  // Each copy gets a share of the memory budget split over per_task_count() copies; a slot whose
  // pattern did not compile stays empty in the copy too.
  for (const auto& m : globs) out.push_back(m ? std::optional(m->copy(per_task_count())) : std::nullopt);
  return out;
}

// What the tests need to know about one kind of item.
struct FileKind {
  using Item = FileItem;
  static const ChunkStore* store(const ChunkStores& s, const FileItem& item) { return s.for_file(item); }
  static std::size_t name_offset(const FileItem& item) { return item.path.filename_offset; }
  static bool git(const FileItem& item, GitStatusFilter filter) { return git_status_matches(item.git_status(), filter); }
};
// A folder's name starts at its own dirname_offset; assemble reaches it by a full copy and trim
// unless it equals the path's filename offset.
struct DirKind {
  using Item = DirItem;
  static const ChunkStore* store(const ChunkStores& s, const DirItem& dir) { return s.for_dir(dir); }
  static std::size_t name_offset(const DirItem& dir) { return dir.dirname_offset; }
  // Folders carry no git status here, so they pass only the Unmodified filter and fail every other
  // one.
  static bool git(const DirItem&, GitStatusFilter filter) { return filter == GitStatusFilter::Unmodified; }
};

// Tests one item. It is built anew for each item, so the have_ flags and the glob counter start
// fresh while the scratch buffers are reused across items.
template <class K>
class ItemTest {
 public:
  ItemTest(const PreparedConstraints& prepared, const typename K::Item& item, std::size_t position,
           const ChunkStores& stores, ConstraintScratch& scratch)
      : prepared_(prepared), item_(item), position_(position), store_(K::store(stores, item)), scratch_(scratch) {}

  bool run() {
    // An item whose store is absent fails outright, even under checks that would otherwise return
    // true.
    if (store_ == nullptr) return false;
    // Extensions are alternatives: the name needs any one of them, while every other check must
    // hold.
    if (!prepared_.extensions.empty()) {
      const std::string& n = name();
      if (!prepared_.extensions.any_of([&](std::string_view ext) { return has_extension_ci(n, ext); })) return false;
    }
    // Checks run in query order and stop at the first failure, so path text a later check would
    // need may never be assembled.
    for (std::size_t i = 0; i < prepared_.checks.size(); ++i)
      if (!holds(*prepared_.checks[i])) return false;
    return true;
  }

 private:
  // Assembled at most once per item; the reference points into the scratch, which the next item's
  // test overwrites.
  const std::string& name() {
    if (!have_name_) {
      assemble(item_.path, *store_, K::name_offset(item_), scratch_.file_name);
      have_name_ = true;
    }
    return scratch_.file_name;
  }
  const std::string& path() {
    if (!have_path_) {
      assemble(item_.path, *store_, 0, scratch_.path);
      have_path_ = true;
    }
    return scratch_.path;
  }

  bool glob_holds() {
    // The k-th call is the k-th glob collected by prepare: checks run in the same order, Nots are
    // entered, and a failing check ends the test before any later glob, so the counter never skips
    // ahead.
    std::size_t k = glob_counter_++;
    if (auto* per_item = std::get_if<PreparedConstraints::PerItemGlobs>(&prepared_.globs)) {
      // Precomputed mode: the answer for this glob at `position`, which must be the item's index
      // in the list prepare was given.
      return per_item->results[k][position_] != 0;
    }
    auto& compiled = std::get<PreparedConstraints::CompiledGlobs>(prepared_.globs);
    // A parallel task's own matchers replace the shared ones when the scratch points at them.
    const auto& matcher = scratch_.globs ? (*scratch_.globs)[k] : compiled.matchers[k];
    // A pattern that did not compile never matches; under a Not the Not therefore holds.
    if (!matcher) return false;
    const std::string& p = path();
    // The copy and separator rewrite happen only when the path holds a backslash.
    if (p.find('\\') == std::string::npos) return glob_matches_path(*matcher, p);
    std::string forward = p;
    slashes_forward(forward);
    return glob_matches_path(*matcher, forward);
  }

  bool holds(const Constraint& c) {
    using Kind = Constraint::Kind;
    switch (c.kind()) {
      case Kind::Extension:
        return has_extension_ci(name(), c.text());
      case Kind::Glob:
        return glob_holds();
      case Kind::Text:
        return contains_ignore_ascii_case(path(), c.text());
      case Kind::PathSegment:
        return path_has_segment(path(), c.text());
      case Kind::FilePath:
        return path_ends_with_file_path(path(), c.text());
      case Kind::GitStatus:
        return K::git(item_, c.git_status());
      // These kinds are not tested per item here and always pass.
      case Kind::Parts:
      case Kind::Exclude:
      case Kind::FileType:
        return true;
      case Kind::Not:
        return !holds(c.inner());
    }
    // Reached only for a kind value outside the listed ones.
    return true;
  }

  const PreparedConstraints& prepared_;
  const typename K::Item& item_;
  std::size_t position_;
  const ChunkStore* store_;
  ConstraintScratch& scratch_;
  std::size_t glob_counter_ = 0;
  bool have_name_ = false;
  bool have_path_ = false;
};

// These two overloads let prepare walk a span of records or of pointers to records with the same
// code.
template <class Item>
const Item& deref(const Item& item) {
  return item;
}
template <class Item>
const Item& deref(const Item* item) {
  return *item;
}

// Items is a span of records or of references to them.
template <class K, class Items>
PreparedConstraints prepare(std::span<const Constraint> constraints, Items items, const ChunkStores& stores) {
  PreparedConstraints prepared;
  for (const Constraint& c : constraints) {
    if (c.kind() == Constraint::Kind::Extension) {
      prepared.extensions.push_back(c.text());
    } else {
      prepared.checks.push_back(&c);
    }
  }
  // Without any glob the variant stays monostate and ItemTest never reaches glob_holds.
  if (std::none_of(constraints.begin(), constraints.end(), holds_glob)) return prepared;

  std::vector<std::string_view> patterns;
  for (const Constraint& c : constraints) collect_globs(c, patterns);

  // Precomputing is chosen only when every check is a glob, possibly under Nots, and no extension
  // is asked for: then every item reaches every glob, so nothing is wasted computing them all.
  bool only_globs = prepared.extensions.empty() &&
                    prepared.checks.all_of([](const Constraint* c) { return glob_under_nots(*c) != nullptr; });
  if (!only_globs) {
    PreparedConstraints::CompiledGlobs compiled;
    for (std::string_view p : patterns) compiled.matchers.push_back(compile_glob(p));
    prepared.globs = std::move(compiled);
    return prepared;
  }

  // Every check is a glob: each path is built once and every glob runs over
  // it, in parallel chunks with matchers of each task's own.
  Globs matchers;
  PreparedConstraints::PerItemGlobs per_item;
  for (std::string_view p : patterns) {
    matchers.push_back(compile_glob(p));
    // One zeroed byte per item for each glob; a pattern that failed to compile leaves its list at
    // 0, never matching.
    per_item.results.emplace_back(items.size(), 0);
  }
  auto run = [&](const Globs& use, std::string& path, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto& item = deref(items[i]);
      path.clear();
      // An item without a store is matched against an empty path; its test still fails later on
      // the null store.
      if (const ChunkStore* store = K::store(stores, item)) assemble(item.path, *store, 0, path);
      slashes_forward(path);
      for (std::size_t g = 0; g < use.size(); ++g)
        if (use[g]) per_item.results[g][i] = glob_matches_path(*use[g], path) ? 1 : 0;
    }
  };
  bool done = false;
  if (items.size() >= kParallelConstraintThreshold) {
    // A cache line each: a task writes its path for every item.
    struct alignas(64) TaskState {
      std::optional<Globs> matchers;
      std::string path;
    };
    std::vector<TaskState> tasks(per_task_count());
    done = run_chunks_per_task(items.size(), kParallelChunk, [&](std::size_t task, std::size_t begin, std::size_t end) {
      TaskState& state = tasks[task];
      // Each task copies the matchers on its first chunk only and reuses them for the rest.
      if (!state.matchers) state.matchers = task_copies(matchers);
      run(*state.matchers, state.path, begin, end);
    });
  }
  // When the pool did not run the chunks, the serial pass writes the result for every item,
  // overwriting any partial work.
  if (!done) {
    std::string path;
    run(matchers, path, 0, items.size());
  }
  prepared.globs = std::move(per_item);
  return prepared;
}

template <class K>
std::optional<std::vector<const typename K::Item*>> filter(std::span<const typename K::Item> items,
                                                           std::span<const Constraint> constraints,
                                                           const ChunkStores& stores) {
  using Item = typename K::Item;
  // No constraints gives nothing rather than an empty list: nothing means no filtering, an empty
  // list means no item passed.
  if (constraints.empty()) return std::nullopt;
  PreparedConstraints prepared = prepare<K>(constraints, items, stores);
  auto test_range = [&](std::size_t begin, std::size_t end, std::vector<const Item*>& out) {
    // Each call builds its own scratch, so the serial fallback shares no buffers with the tasks.
    ConstraintScratch scratch = new_constraint_scratch();
    for (std::size_t i = begin; i < end; ++i)
      if (ItemTest<K>(prepared, items[i], i, stores, scratch).run()) out.push_back(&items[i]);
  };
  std::vector<const Item*> passed;
  if (items.size() < kParallelConstraintThreshold) {
    test_range(0, items.size(), passed);
    return passed;
  }
  // One flag per item, set by the workers; collecting them afterwards keeps
  // the item order without per-worker lists.
  std::vector<std::uint8_t> keep(items.size(), 0);
  // Only compiled mode needs per-task matcher copies; precomputed results are read and never
  // written by the tests.
  const auto* compiled = std::get_if<PreparedConstraints::CompiledGlobs>(&prepared.globs);
  // A cache line each: a task writes its scratch for every item.
  struct alignas(64) TaskState {
    ConstraintScratch scratch = new_constraint_scratch();
    std::optional<Globs> globs;
  };
  std::vector<TaskState> tasks(per_task_count());
  bool ok = run_chunks_per_task(items.size(), kParallelChunk, [&](std::size_t task, std::size_t begin, std::size_t end) {
    TaskState& state = tasks[task];
    if (compiled && !state.globs) {
      state.globs = task_copies(compiled->matchers);
      // The scratch points into the same TaskState, so the pointer stays valid as long as `tasks`
      // lives.
      state.scratch.globs = &*state.globs;
    }
    // Each index falls in exactly one chunk, so each flag is written by one task only.
    for (std::size_t i = begin; i < end; ++i) keep[i] = ItemTest<K>(prepared, items[i], i, stores, state.scratch).run();
  });
  // If the pool did not run the chunks, all items are tested serially and the flags are ignored.
  if (!ok) {
    test_range(0, items.size(), passed);
    return passed;
  }
  // Counting the set flags first lets the result be allocated once at its exact size.
  passed.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 1)));
  for (std::size_t i = 0; i < items.size(); ++i)
    if (keep[i]) passed.push_back(&items[i]);
  return passed;
}

}  // namespace

const ChunkStore* ChunkStores::for_file(const FileItem& item) const {
  // The overflow flag picks the overflow store, which may be null; the caller then fails the item.
  return item.has_flag(file_flags::kOverflow) ? overflow : base;
}

const ChunkStore* ChunkStores::for_dir(const DirItem& dir) const {
  return (dir.flags & dir_flags::kOverflow) != 0 ? overflow : base;
}

ConstraintScratch new_constraint_scratch() {
  ConstraintScratch scratch;
  // Both buffers start with room for 64 bytes, enough for common names without regrowth.
  scratch.file_name.reserve(64);
  scratch.path.reserve(64);
  return scratch;
}

PreparedConstraints prepare_constraints(std::span<const Constraint> constraints, std::span<const FileItem> items,
                                        const ChunkStores& stores) {
  return prepare<FileKind>(constraints, items, stores);
}

PreparedConstraints prepare_constraints(std::span<const Constraint> constraints,
                                        std::span<const FileItem* const> items, const ChunkStores& stores) {
  return prepare<FileKind>(constraints, items, stores);
}

PreparedConstraints prepare_dir_constraints(std::span<const Constraint> constraints, std::span<const DirItem> dirs,
                                            const ChunkStores& stores) {
  return prepare<DirKind>(constraints, dirs, stores);
}

bool item_matches_constraints(const PreparedConstraints& prepared, const FileItem& item, std::size_t position,
                              const ChunkStores& stores, ConstraintScratch& scratch) {
  return ItemTest<FileKind>(prepared, item, position, stores, scratch).run();
}

bool dir_matches_constraints(const PreparedConstraints& prepared, const DirItem& dir, std::size_t position,
                             const ChunkStores& stores, ConstraintScratch& scratch) {
  return ItemTest<DirKind>(prepared, dir, position, stores, scratch).run();
}

std::optional<std::vector<const FileItem*>> filter_by_constraints(std::span<const FileItem> items,
                                                                  std::span<const Constraint> constraints,
                                                                  const ChunkStores& stores) {
  return filter<FileKind>(items, constraints, stores);
}

std::optional<std::vector<const DirItem*>> filter_dirs_by_constraints(std::span<const DirItem> dirs,
                                                                      std::span<const Constraint> constraints,
                                                                      const ChunkStores& stores) {
  return filter<DirKind>(dirs, constraints, stores);
}

bool has_extension_ci(std::string_view name, std::string_view extension) {
  // The size check leaves at least one byte before the dot. For "a.MD" and "md": 4 >= 4, at is 2,
  // name[1] is '.', and "MD" equals "md" without case.
  if (name.size() < extension.size() + 2) return false;
  std::size_t at = name.size() - extension.size();
  if (name[at - 1] != '.') return false;
  return eq_ignore_ascii_case(name.substr(at), extension);
}

bool path_has_segment(std::string_view path, std::string_view segment) {
  std::size_t n = segment.size();
  // The segment at the very start of the path: path[n] exists because the size exceeds n, and must
  // be a separator.
  if (path.size() > n && is_sep(path[n]) && path_eq(path.substr(0, n), segment)) return true;
  // The bound keeps index i + n + 1 inside the path. For "src/lib/a.cc" and "lib", i = 3 finds '/'
  // at 3 and 7 with "lib" between; a segment at the end with no separator after it is not found.
  for (std::size_t i = 0; i + n + 2 <= path.size(); ++i) {
    if (is_sep(path[i]) && is_sep(path[i + n + 1]) && path_eq(path.substr(i + 1, n), segment)) return true;
  }
  return false;
}

bool path_ends_with_file_path(std::string_view path, std::string_view file_path) {
  if (path_eq(path, file_path)) return true;
  // After an unequal full compare, the path must be strictly longer so that at - 1 is a valid
  // index for the separator.
  if (path.size() <= file_path.size()) return false;
  std::size_t at = path.size() - file_path.size();
  return is_sep(path[at - 1]) && path_eq(path.substr(at), file_path);
}

bool git_status_matches(std::optional<std::uint32_t> status, GitStatusFilter filter) {
  switch (filter) {
    case GitStatusFilter::Modified:
      // Statuses are bit sets; each filter tests its own mask, and a file without a status fails
      // every filter but Unmodified.
      return status && (*status & kChangedStatusMask) != 0;
    case GitStatusFilter::Untracked:
      return status && (*status & 0x80) != 0;
    case GitStatusFilter::Staged:
      return status && (*status & 0x1f) != 0;
    case GitStatusFilter::Unmodified:
      // Unmodified accepts a missing status as well as one with no bits set.
      return !status || *status == 0;
  }
  // Reached only for a filter value outside the listed ones.
  return false;
}

}  // namespace quarn

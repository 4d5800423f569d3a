// The scan's walk: the ignore-aware parallel walk of the base folder and the
// build of the sorted file and folder tables from what it found.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "platform/text/src/utf8.h"
#include "platform/walk/src/walker.h"
#include "quarn-search/src/base/huge_pages.h"
#include "quarn-search/src/base/log.h"
#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/index/parallel_sort.h"
#include "quarn-search/src/index/scan.h"
#include "quarn-search/src/index/scan_paths.h"
#include "quarn-search/src/table/file_builders.h"

namespace quarn {

namespace {

constexpr std::string_view kPickerTarget = "quarn_search::file_picker";

// With a frecency store installed, scores every new item and raises each
// folder to the best access score among its files.
std::expected<void, Error> score_walk_frecency(const StableVec<FileItem>& files, std::vector<DirItem>& dirs,
                                               const ChunkStore& arena, std::string_view base,
                                               const SharedFrecency& frecency, EngineMode mode) {
  auto store = shared_frecency_read(frecency);
  if (!store) return std::unexpected(store.error());
  const std::shared_ptr<FrecencyTracker>& tracker = **store;
  if (!tracker) return {};
  const bool ai = mode == EngineMode::Ai;
  const std::size_t n = files.size();
  constexpr std::size_t kBlock = 256;
  parallel_for_all(0, (n + kBlock - 1) / kBlock, [&](std::size_t block) {
    for (std::size_t i = block * kBlock; i < std::min(n, (block + 1) * kBlock); ++i) {
      FileItem& item = files.mutable_at(i);
      update_item_frecency(item, *tracker, arena, base, ai);
      std::int16_t access = item.access_frecency.load(std::memory_order_relaxed);
      if (access > 0 && item.parent_dir < dirs.size()) raise_dir_frecency(dirs[item.parent_dir], access);
    }
  });
  return {};
}

bool has_git_component(std::string_view rel) {
  if (rel.find(".git") == std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (rel.substr(start, end - start) == ".git") return true;
    start = end + 1;
  }
  return false;
}

// A walked file before it gets its table record: the fields
// file_item_from_entry would give for base/rel, with the relative path kept
// in its worker's text arena. Small and trivially movable, so collecting and
// sorting a million of them costs no allocation per file.
// Trivial, so large arrays of them start untouched and their pages are first
// written by the workers that fill them.
struct PendingItem {
  std::uint64_t size;
  std::uint64_t modified;
  const char* text;
  std::uint16_t len;
  std::uint16_t filename_offset;
  std::uint8_t flags;

  std::string_view path() const { return {text, len}; }
};

// Append-only text in fixed blocks: what was appended never moves, and
// growing never copies.
class TextBlocks {
 public:
  const char* append(std::string_view text) {
    if (blocks_.empty() || used_ + text.size() > block_size_) {
      block_size_ = std::max<std::size_t>(kBlock, text.size());
      blocks_.push_back(make_large_array<char>(block_size_));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return at;
  }

 private:
  static constexpr std::size_t kBlock = kHugePage;
  std::vector<LargeArray<char>> blocks_;
  std::size_t block_size_ = 0;
  std::size_t used_ = 0;
};

// An append-only list in fixed large blocks, indexed like an array. Unlike a
// deque's small blocks, the large ones go back to the system when freed.
class PendingList {
 public:
  void push_back(const PendingItem& item) {
    if (size_ == blocks_.size() * kPerBlock) blocks_.push_back(make_large_array<PendingItem>(kPerBlock));
    blocks_.back()[size_ % kPerBlock] = item;
    ++size_;
  }
  const PendingItem& operator[](std::size_t i) const { return blocks_[i / kPerBlock][i % kPerBlock]; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kPerBlock = kHugePage / sizeof(PendingItem);
  std::vector<LargeArray<PendingItem>> blocks_;
  std::size_t size_ = 0;
};

// Each worker keeps its own list, so accepting a file takes no lock.
class PendingVisitor final : public walk::Visitor {
 public:
  PendingVisitor(bool in_repository, std::atomic<std::size_t>& counter)
      : in_repository_(in_repository), counter_(counter) {}

  void visit(const walk::Entry& entry) override {
    if (entry.type != walk::FileType::Regular) return;
    if (has_git_component(entry.rel)) return;
    const bool binary = binary_extension(entry.rel);
    if (!in_repository_ && binary) return;
    std::string lossy;
    std::string_view rel = entry.rel;
    if (!text::is_valid_utf8(rel)) {
      lossy = text::to_valid_utf8(rel);
      rel = lossy;
    }
    // Lengths are 16-bit in the table; no real path comes near that.
    if (rel.size() > 0xFFFF) return;
    PendingItem item{};
    if (entry.metadata) {
      item.size = entry.metadata->size;
      item.modified = entry.metadata->mtime_sec > 0 ? static_cast<std::uint64_t>(entry.metadata->mtime_sec) : 0;
    }
    item.len = static_cast<std::uint16_t>(rel.size());
    item.filename_offset = filename_offset_of(rel);
    item.flags = binary ? file_flags::kBinary : 0;
    if constexpr (kSeparator != '/') {
      std::string native(rel);
      std::replace(native.begin(), native.end(), '/', kSeparator);
      item.text = text.append(native);
    } else {
      item.text = text.append(rel);
    }
    items.push_back(item);
    // The shared counter is bumped in batches so workers don't contend on it.
    if (++unreported_ == 256) flush_count();
  }

  void flush_count() {
    counter_.fetch_add(unreported_, std::memory_order_relaxed);
    unreported_ = 0;
  }

  PendingList items;
  TextBlocks text;

 private:
  // is_binary_extension, remembered per extension: a tree has few distinct
  // extensions and many files.
  bool binary_extension(std::string_view rel) {
    std::string_view name = rel.substr(filename_offset_of(rel));
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = name.substr(dot + 1);
    if (ext.size() > 15) return false;
    auto known = binary_by_extension_.find(ext);
    if (known != binary_by_extension_.end()) return known->second;
    bool binary = is_binary_extension(rel);
    binary_by_extension_.emplace(std::string(ext), binary);
    return binary;
  }

  struct ExtensionHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, bool, ExtensionHash, std::equal_to<>> binary_by_extension_;
  std::size_t unreported_ = 0;
  bool in_repository_;
  std::atomic<std::size_t>& counter_;
};

std::uint16_t dirname_offset_of(std::string_view folder) {
  std::size_t end = folder.size();
  while (end > 0 && is_path_separator(folder[end - 1])) --end;
  for (std::size_t i = end; i > 0; --i) {
    if (is_path_separator(folder[i - 1])) return static_cast<std::uint16_t>(i);
  }
  return 0;
}

std::string_view folder_of(const PendingItem& p) { return p.path().substr(0, p.filename_offset); }
std::string_view name_of(const PendingItem& p) { return p.path().substr(p.filename_offset); }

// Every walked file ordered by folder part, then by file name, both
// bytewise. A worker reports a folder's files one after another, so the
// lists fall into runs of one folder: the runs are sorted by folder, and only
// the files of each folder by name. The result is the same as sorting all
// files with that order, for much less comparing.
struct SortedFiles {
  LargeArray<PendingItem> items;
  // Folder g holds items [folder_start[g], folder_start[g + 1]).
  std::vector<std::size_t> folder_start;
};

SortedFiles sorted_by_folder_then_name(std::deque<PendingVisitor>& visitors, std::size_t total) {
  struct Run {
    std::string_view folder;
    const PendingList* items;
    std::size_t start;
    std::size_t count;
  };
  std::vector<Run> runs;
  for (const PendingVisitor& v : visitors) {
    const PendingList& items = v.items;
    for (std::size_t i = 0; i < items.size();) {
      std::string_view folder = folder_of(items[i]);
      std::size_t j = i + 1;
      while (j < items.size() && folder_of(items[j]) == folder) ++j;
      runs.push_back({folder, &items, i, j - i});
      i = j;
    }
  }
  parallel_sort(runs, [](const Run& a, const Run& b) { return a.folder < b.folder; });

  // Groups of runs with one folder, and where each lands in the output.
  std::vector<std::size_t> group_start;   // index into runs
  std::vector<std::size_t> group_offset;  // index into the output
  std::size_t offset = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r == 0 || runs[r].folder != runs[r - 1].folder) {
      group_start.push_back(r);
      group_offset.push_back(offset);
    }
    offset += runs[r].count;
  }
  group_start.push_back(runs.size());
  group_offset.push_back(offset);

  auto out = make_large_array<PendingItem>(total);
  const std::size_t groups = group_start.size() - 1;
  parallel_for_all(0, groups, [&](std::size_t g) {
    std::size_t at = group_offset[g];
    for (std::size_t r = group_start[g]; r < group_start[g + 1]; ++r) {
      const Run& run = runs[r];
      for (std::size_t i = 0; i < run.count; ++i) out[at++] = (*run.items)[run.start + i];
    }
    std::sort(out.get() + group_offset[g], out.get() + at,
              [](const PendingItem& a, const PendingItem& b) { return name_of(a) < name_of(b); });
  }, 64);
  for (PendingVisitor& v : visitors) v.items = {};
  return {std::move(out), std::move(group_offset)};
}

}  // namespace

std::expected<FileSync, Error> walk_filesystem(const std::filesystem::path& base,
                                               const std::optional<std::filesystem::path>& git_workdir,
                                               std::atomic<std::size_t>& scanned_files_count,
                                               const SharedFrecency& frecency, EngineMode mode, bool follow_links,
                                               walk::FolderObserver* observer) {
  logging::Span span("walk_filesystem");
  auto entered = span.enter();
  logging::info(kPickerTarget, "SCAN: Starting filesystem walk and git status (async)");
  const auto started = std::chrono::steady_clock::now();

  walk::WalkOptions options;
  options.base = base.string();
  if (options.base.starts_with("./")) options.base.erase(0, 2);
  options.threads = background_pool().thread_count();
  options.follow_links = follow_links;
  options.skip_hidden = !git_workdir.has_value();
  options.git_ignore = true;
  options.dot_ignore = true;
  options.read_metadata = true;
  options.observer = observer;
  if (!git_workdir) {
    for (std::string_view name : kDefaultIgnoredDirs) {
      std::string pattern = fmt::format("!**/{}/", name);
      if (auto added = options.overrides.add(pattern); !added) {
        logging::warn("quarn_search::ignore", fmt::format("failed to add ignore pattern {}: {}", pattern, added.error()));
      }
    }
  }

  logging::debug(kPickerTarget, "SCAN: Starting file walker");
  const auto walk_started = std::chrono::steady_clock::now();
  std::deque<PendingVisitor> visitors;
  {
    logging::Span walker_span("walker_run");
    auto walker_entered = walker_span.enter();
    const bool in_repository = git_workdir.has_value();
    // A base that cannot be opened gives an empty table, like any other
    // walker error.
    (void)walk::walk_parallel(options, [&](std::size_t) -> walk::Visitor& {
      return visitors.emplace_back(in_repository, scanned_files_count);
    });
  }
  // The visitors keep the path texts until the path store is built.
  std::size_t total = 0;
  for (auto& v : visitors) {
    v.flush_count();
    total += v.items.size();
  }
  logging::info(kPickerTarget, fmt::format("SCAN: File walking completed in {} for {} files",
                                           format_elapsed(std::chrono::steady_clock::now() - walk_started), total));

  SortedFiles sorted = sorted_by_folder_then_name(visitors, total);
  const PendingItem* pending = sorted.items.get();
  const std::vector<std::size_t>& folder_start = sorted.folder_start;
  const std::size_t n = total;
  const std::size_t folder_count = folder_start.size() - 1;

  // One folder record per group; the store takes each folder's path followed
  // by its files' paths, so file k of folder g is push folder_start[g] + g + 1 + k.
  // Each push names its folder or file in 4 bytes, read back as the store
  // asks for it, rather than a copy of its text's view.
  constexpr std::uint32_t kFolderPush = 0x80000000u;
  std::vector<DirItem> dirs(folder_count);
  auto pushes = make_large_array<std::uint32_t>(n + folder_count);
  parallel_for_all(0, folder_count, [&](std::size_t g) {
    std::size_t at = folder_start[g] + g;
    std::string_view folder = pending[folder_start[g]].path().substr(0, pending[folder_start[g]].filename_offset);
    dirs[g].dirname_offset = dirname_offset_of(folder);
    pushes[at++] = kFolderPush | static_cast<std::uint32_t>(g);
    for (std::size_t i = folder_start[g]; i < folder_start[g + 1]; ++i) pushes[at++] = static_cast<std::uint32_t>(i);
  }, 64);
  struct PushContext {
    const PendingItem* pending;
    const std::vector<std::size_t>* folder_start;
    const std::uint32_t* pushes;
    std::deque<PendingVisitor>* visitors;
  } context{pending, &folder_start, pushes.get(), &visitors};
  PathSource source{n + folder_count, &context, [](const void* raw, std::size_t k) {
                      const auto& c = *static_cast<const PushContext*>(raw);
                      const std::uint32_t push = c.pushes[k];
                      if ((push & kFolderPush) == 0) return PathToStore{c.pending[push].path(), c.pending[push].filename_offset};
                      const PendingItem& first = c.pending[(*c.folder_start)[push & ~kFolderPush]];
                      std::string_view folder = first.path().substr(0, first.filename_offset);
                      return PathToStore{folder, static_cast<std::uint16_t>(folder.size())};
                    }};
  // Once every chunk is copied out, the walked texts go, before the store's
  // arena and the table are laid out; the pending items keep only their
  // other fields from then on.
  source.texts_done = [](const void* raw) { static_cast<const PushContext*>(raw)->visitors->clear(); };
  BuiltPathStore stored = build_path_store(source);
  pushes.reset();
  std::size_t dir_text_bytes = 0;
  for (std::size_t g = 0; g < folder_count; ++g) {
    dirs[g].path = stored.paths[folder_start[g] + g];
    dir_text_bytes += dirs[g].path.byte_len;
  }

  // Items are already in folder-then-name order, so laying out the indexable
  // ones first and then the rest, each in that order, is the whole second
  // sort. They go straight into the table's own buffer.
  auto indexable = [](const PendingItem& p) {
    return (p.flags & file_flags::kBinary) == 0 && p.size >= 1 && p.size <= kMaxIndexableSize;
  };
  std::size_t indexable_count = 0;
  StableVec<FileItem> files({}, n + kFileTableSpare);
  for (int pass = 0; pass < 2; ++pass) {
    const bool want_indexable = pass == 0;
    for (std::size_t g = 0; g < folder_count; ++g) {
      for (std::size_t i = folder_start[g]; i < folder_start[g + 1]; ++i) {
        const PendingItem& p = pending[i];
        if (indexable(p) != want_indexable) continue;
        FileItem item;
        item.size.store(p.size, std::memory_order_relaxed);
        item.modified = p.modified;
        item.path = stored.paths[i + g + 1];
        item.parent_dir = static_cast<std::uint32_t>(g);
        item.flags.store(p.flags, std::memory_order_relaxed);
        files.push(item);
        indexable_count += want_indexable;
      }
    }
  }

  if (auto scored = score_walk_frecency(files, dirs, *stored.store, base.native(), frecency, mode); !scored) {
    return std::unexpected(scored.error());
  }

  std::size_t chunk_count = stored.store->arena.size();
  constexpr double kMiB = 1048576.0;
  logging::info(kPickerTarget,
                fmt::format("SCAN: Walk completed in {} ({} files, {} dirs, chunked_store={:.2f}MB, files_vec={:.2f}MB, "
                            "dirs={:.2f}MB, FileItem={}B)",
                            format_elapsed(std::chrono::steady_clock::now() - started), n, dirs.size(),
                            static_cast<double>(chunk_count * kChunkSize +
                                                stored.store->chunk_numbers.size() * sizeof(std::uint32_t)) /
                                kMiB,
                            static_cast<double>(n * sizeof(FileItem)) / kMiB,
                            static_cast<double>(dir_text_bytes + dirs.size() * sizeof(DirItem)) / kMiB,
                            sizeof(FileItem)));

  FileSync sync;
  sync.git_workdir = git_workdir;
  sync.files = std::move(files);
  sync.dirs = StableVec<DirItem>(std::move(dirs), 0);
  sync.indexable_count = indexable_count;
  sync.base_count = n;
  sync.live_count = n;
  sync.chunked_paths = std::move(stored.store);
  return sync;
}

}  // namespace quarn

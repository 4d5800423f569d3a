// The scan's walk: the ignore-aware parallel walk of the base folder and the
// build of the sorted file and folder tables from what it found.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "platform/walk/src/walker.h"
#include "quarn-search/src/parallel_sort.h"
#include "quarn-search/src/parallelism.h"
#include "quarn-search/src/scan.h"
#include "quarn-search/src/scan_paths.h"
#include "quarn-search/src/utf8.h"

namespace quarn {

namespace {

constexpr std::string_view kPickerTarget = "quarn_search::file_picker";

// Like a duration's debug form: "12.5ms", "1.204s".
std::string format_elapsed(std::chrono::steady_clock::duration d) {
  double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  if (ns < 1e3) return fmt::format("{}ns", ns);
  if (ns < 1e6) return fmt::format("{}µs", ns / 1e3);
  if (ns < 1e9) return fmt::format("{}ms", ns / 1e6);
  return fmt::format("{}s", ns / 1e9);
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
struct PendingItem {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  const char* text = nullptr;
  std::uint16_t len = 0;
  std::uint16_t filename_offset = 0;
  std::uint8_t flags = 0;

  std::string_view path() const { return {text, len}; }
};

// Append-only text in fixed blocks: what was appended never moves, and
// growing never copies.
class TextBlocks {
 public:
  const char* append(std::string_view text) {
    if (blocks_.empty() || used_ + text.size() > block_size_) {
      block_size_ = std::max<std::size_t>(kBlock, text.size());
      blocks_.push_back(std::make_unique<char[]>(block_size_));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return at;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_size_ = 0;
  std::size_t used_ = 0;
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
    if (!is_valid_utf8(rel)) {
      lossy = to_utf8_lossy(rel);
      rel = lossy;
    }
    // Lengths are 16-bit in the table; no real path comes near that.
    if (rel.size() > 0xFFFF) return;
    PendingItem item;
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

  std::deque<PendingItem> items;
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

}  // namespace

std::expected<FileSync, Error> walk_filesystem(const std::filesystem::path& base,
                                               const std::optional<std::filesystem::path>& git_workdir,
                                               std::atomic<std::size_t>& scanned_files_count,
                                               const SharedFrecency& frecency, EngineMode mode, bool follow_links) {
  (void)mode;  // read by the frecency scores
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
  // The visitors keep the path texts until the table is built.
  std::vector<PendingItem> pending;
  {
    std::size_t total = 0;
    for (const auto& v : visitors) total += v.items.size();
    pending.reserve(total);
    for (auto& v : visitors) {
      v.flush_count();
      pending.insert(pending.end(), v.items.begin(), v.items.end());
      v.items = {};
    }
  }
  logging::info(kPickerTarget, fmt::format("SCAN: File walking completed in {} for {} files",
                                           format_elapsed(std::chrono::steady_clock::now() - walk_started),
                                           pending.size()));

  const std::size_t n = pending.size();
  parallel_sort(pending, [&](const PendingItem& x, const PendingItem& y) {
    std::string_view a = x.path();
    std::string_view b = y.path();
    if (int c = a.substr(0, x.filename_offset).compare(b.substr(0, y.filename_offset)); c != 0) return c < 0;
    return a.substr(x.filename_offset) < b.substr(y.filename_offset);
  });

  // Folders in order of their first file, then every path (folders and
  // files in push order) into the store at once.
  std::vector<DirItem> dirs;
  std::vector<PathToStore> pushes;
  pushes.reserve(n + n / 8);
  std::vector<std::uint32_t> parents(n);
  std::vector<std::uint32_t> push_of_file(n);
  std::vector<std::uint32_t> push_of_dir;
  std::string_view current;
  bool have_current = false;
  std::size_t dir_text_bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const PendingItem& p = pending[i];
    std::string_view path = p.path();
    std::string_view folder = path.substr(0, p.filename_offset);
    if (!have_current || folder != current) {
      DirItem dir;
      dir.dirname_offset = dirname_offset_of(folder);
      dirs.push_back(dir);
      push_of_dir.push_back(static_cast<std::uint32_t>(pushes.size()));
      pushes.push_back({folder, static_cast<std::uint16_t>(folder.size())});
      dir_text_bytes += folder.size();
      current = folder;
      have_current = true;
    }
    push_of_file[i] = static_cast<std::uint32_t>(pushes.size());
    pushes.push_back({path, p.filename_offset});
    parents[i] = static_cast<std::uint32_t>(dirs.size() - 1);
  }
  BuiltPathStore stored = build_path_store(pushes);
  pushes = {};
  for (std::size_t d = 0; d < dirs.size(); ++d) dirs[d].path = stored.paths[push_of_dir[d]];

  {
    auto store = shared_frecency_read(frecency);
    if (!store) return std::unexpected(store.error());
    // An installed store scores every item here; none can be installed yet.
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
    for (std::size_t i = 0; i < n; ++i) {
      const PendingItem& p = pending[i];
      if (indexable(p) != want_indexable) continue;
      FileItem item;
      item.size.store(p.size, std::memory_order_relaxed);
      item.modified = p.modified;
      item.path = stored.paths[push_of_file[i]];
      item.parent_dir = parents[i];
      item.flags.store(p.flags, std::memory_order_relaxed);
      files.push(item);
      indexable_count += want_indexable;
    }
  }

  std::size_t chunk_count = stored.store->arena.size();
  constexpr double kMiB = 1048576.0;
  logging::info(kPickerTarget,
                fmt::format("SCAN: Walk completed in {} ({} files, {} dirs, chunked_store={:.2f}MB, files_vec={:.2f}MB, "
                            "dirs={:.2f}MB, FileItem={}B)",
                            format_elapsed(std::chrono::steady_clock::now() - started), n, dirs.size(),
                            static_cast<double>(chunk_count * kChunkSize) / kMiB,
                            static_cast<double>(n * 72) / kMiB,
                            static_cast<double>(dir_text_bytes + dirs.size() * 40) / kMiB, 72));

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

// The scan's walk: the ignore-aware parallel walk of the base folder and the
// build of the sorted file and folder tables from what it found.
#include <algorithm>
#include <chrono>
#include <deque>

#include "platform/walk/src/walker.h"
#include "quarn-search/src/parallel_sort.h"
#include "quarn-search/src/parallelism.h"
#include "quarn-search/src/scan.h"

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
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (rel.substr(start, end - start) == ".git") return true;
    start = end + 1;
  }
  return false;
}

// Each worker keeps its own list, so accepting a file takes no lock.
class PendingVisitor final : public walk::Visitor {
 public:
  PendingVisitor(const std::filesystem::path& base, bool in_repository, std::atomic<std::size_t>& counter)
      : base_(base), in_repository_(in_repository), counter_(counter) {}

  void visit(const walk::Entry& entry) override {
    if (entry.type != walk::FileType::Regular) return;
    if (has_git_component(entry.rel)) return;
    if (!in_repository_ && is_binary_extension(entry.rel)) return;
    std::optional<FileMetadata> metadata;
    if (entry.metadata) {
      FileMetadata meta;
      meta.size = entry.metadata->size;
      if (entry.metadata->mtime_sec > 0) {
        meta.modified = std::chrono::system_clock::time_point(std::chrono::seconds(entry.metadata->mtime_sec));
      }
      metadata = meta;
    }
    items.push_back(file_item_from_entry(std::filesystem::path(entry.path), base_, std::nullopt, metadata));
    counter_.fetch_add(1, std::memory_order_relaxed);
  }

  std::vector<BuiltFileItem> items;

 private:
  const std::filesystem::path& base_;
  bool in_repository_;
  std::atomic<std::size_t>& counter_;
};

std::string_view folder_part(const BuiltFileItem& b) {
  return std::string_view(b.relative_path).substr(0, b.filename_offset);
}
std::string_view name_part(const BuiltFileItem& b) {
  return std::string_view(b.relative_path).substr(b.filename_offset);
}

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
      return visitors.emplace_back(base, in_repository, scanned_files_count);
    });
  }
  std::vector<BuiltFileItem> pending;
  {
    std::size_t total = 0;
    for (const auto& v : visitors) total += v.items.size();
    pending.reserve(total);
    for (auto& v : visitors) {
      std::move(v.items.begin(), v.items.end(), std::back_inserter(pending));
      v.items = {};
    }
  }
  logging::info(kPickerTarget, fmt::format("SCAN: File walking completed in {} for {} files",
                                           format_elapsed(std::chrono::steady_clock::now() - walk_started),
                                           pending.size()));

  const std::size_t n = pending.size();
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  parallel_sort(order, [&](std::uint32_t a, std::uint32_t b) {
    const BuiltFileItem& x = pending[a];
    const BuiltFileItem& y = pending[b];
    if (int c = folder_part(x).compare(folder_part(y)); c != 0) return c < 0;
    return name_part(x) < name_part(y);
  });

  ChunkedPathStoreBuilder builder = ChunkedPathStoreBuilder::with_capacity(n);
  std::vector<DirItem> dirs;
  std::string_view current;
  bool have_current = false;
  std::size_t dir_text_bytes = 0;
  std::size_t indexable_count = 0;
  for (std::uint32_t index : order) {
    BuiltFileItem& built = pending[index];
    std::string_view folder = folder_part(built);
    if (!have_current || folder != current) {
      DirItem dir;
      dir.path = builder.push(folder, static_cast<std::uint16_t>(folder.size()));
      dir.dirname_offset = dirname_offset_of(folder);
      dirs.push_back(dir);
      dir_text_bytes += folder.size();
      current = folder;
      have_current = true;
    }
    built.item.path = builder.push(built.relative_path, built.filename_offset);
    built.item.parent_dir = static_cast<std::uint32_t>(dirs.size() - 1);
    indexable_count += is_indexable(built.item);
  }

  {
    auto store = shared_frecency_read(frecency);
    if (!store) return std::unexpected(store.error());
    // An installed store scores every item here; none can be installed yet.
  }

  // Items are already in folder-then-name order, so laying out the indexable
  // ones first and then the rest, each in that order, is the whole second
  // sort. They go straight into the table's own buffer.
  StableVec<FileItem> files({}, n + kFileTableSpare);
  for (int pass = 0; pass < 2; ++pass) {
    const bool want_indexable = pass == 0;
    for (std::uint32_t index : order) {
      const FileItem& item = pending[index].item;
      if (is_indexable(item) == want_indexable) files.push(item);
    }
  }
  pending = {};

  std::size_t chunk_count = builder.store().arena.size();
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
  sync.chunked_paths = std::move(builder).finish();
  return sync;
}

}  // namespace quarn

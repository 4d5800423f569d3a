// The scan's walk: the ignore-aware parallel walk of the base folder and the
// build of the sorted file and folder tables from what it found.
#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <unordered_map>

#include "platform/text/src/utf8.h"
#include "platform/walk/src/walker.h"
#include "quarn-search/src/base/log.h"
#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/index/admission.h"
#include "quarn-search/src/index/parallel_sort.h"
#include "quarn-search/src/index/scan.h"
#include "quarn-search/src/index/scan_paths.h"
#include "quarn-search/src/index/scan_pending.h"
#include "quarn-search/src/index/scan_scratch.h"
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
    item.flags = binary ? file_flags::kBinary : 0;
    const std::uint16_t filename_offset = filename_offset_of(rel);
    if constexpr (kSeparator != '/') {
      std::string native(rel);
      std::replace(native.begin(), native.end(), '/', kSeparator);
      files.add(native, filename_offset, item);
    } else {
      files.add(rel, filename_offset, item);
    }
    // The shared counter is bumped in batches so workers don't contend on it.
    if (++unreported_ == 256) flush_count();
  }

  void flush_count() {
    counter_.fetch_add(unreported_, std::memory_order_relaxed);
    unreported_ = 0;
  }

  PendingFiles files;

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

// The table record of a file that is not indexable, kept until the
// indexable ones are in.
struct LaterFile {
  std::uint64_t size;
  std::uint64_t modified;
  ChunkedString path;
  std::uint32_t parent_dir;
  std::uint8_t flags;
};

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

  walk::WalkOptions options = scan_walk_options(base, git_workdir.has_value(), follow_links);
  options.observer = observer;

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
  std::vector<PendingFiles*> lists;
  for (auto& v : visitors) {
    v.flush_count();
    total += v.files.size();
    lists.push_back(&v.files);
  }
  logging::info(kPickerTarget, fmt::format("SCAN: File walking completed in {} for {} files",
                                           format_elapsed(std::chrono::steady_clock::now() - walk_started), total));

  SortedFiles sorted = sorted_by_folder_then_name(lists);
  ScratchArray<PendingItem>& entries = sorted.entries;
  std::vector<DirItem>& dirs = sorted.dirs;
  const std::size_t n = total;
  const std::size_t folder_count = dirs.size();

  // The store takes the entries in order: each folder's path, then its
  // files' paths, each file's as its folder's text and its name.
  struct PushContext {
    const PendingItem* entries;
    std::deque<PendingVisitor>* visitors;
  } context{entries.data(), &visitors};
  PathSource source{n + folder_count, &context};
  source.pieces = [](const void* raw, std::size_t k) {
    const PendingItem* all = static_cast<const PushContext*>(raw)->entries;
    const PendingItem& entry = all[k];
    if (entry.is_folder) return PathPieces{{}, entry.view(), entry.len};
    const PendingItem& folder = all[entry.folder];
    return PathPieces{folder.view(), entry.view(), folder.len, entry.folder};
  };
  // Once every chunk is copied out, the walked texts go, before the store's
  // arena and the table are laid out; the entries keep only their other
  // fields from then on.
  source.texts_done = [](const void* raw) { static_cast<const PushContext*>(raw)->visitors->clear(); };
  // Each path's chunk numbers follow the ones before it, so the table works
  // out every ChunkedString itself.
  source.want_paths = false;
  BuiltPathStore stored = build_path_store(source);

  // Entries are already in folder-then-name order, so laying out the
  // indexable files first and then the rest, each in that order, is the whole
  // second sort. They go straight into the table's own buffer, the entries'
  // pages given back as they are read, and the rest wait in a list of their
  // own that goes the same way.
  auto indexable = [](const PendingItem& p) {
    return (p.flags & file_flags::kBinary) == 0 && p.size >= 1 && p.size <= kMaxIndexableSize;
  };
  auto chunks_of = [](std::size_t len) { return (len + kChunkSize - 1) / kChunkSize; };
  std::size_t indexable_count = 0;
  std::size_t dir_text_bytes = 0;
  StableVec<FileItem> files({}, n + kFileTableSpare);
  BlockList<LaterFile> later;
  std::size_t next_chunk = 0;
  std::size_t folders_seen = 0;
  std::uint32_t parent = 0;
  std::uint16_t folder_len = 0;
  for (std::size_t k = 0; k < n + folder_count; ++k) {
    const PendingItem& p = entries[k];
    if (p.is_folder) {
      parent = static_cast<std::uint32_t>(folders_seen++);
      folder_len = p.len;
      dirs[parent].path = {static_cast<std::uint32_t>(next_chunk), folder_len, folder_len};
      dir_text_bytes += folder_len;
      next_chunk += chunks_of(folder_len);
      continue;
    }
    const auto len = static_cast<std::uint16_t>(folder_len + p.len);
    const ChunkedString path{static_cast<std::uint32_t>(next_chunk), len, folder_len};
    next_chunk += chunks_of(len);
    if (indexable(p)) {
      FileItem item;
      item.size.store(p.size, std::memory_order_relaxed);
      item.modified = p.modified;
      item.path = path;
      item.parent_dir = parent;
      item.flags.store(p.flags, std::memory_order_relaxed);
      files.push(item);
      ++indexable_count;
    } else {
      later.push_back({p.size, p.modified, path, parent, p.flags});
    }
    if (k % 65536 == 0) entries.release_before(k);
  }
  entries = {};
  later.drain([&](const LaterFile& p) {
    FileItem item;
    item.size.store(p.size, std::memory_order_relaxed);
    item.modified = p.modified;
    item.path = p.path;
    item.parent_dir = p.parent_dir;
    item.flags.store(p.flags, std::memory_order_relaxed);
    files.push(item);
  });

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
  sync.base_dir_count = dirs.size();
  sync.dirs = StableVec<DirItem>(std::move(dirs), kDirTableSpare);
  sync.indexable_count = indexable_count;
  sync.base_count = n;
  sync.live_count = n;
  sync.chunked_paths = std::move(stored.store);
  return sync;
}

}  // namespace quarn

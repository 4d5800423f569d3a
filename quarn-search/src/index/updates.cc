// Index updates between scans. Each keeps the table's one rule: slots are
// appended or flagged, never moved, so readers holding a handle stay valid.
#include "quarn-search/src/index/updates.h"

#include <sys/stat.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/log/src/log.h"
#include "platform/text/src/utf8.h"
#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/index/content_index.h"
#include "quarn-search/src/index/scan.h"
#include "quarn-search/src/paths/path_writers.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/table/file_builders.h"
#include "quarn-search/src/table/file_content.h"
#include "quarn-search/src/table/file_lookup.h"

namespace quarn {

namespace {

constexpr std::string_view kTarget = "quarn_search::file_picker";

std::string display(const std::filesystem::path& path) { return text::to_valid_utf8(path.native()); }

// True when `path` starts with every component of `prefix`.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  return strip_base(path, prefix).has_value();
}

}  // namespace

std::optional<std::size_t> add_new_file(FilePicker& picker, const std::filesystem::path& path) {
  logging::Span span("add_new_file", {{"path", display(path)}});
  auto entered = span.enter();

  std::filesystem::path stored = path;
  if (!starts_with_components(path, picker.base_path)) {
    auto canonical = canonicalize_path(path);
    if (!canonical) {
      logging::error(kTarget, "Failed to canonicalize file path to add", {{"path", display(path)}});
      return std::nullopt;
    }
    // A file reached from outside the folder has no place in its index: it
    // would be stored with a path that climbs out of the base.
    if (!starts_with_components(*canonical, picker.base_path)) return std::nullopt;
    stored = std::move(*canonical);
  }

  BuiltFileItem built = build_file_item(stored, picker.base_path, std::nullopt);
  std::array<char, kUpdateReadBuffer> buffer;
  detect_binary_content(built.item, stored, buffer, kIndexReadLimit);

  FileSync& sync = picker.sync_data;
  if (!sync.overflow_builder) sync.overflow_builder = ChunkedPathStoreBuilder::with_capacity(kOverflowBuilderCapacity);
  built.item.path = sync.overflow_builder->push(built.relative_path, built.filename_offset);
  built.item.parent_dir = kNoParentDir;
  built.item.set_flag(file_flags::kOverflow);

  std::size_t index = sync.files.size();
  if (!sync.files.push(std::move(built.item))) return std::nullopt;
  ++sync.live_count;
  return index;
}

std::optional<std::size_t> handle_file_modify(FilePicker& picker, const std::filesystem::path& path, bool is_overflow,
                                              std::size_t index) {
  logging::Span span("handle_file_modify", {{"path", display(path)}});
  auto entered = span.enter();
  FileSync& sync = picker.sync_data;
  if (index >= sync.files.size()) return std::nullopt;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    mark_file_removed(picker, index);
    return std::nullopt;
  }
  FileItem& item = sync.files.mutable_at(index);
  if (item.is_removed()) {
    item.clear_flag(file_flags::kRemoved);
    ++sync.live_count;
  }
  if (st.st_mtim.tv_sec >= 0) {
    auto seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    if (seconds > item.modified) item.modified = seconds;
  }
  item.size.store(st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0, std::memory_order_relaxed);
  // Read under the write lock, so no more than the index build reads.
  if (!item.has_flag(file_flags::kBinary)) {
    std::array<char, kUpdateReadBuffer> buffer;
    detect_binary_content(item, path, buffer, kIndexReadLimit);
  }
  // Added items have no place in the content index; base items record their
  // new pairs so that searches still find them.
  if (!is_overflow) overlay_record_modified(sync, index, path);
  return index;
}

std::optional<std::size_t> handle_create_or_modify(FilePicker& picker, const std::filesystem::path& path) {
  logging::Span span("handle_create_or_modify", {{"path", display(path)}});
  auto entered = span.enter();
  if (auto found = find_file_index(picker.sync_data, path, picker.base_path)) {
    return handle_file_modify(picker, path, *found >= picker.sync_data.base_count, *found);
  }
  return add_new_file(picker, path);
}

void mark_file_removed(FilePicker& picker, std::size_t index) {
  FileSync& sync = picker.sync_data;
  if (index >= sync.files.size()) return;
  FileItem& item = sync.files.mutable_at(index);
  if (item.is_removed()) return;
  item.set_flag(file_flags::kRemoved);
  item.set_git_status(std::nullopt);
  if (index < sync.base_count) overlay_record_removed(sync, index);
  if (sync.live_count > 0) --sync.live_count;
}

std::size_t remove_directory(FilePicker& picker, const std::filesystem::path& folder) {
  std::optional<std::string> relative;
  if (auto rest = strip_base(folder, picker.base_path); rest && text::is_valid_utf8(*rest)) {
    relative = std::move(rest);
  } else {
    relative = relative_path_in_base(folder, picker.base_path);
  }
  // Only the base itself may clear the whole table; a folder whose place in
  // the base cannot be told removes nothing.
  if (!relative) return 0;
  std::string prefix = *relative;
  if (!prefix.empty()) prefix += kSeparator;

  FileSync& sync = picker.sync_data;
  std::size_t count = 0;
  PathBuffer buf;
  const std::size_t end = sync.files.size();
  for (std::size_t i = 0; i < end; ++i) {
    FileItem& item = sync.files.mutable_at(i);
    if (item.is_removed()) continue;
    const ChunkStore* store = sync.store_for(item);
    if (store == nullptr) continue;
    std::string_view text = assemble_path(item.path, *store, buf.data(), buf.size());
    if (text.starts_with(prefix)) {
      item.set_flag(file_flags::kRemoved);
      ++count;
    }
  }
  sync.live_count = count > sync.live_count ? 0 : sync.live_count - count;
  return count;
}

Result<> refresh_frecency_for_paths(FilePicker& picker, const std::filesystem::path& path,
                                    const FrecencyTracker& store) {
  FileSync& sync = picker.sync_data;
  auto index = find_file_index(sync, path, picker.base_path);
  if (!index || *index >= sync.files.size()) return {};
  FileItem& item = sync.files.mutable_at(*index);
  const ChunkStore* paths = sync.store_for(item);
  if (paths == nullptr) return {};
  update_item_frecency(item, store, *paths, picker.base_path.native(), picker.mode == EngineMode::Ai);
  if (item.parent_dir < sync.dirs.size()) {
    raise_dir_frecency(sync.dirs.mutable_at(item.parent_dir), item.access_frecency.load(std::memory_order_relaxed));
  }
  return {};
}

namespace {

// The length of the longest run of whole components that both texts share.
std::size_t common_components(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  auto boundary = [](std::string_view s, std::size_t at) { return at == s.size() || is_path_separator(s[at]); };
  if (boundary(a, i) && boundary(b, i)) return i;
  // Back up to the last separator inside the shared run.
  while (i > 0 && !is_path_separator(a[i - 1])) --i;
  return i > 0 ? i - 1 : 0;
}

void send_dirs_from_table(const FilePicker& picker, const FolderSink& send) {
  const FileSync& sync = picker.sync_data;
  std::string previous;
  PathBuffer buf;
  for (const DirItem& dir : sync.dirs) {
    const ChunkStore* store = sync.store_for(dir);
    if (store == nullptr) continue;
    std::string_view text = assemble_path(dir.path, *store, buf.data(), buf.size());
    while (!text.empty() && is_path_separator(text.back())) text.remove_suffix(1);
    if (text.empty()) continue;
    std::size_t from = common_components(previous, text);
    for (std::size_t p = from + 1; p <= text.size(); ++p) {
      if (p == text.size() || is_path_separator(text[p])) {
        if (send) send(picker.base_path / std::string(text.substr(0, p)));
      }
    }
    previous.assign(text);
  }
}

void send_dirs_from_items(const FilePicker& picker, const FolderSink& send) {
  const FileSync& sync = picker.sync_data;
  std::filesystem::path current = picker.base_path;
  PathBuffer buf;
  for (const FileItem& item : sync.files) {
    const ChunkStore* store = sync.store_for(item);
    if (store == nullptr) continue;
    std::size_t len = write_absolute_path(item, *store, picker.base_path.native(), buf);
    std::filesystem::path parent = std::filesystem::path(std::string(buf.data(), len)).parent_path();
    if (parent == current) continue;
    while (!starts_with_components(parent, current)) {
      std::filesystem::path up = current.parent_path();
      if (up == current) break;
      current = std::move(up);
    }
    auto rest = strip_base(parent, current);
    if (!rest) continue;
    for (const auto& component : std::filesystem::path(*rest)) {
      if (component.empty()) continue;
      current /= component;
      if (send) send(current);
    }
    current = parent;
  }
}

}  // namespace

void for_each_dir(const FilePicker& picker, const FolderSink& send) {
  logging::Span span("for_each_dir");
  auto entered = span.enter();
  if (!picker.sync_data.dirs.empty()) {
    send_dirs_from_table(picker, send);
  } else {
    send_dirs_from_items(picker, send);
  }
}

void set_content_budget(FilePicker& picker, const ContentCacheBudget& budget) {
  picker.content_cache_budget = std::make_shared<ContentCacheBudget>(budget);
}

}  // namespace quarn

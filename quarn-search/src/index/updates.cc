// Index updates between scans. Each keeps the table's one rule: slots are
// appended or flagged, never moved, so readers holding a handle stay valid.
#include "quarn-search/src/index/updates.h"

#include <sys/stat.h>

#include <algorithm>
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

// The caller's answer when it read the file before the lock; otherwise the
// read happens here, bounded as the index build's.
void set_binary_flag(FileItem& item, const std::filesystem::path& path, std::optional<bool> known_binary) {
  if (known_binary) {
    if (*known_binary) item.set_flag(file_flags::kBinary);
    return;
  }
  std::array<char, kUpdateReadBuffer> buffer;
  detect_binary_content(item, path, buffer, kIndexReadLimit);
}

std::string display(const std::filesystem::path& path) { return text::to_valid_utf8(path.native()); }

// True when `path` starts with every component of `prefix`.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  return strip_base(path, prefix).has_value();
}

// Counts a refusal by a full table, or logs it when nobody counts.
template <class T>
void refused_for_capacity(const StableVec<T>& table, TableFull* full) {
  TableFull one;
  TableFull& into = full != nullptr ? *full : one;
  ++into.dropped;
  into.len = table.size();
  into.capacity = table.capacity();
  if (full == nullptr) log_table_full(one);
}

bool is_full(const auto& table) { return table.size() >= table.capacity(); }

// Makes the record of a file's folder (its relative path with the trailing
// separator) live: brought back when it went, appended with its path in the
// overflow store when the table never had it. False when no slot is left.
// The base's own record is never offered, so it is left as it is.
bool revive_folder(FileSync& sync, std::string_view folder, TableFull* full) {
  if (folder.empty()) return true;
  if (auto found = find_dir_index(sync, folder)) {
    sync.dirs.mutable_at(*found).flags &= static_cast<std::uint8_t>(~dir_flags::kRemoved);
    return true;
  }
  if (is_full(sync.dirs)) {
    refused_for_capacity(sync.dirs, full);
    return false;
  }
  if (!sync.overflow_builder) sync.overflow_builder = ChunkedPathStoreBuilder::with_capacity(kOverflowBuilderCapacity);
  DirItem dir;
  dir.path = sync.overflow_builder->push(folder, static_cast<std::uint16_t>(folder.size()));
  dir.dirname_offset = dirname_offset_of(folder);
  dir.flags = dir_flags::kOverflow;
  return sync.dirs.push(std::move(dir));
}

// The same for the folder of an item that came back.
void revive_folder_of(FileSync& sync, const FileItem& item) {
  if (item.parent_dir < sync.dirs.size()) {
    sync.dirs.mutable_at(item.parent_dir).flags &= static_cast<std::uint8_t>(~dir_flags::kRemoved);
    return;
  }
  const ChunkStore* store = sync.store_for(item);
  if (store == nullptr) return;
  PathBuffer buf;
  std::string_view path = assemble_path(item.path, *store, buf.data(), buf.size());
  // A full folder table leaves it out until the rescan the next added file
  // asks for. The file itself is kept, so there is no drop to report.
  TableFull not_a_drop;
  (void)revive_folder(sync, path.substr(0, std::min<std::size_t>(item.path.filename_offset, path.size())),
                      &not_a_drop);
}

}  // namespace

void log_table_full(const TableFull& full) {
  if (full.dropped == 0) return;
  logging::error("quarn_search::stable_vec", "StableVec: capacity exhausted — dropping item to prevent reallocation",
                 {{"len", full.len}, {"capacity", full.capacity}, {"dropped", full.dropped}});
}

std::optional<std::size_t> add_new_file(FilePicker& picker, const std::filesystem::path& path,
                                        std::optional<bool> known_binary, TableFull* full) {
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

  // A file gone since the caller saw it is not appended: the events that
  // would take it out again may be applied already, and its folder would
  // come back with it.
  std::optional<FileMetadata> metadata = read_file_metadata(stored);
  if (!metadata) return std::nullopt;
  FileSync& sync = picker.sync_data;
  // Refused before anything is built or stored for it.
  if (is_full(sync.files)) {
    refused_for_capacity(sync.files, full);
    return std::nullopt;
  }
  BuiltFileItem built = file_item_from_entry(stored, picker.base_path, std::nullopt, metadata);
  set_binary_flag(built.item, stored, known_binary);

  // Its folder is offered like the file; without a slot for it the file is
  // refused too, so that the rescan it leads to brings both.
  if (!revive_folder(sync, std::string_view(built.relative_path).substr(0, built.filename_offset), full)) {
    return std::nullopt;
  }
  if (!sync.overflow_builder) sync.overflow_builder = ChunkedPathStoreBuilder::with_capacity(kOverflowBuilderCapacity);
  built.item.path = sync.overflow_builder->push(built.relative_path, built.filename_offset);
  built.item.parent_dir = kNoParentDir;
  built.item.set_flag(file_flags::kOverflow);

  std::size_t index = sync.files.size();
  (void)sync.files.push(std::move(built.item));  // a slot is free: looked at above
  ++sync.live_count;
  return index;
}

std::optional<std::size_t> handle_file_modify(FilePicker& picker, const std::filesystem::path& path, bool is_overflow,
                                              std::size_t index, std::optional<bool> known_binary) {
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
    revive_folder_of(sync, item);
  }
  if (st.st_mtim.tv_sec >= 0) {
    auto seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    if (seconds > item.modified) item.modified = seconds;
  }
  item.size.store(st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0, std::memory_order_relaxed);
  if (!item.has_flag(file_flags::kBinary)) set_binary_flag(item, path, known_binary);
  // Added items have no place in the content index; base items record their
  // new pairs so that searches still find them.
  if (!is_overflow) overlay_record_modified(sync, index, path);
  return index;
}

std::optional<std::size_t> handle_create_or_modify(FilePicker& picker, const std::filesystem::path& path,
                                                   std::optional<bool> known_binary, TableFull* full) {
  logging::Span span("handle_create_or_modify", {{"path", display(path)}});
  auto entered = span.enter();
  if (auto found = find_file_index(picker.sync_data, path, picker.base_path)) {
    return handle_file_modify(picker, path, *found >= picker.sync_data.base_count, *found, known_binary);
  }
  return add_new_file(picker, path, known_binary, full);
}

std::vector<bool> probe_binary(const std::vector<std::filesystem::path>& paths) {
  std::vector<bool> binary;
  binary.reserve(paths.size());
  std::array<char, kUpdateReadBuffer> buffer;
  for (const std::filesystem::path& path : paths) {
    struct stat st{};
    const bool present = ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
    binary.push_back(present && has_binary_content(path, buffer, kIndexReadLimit));
  }
  return binary;
}

void mark_file_removed(FilePicker& picker, std::size_t index) {
  FileSync& sync = picker.sync_data;
  if (index >= sync.files.size()) return;
  FileItem& item = sync.files.mutable_at(index);
  if (item.is_removed()) return;
  item.set_flag(file_flags::kRemoved);
  item.clear_git_status();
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
  // The folder and every folder below it go with their files.
  const std::size_t dir_end = sync.dirs.size();
  for (std::size_t d = 0; d < dir_end; ++d) {
    DirItem& dir = sync.dirs.mutable_at(d);
    const ChunkStore* store = sync.store_for(dir);
    if (dir.is_removed() || store == nullptr) continue;
    if (assemble_path(dir.path, *store, buf.data(), buf.size()).starts_with(prefix)) dir.flags |= dir_flags::kRemoved;
  }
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

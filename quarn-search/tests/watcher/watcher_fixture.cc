// The watcher tests' picker helpers: start, wait for the watcher, and read
// live items and statuses under the read lock.
#include "quarn-search/tests/watcher/watcher_fixture.h"

#include <gtest/gtest.h>

#include "quarn-query-parser/src/parser.h"
#include "quarn-search/src/engine/engine_hooks.h"
#include "quarn-search/src/search/picker_search.h"
#include "quarn-search/src/watcher/event_handler.h"

namespace watchtest {

namespace {

// Calls f with the relative path text and the item for every item that is not removed and has a
// chunk store, all under one read lock. A picker that holds no value yields no calls.
template <class F>
void for_each_live(const quarn::SharedPicker& handle, F&& f) {
  auto guard = handle.read();
  if (!guard->has_value()) return;
  const quarn::FileSync& sync = (*guard)->sync_data;
  for (const quarn::FileItem& item : sync.files) {
    if (item.is_removed()) continue;
    // Items whose store cannot be found are skipped, because their path text is built from that
    // store.
    const quarn::ChunkStore* store = sync.store_for(item);
    if (store == nullptr) continue;
    f(quarn::path_text(item.path, *store), item);
  }
}

}  // namespace

quarn::FilePickerOptions watched_options(const std::filesystem::path& base) {
  quarn::FilePickerOptions options = quarn::file_picker_options_default();
  // The hooks are installed first, so the base path and the watch flag set below take precedence
  // over anything the hooks set.
  quarn::install_engine_hooks(options);
  options.base_path = base.string();
  options.watch = true;
  return options;
}

quarn::SharedPicker start_watched(const quarn::FilePickerOptions& options, const quarn::SharedFrecency& frecency) {
  quarn::SharedPicker handle;
  auto started = quarn::init_shared_picker(handle, frecency, options);
  // These are EXPECT rather than ASSERT, so a failed start is reported but the handle is still
  // returned, and the caller's own checks then fail.
  EXPECT_TRUE(started.has_value());
  EXPECT_TRUE(scantest::wait_for_initial_scan(handle));
  // Polls within the default deadline until the picker holds a value whose background_watcher is
  // set. Disk changes the caller makes afterwards then happen with a watcher in place.
  EXPECT_TRUE(eventually([&] {
    auto guard = handle.read();
    return guard->has_value() && (*guard)->background_watcher != nullptr;
  }));
  return handle;
}

// Uses a fresh shared frecency taken from the default argument.
quarn::SharedPicker start_watched(const std::filesystem::path& base) { return start_watched(watched_options(base)); }

std::set<std::string> live_paths(const quarn::SharedPicker& handle) {
  std::set<std::string> out;
  for_each_live(handle, [&](std::string rel, const quarn::FileItem&) { out.insert(std::move(rel)); });
  return out;
}

// Builds the whole path set on each call, so every check walks the full table once.
bool is_live(const quarn::SharedPicker& handle, const std::string& rel) { return live_paths(handle).contains(rel); }

// If more than one live item has the same path text, the last one in table order wins. The result
// is none when no live item matches.
std::optional<std::uint32_t> status_of(const quarn::SharedPicker& handle, const std::string& rel) {
  std::optional<std::uint32_t> out;
  for_each_live(handle, [&](const std::string& path, const quarn::FileItem& item) {
    if (path == rel) out = item.git_status();
  });
  return out;
}

std::optional<std::uint64_t> size_of(const quarn::SharedPicker& handle, const std::string& rel) {
  std::optional<std::uint64_t> out;
  for_each_live(handle, [&](const std::string& path, const quarn::FileItem& item) {
    // size is read with load(), since it is an atomic member of the item.
    if (path == rel) out = item.size.load();
  });
  return out;
}

std::optional<bool> binary_of(const quarn::SharedPicker& handle, const std::string& rel) {
  std::optional<bool> out;
  for_each_live(handle, [&](const std::string& path, const quarn::FileItem& item) {
    if (path == rel) out = item.has_flag(quarn::file_flags::kBinary);
  });
  return out;
}

void deliver(const quarn::SharedPicker& picker, const std::filesystem::path& base, std::vector<fswatch::Event> events,
             quarn::EngineMode mode, const quarn::SharedFrecency& frecency) {
  auto [sender, receiver] = quarn::FolderChannel::open();
  const void* identity = nullptr;
  bool in_repository = false;
  {
    quarn::PickerReadGuard guard = picker.read();
    identity = quarn::picker_identity(**guard);
    in_repository = (*guard)->sync_data.git_workdir.has_value();
  }
  // The context gets a weak handle from downgrade(), a new git queue and a PathAdmission built
  // from base and whether the sync data has a git work directory.
  quarn::WatcherContext ctx{sender, std::nullopt, frecency, picker.downgrade(), identity, mode, base,
                            quarn::make_watcher_git_queue(std::nullopt), std::nullopt, nullptr,
                            std::make_shared<quarn::PathAdmission>(base, in_repository, false)};
  // The batch is handled on the calling thread, with no debouncer in between.
  quarn::handle_debounced_events(ctx, std::move(events));
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  return scantest::wait_until(pred, deadline);
}

std::vector<std::string> search(const quarn::SharedPicker& handle, const std::string& query) {
  auto guard = handle.read();
  if (!guard->has_value()) return {};
  const quarn::FilePicker& picker = **guard;
  quarn::FuzzySearchOptions options;
  options.pagination = quarn::PaginationArgs{0, 20};
  options.max_threads = 2;
  auto found = quarn::fuzzy_search_mixed(picker, quarn::query::parse_query(query), {}, options);
  std::vector<std::string> out;
  const quarn::FileSync& sync = picker.sync_data;
  for (const quarn::MixedItemRef& ref : found.items) {
    // Each result is either a file or a folder. Both are turned into path text through the store
    // that sync data holds for them.
    if (const quarn::FileItem* const* f = std::get_if<const quarn::FileItem*>(&ref)) {
      out.push_back(quarn::path_text((*f)->path, *sync.store_for(**f)));
    } else {
      const quarn::DirItem* d = std::get<const quarn::DirItem*>(ref);
      out.push_back(quarn::path_text(d->path, *sync.store_for(*d)));
    }
  }
  return out;
}

std::set<std::string> offered_dirs(const quarn::SharedPicker& handle, const std::string& name) {
  std::set<std::string> out;
  for (const std::string& p : search(handle, name)) {
    // Keeps results that end in '/' and start with name. For example, for name "src", both "src/"
    // and "src2/" are kept, but "lib/src/" is not.
    if (p.ends_with('/') && p.starts_with(name)) out.insert(p);
  }
  return out;
}

}  // namespace watchtest

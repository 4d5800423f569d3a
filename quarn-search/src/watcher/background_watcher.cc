// Starting and stopping a picker's watcher, and the gate through which the
// debouncer's batches reach the handler.
#include "quarn-search/src/watcher/background_watcher.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "platform/text/src/utf8.h"
#include "quarn-search/src/base/log.h"
#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/watcher/owner_thread.h"

namespace quarn {

namespace {

constexpr std::string_view kTarget = "quarn_search::background_watcher";

std::string display(const std::filesystem::path& path) { return text::to_valid_utf8(path.native()); }

// Tries $HOME first, and only when it is set and non-empty; otherwise it takes the
// password-database entry for the current user id. It returns none when neither gives a folder.
std::optional<std::filesystem::path> home_dir() {
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

// Compared by components, so a trailing separator does not matter.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto rest = strip_base(a, b);
  // Both directions are checked: the rest of a after b's components must be empty, and b must also
  // start with a's components.
  return rest && rest->empty() && strip_base(b, a).has_value();
}

// Refusals are checked in order, and both report filesystem_root. A base that is a bare root is
// refused unless allow_root; for example "/" has a root path and an empty relative path, while
// "/home" does not. A base naming the same folder as the home folder is refused unless allow_home.
// A home folder that cannot be found never refuses.
std::optional<Error> refuse_base(const std::filesystem::path& base, bool allow_root, bool allow_home) {
  if (!allow_root && base.has_root_path() && base.relative_path().empty()) return Error::filesystem_root(base);
  if (!allow_home) {
    if (auto home = home_dir(); home && same_path(base, *home)) return Error::filesystem_root(base);
  }
  return std::nullopt;
}

Error watch_error(const fswatch::WatchError& e) { return Error::file_system_watch(ErrorSource::watcher(e.display())); }

void log_watch_ready(const std::filesystem::path& base_path) {
  logging::info(kTarget, fmt::format("File watcher initialized with single recursive watch on {} (exceeded "
                                     "threshold of {})",
                                     display(base_path), kWatchThresholdShown));
}

}  // namespace

// Hands the walk's folders to the debouncer's tree registration.
class WalkRegistration final : public walk::FolderObserver {
 public:
  // Forwards each walk callback to the tree registration with the same worker index. The
  // registration is owned here until finish_registration takes it back.
  explicit WalkRegistration(std::unique_ptr<fswatch::TreeRegistration> tree) : tree(std::move(tree)) {}
  void opened(std::size_t worker, const std::string& path, std::size_t) override { tree->opened(worker, path); }
  void listed(std::size_t worker, const std::string& path, std::uint64_t device,
              std::span<const walk::ListedEntry> entries) override {
    // One vector per thread, cleared on each call, so listing many folders on a worker reuses its
    // capacity instead of allocating per folder.
    thread_local std::vector<fswatch::ListedName> names;
    names.clear();
    for (const walk::ListedEntry& e : entries) names.push_back({e.name, e.inode, e.folder});
    tree->listed(worker, path, device, names);
  }
  void passed_over(std::size_t worker, const std::string& path) override { tree->passed_over(worker, path); }

  std::unique_ptr<fswatch::TreeRegistration> tree;
};

// Runs under the gate's mutex, so the handler never runs for two batches at once, nor while
// release is flushing. While any hold is active, successful batches are queued. An empty or failed
// result still goes straight to the handler.
void BatchGate::deliver(fswatch::DebounceResult result) {
  std::lock_guard lock(mutex_);
  if (holds_ > 0 && result) {
    held_.push_back(std::move(*result));
    return;
  }
  handle_debounced_events(ctx_, std::move(result));
}

void BatchGate::hold() {
  std::lock_guard lock(mutex_);
  ++holds_;
}

std::size_t BatchGate::held_batches() {
  std::lock_guard lock(mutex_);
  return held_.size();
}

// Holds are counted: only the release that brings the count to zero flushes, and a release with no
// hold does nothing. Queued batches go to the handler in arrival order, still under the mutex, so
// a batch delivered meanwhile waits and cannot overtake them.
void BatchGate::release() {
  std::lock_guard lock(mutex_);
  if (holds_ == 0 || --holds_ > 0) return;
  std::vector<std::vector<fswatch::Event>> held = std::move(held_);
  held_.clear();
  for (std::vector<fswatch::Event>& events : held) handle_debounced_events(ctx_, std::move(events));
}

// stop_background_watcher returns at once when the watcher was already stopped, so an explicit
// stop followed by destruction is harmless.
BackgroundWatcher::~BackgroundWatcher() { stop_background_watcher(*this); }

walk::FolderObserver* BackgroundWatcher::tree_observer() { return registration.get(); }

// With no registration this is a no-op success, as in a non-walk start or a second call. The tree
// is taken and the registration dropped before any check, so tree_observer returns null afterwards
// even when this fails. A stopped watcher has no debouncer and reports an error.
std::expected<void, Error> BackgroundWatcher::finish_registration() {
  if (!registration) return {};
  std::unique_ptr<fswatch::TreeRegistration> tree = std::move(registration->tree);
  registration.reset();
  if (!debouncer) return std::unexpected(Error::file_system_watch(ErrorSource::watcher("the watcher is stopped")));
  if (auto done = debouncer->finish_watch(std::move(tree)); !done) return std::unexpected(watch_error(done.error()));
  log_watch_ready(base_path);
  logging::info(kTarget, "Background file watcher initialized successfully");
  return {};
}

void BackgroundWatcher::send_folder(std::filesystem::path folder) {
  // Unbounded: never blocks, also under the picker's read lock.
  if (folder_sender) (void)folder_sender->send(std::move(folder));
}

Result<std::shared_ptr<BackgroundWatcher>> start_background_watcher(
    const std::filesystem::path& base_path, const std::optional<std::filesystem::path>& git_workdir,
    const SharedPicker& picker, const SharedFrecency& frecency, EngineMode mode, bool allow_filesystem_root,
    bool allow_home_dir, const logging::Span* parent_span, bool register_with_walk) {
  logging::info(kTarget, fmt::format("Initializing background watcher for path: {}, mode: {}", display(base_path),
                                     engine_mode_name(mode)));
  // Steps run in this order: refuse a forbidden base, read the picker's identity, build the gate
  // already held, create the debouncer, start watching, then spawn the owner thread.
  if (auto refused = refuse_base(base_path, allow_filesystem_root, allow_home_dir)) return std::unexpected(*refused);

  auto [sender, receiver] = FolderChannel::open();
  const void* identity = nullptr;
  bool follow_links = false;
  {
    PickerReadGuard guard = picker.read();
    if (guard->has_value()) {
      identity = picker_identity(**guard);
      follow_links = (*guard)->follow_links;
    }
  }
  // identity stays null when the handle held no picker, and then no watcher is built.
  if (identity == nullptr) return std::unexpected(Error::file_picker_missing());
  std::shared_ptr<GitRefreshQueue> git_queue = make_watcher_git_queue(git_workdir);
  auto admission = std::make_shared<PathAdmission>(base_path, git_workdir.has_value(), follow_links);

  auto watcher = std::make_shared<BackgroundWatcher>();
  std::optional<GitDirs> git_dirs = git_workdir ? git_dirs_at(*git_workdir) : std::nullopt;
  watcher->git_watches = std::make_shared<GitDirWatches>(base_path);
  watcher->git_queue = git_queue;
  watcher->gate = std::make_shared<BatchGate>(WatcherContext{sender, git_workdir, frecency, picker.downgrade(), identity,
                                                             mode, base_path, git_queue, git_dirs,
                                                             watcher->git_watches, admission});
  // Held before the debouncer exists, so no batch can reach the handler before a matching release;
  // until then batches only queue.
  watcher->gate->hold();
  fswatch::DebouncerOptions options;
  options.timeout = kDebounceTimeout;
  options.tick = kDebounceTick;
  auto debouncer = fswatch::new_debouncer(
      [gate = watcher->gate](fswatch::DebounceResult result) {
        // A picker whose last handle goes here is torn down elsewhere.
        mark_picker_thread();
        gate->deliver(std::move(result));
      },
      options);
  if (!debouncer) return std::unexpected(watch_error(debouncer.error()));
  watcher->debouncer = std::move(*debouncer);
  watcher->base_path = base_path;
  // With the walk, begin_watch yields a registration that the walk's folder callbacks fill and
  // finish_registration completes. Without it, one recursive watch is set up at once and the
  // watcher is ready immediately.
  if (register_with_walk) {
    auto begun = watcher->debouncer->begin_watch(base_path.native());
    if (!begun) return std::unexpected(watch_error(begun.error()));
    watcher->registration = std::make_unique<WalkRegistration>(std::move(*begun));
  } else {
    if (auto watched = watcher->debouncer->watch(base_path.native(), fswatch::RecursiveMode::Recursive); !watched) {
      return std::unexpected(watch_error(watched.error()));
    }
    log_watch_ready(base_path);
  }

  // The repository's folders may lie outside the base, and ".git" may only
  // name them (a linked work tree, a submodule).
  watcher->git_watches->attach(watcher->debouncer.get());
  watcher->git_watches->follow(git_dirs);

  OwnerThreadState owner{std::move(receiver), picker.downgrade(), identity, frecency,
                         parent_span ? std::optional<logging::Span>(*parent_span) : std::nullopt, git_queue,
                         admission};
  try {
    // Errors escaping the owner loop are logged rather than allowed to end the process. Failing to
    // create the thread at all is fatal.
    watcher->owner_thread = std::thread([owner = std::move(owner)]() mutable {
      set_current_thread_name("quarn-watcher-own");
      mark_picker_thread();
      try {
        watcher_owner_loop(std::move(owner));
      } catch (const std::exception& e) {
        logging::error(kTarget, "watcher owner thread failed", {{"e", e.what()}});
      } catch (...) {
        logging::error(kTarget, "watcher owner thread failed");
      }
    });
  } catch (const std::system_error&) {
    fatal_error("failed to spawn quarn-watcher-owner thread");
  }
  // Stored only once the owner thread exists; before that, send_folder finds no sender and drops
  // the folder.
  watcher->folder_sender.emplace(std::move(sender));
  if (!register_with_walk) logging::info(kTarget, "Background file watcher initialized successfully");
  return watcher;
}

// The stopped flag makes this idempotent. The folder sender is dropped first and the debouncer
// stopped before the thread is let go. The owner thread is detached, not joined, so this never
// waits for it.
void stop_background_watcher(BackgroundWatcher& watcher) {
  if (watcher.stopped) return;
  watcher.stopped = true;
  watcher.folder_sender.reset();
  if (watcher.git_watches) watcher.git_watches->detach();
  if (watcher.debouncer) {
    watcher.debouncer->stop();
    watcher.debouncer.reset();
  }
  // The owner thread ends once the handler's sender goes with the
  // debouncer's thread and the channel is drained.
  if (watcher.owner_thread.joinable()) watcher.owner_thread.detach();
  logging::info(kTarget, "Background file watcher stop signaled");
}

WatcherStarter background_watcher_starter() {
  // Adapts start_background_watcher to the WatcherStarter shape: it unpacks the argument record
  // and upcasts the result to a PickerWatcher handle. Errors are passed through unchanged.
  return [](const SharedPicker& picker, const SharedFrecency& frecency,
            const WatcherStartArgs& args) -> Result<std::shared_ptr<PickerWatcher>> {
    auto started = start_background_watcher(args.base_path, args.git_workdir, picker, frecency, args.mode,
                                            args.allow_filesystem_root, args.allow_home_dir, args.span,
                                            args.register_with_walk);
    if (!started) return std::unexpected(started.error());
    return std::shared_ptr<PickerWatcher>(std::move(*started));
  };
}

}  // namespace quarn

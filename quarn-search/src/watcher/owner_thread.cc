// The owner thread's loop and the injection of a folder's files. The
// picker's repository answers the ignore tests before the lock, and the
// statuses come through its queue.
#include "quarn-search/src/watcher/owner_thread.h"

#include <vector>

#include <fmt/format.h>

#include "platform/paths/src/pseudo_fs.h"
#include "platform/text/src/utf8.h"
#include "quarn-search/src/base/log.h"
#include "quarn-search/src/index/updates.h"
#include "quarn-search/src/watcher/batch_plan.h"
#include "quarn-search/src/watcher/event_handler.h"

namespace quarn {

namespace {

constexpr std::string_view kTarget = "quarn_search::background_watcher";

// Regular files directly inside the folder, in listing order. Links and
// folders are left to the batches; special files (FIFOs, sockets, devices)
// are never indexed, as by the scan.
std::vector<std::filesystem::path> files_to_inject(const std::filesystem::path& folder, const BatchEnv& env) {
  std::vector<std::filesystem::path> kept;
  // A link made since the scan may lead into /proc or /sys.
  if (paths::pseudo_filesystem_at(folder.native())) return kept;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return kept;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::directory_entry& entry = *it;
    std::error_code type_ec;
    std::filesystem::file_status own = entry.symlink_status(type_ec);
    if (type_ec || !std::filesystem::is_regular_file(own)) continue;
    if (is_ignored_path(env, entry.path())) continue;
    kept.push_back(entry.path());
  }
  return kept;
}

}  // namespace

void inject_existing_files(const std::filesystem::path& folder, const SharedPicker& picker,
                           const void* identity, const SharedFrecency& frecency,
                           const std::filesystem::path& base_path, GitRefreshQueue& git_queue) {
  std::vector<std::filesystem::path> kept;
  // The repository that holds the base now, which may have come or gone
  // since the watcher started.
  const std::shared_ptr<SharedRepository> shared = git_queue.repository();
  bool in_repository = false;
  {
    // The picker's handle, let go before the picker's lock.
    std::optional<SharedRepository::Lease> repo;
    if (shared) repo.emplace(shared->lease());
    in_repository = repo && *repo;
    kept = files_to_inject(folder, BatchEnv{base_path, in_repository ? repo->get() : nullptr, {}, {}, {}});
  }
  if (kept.empty()) return;
  {
    const std::vector<bool> binary = probe_binary(kept);
    PickerWriteGuard guard = picker.write();
    if (!guard->has_value() || picker_identity(**guard) != identity) return;
    for (std::size_t i = 0; i < kept.size(); ++i) handle_create_or_modify(**guard, kept[i], binary[i]);
  }
  const std::size_t count = kept.size();
  // Through the picker's queue, so this query can never land after a later
  // refresh of the same files.
  if (in_repository) {
    GitRefreshJob job;
    job.changed_paths = std::move(kept);
    job.git_workdir = shared->workdir();
    job.repository = shared;
    job.frecency = frecency;
    job.picker = picker;
    job.source = GitJobSource::NewFolder;
    git_queue.submit(std::move(job));
  }
  logging::debug(kTarget, fmt::format("Injected {} existing files from new directory {}", count,
                                      text::to_valid_utf8(folder.native())));
}

void watcher_owner_loop(OwnerThreadState state) {
  std::optional<logging::Span::Entered> entered;
  if (state.span) entered.emplace(*state.span);
  while (std::optional<std::filesystem::path> folder = state.folders.recv()) {
    std::optional<SharedPicker> picker = SharedPicker::upgrade(state.picker);
    if (!picker) break;
    inject_existing_files(*folder, *picker, state.picker_identity, state.frecency, state.base_path,
                          *state.git_queue);
  }
  logging::info(kTarget, "Background watcher is stopped");
}

}  // namespace quarn

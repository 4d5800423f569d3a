// The owner thread's loop and the injection of folders' files, a round of
// folders at a time. The admission is asked before the lock, and the
// statuses come through the picker's queue.
#include "quarn-search/src/watcher/owner_thread.h"

#include <vector>

#include <fmt/format.h>

#include "platform/paths/src/pseudo_fs.h"
#include "platform/text/src/utf8.h"
#include "quarn-search/src/base/log.h"
#include "quarn-search/src/index/updates.h"
#include "quarn-search/src/table/file_lookup.h"
#include "quarn-search/src/watcher/event_handler.h"
#include "quarn-search/src/watcher/rescan.h"

namespace quarn {

namespace {

constexpr std::string_view kTarget = "quarn_search::background_watcher";

// Folders taken from the channel at once: a rescan announces every folder
// of the table, and a round takes one lock and one status query for all.
constexpr std::size_t kFoldersPerRound = 64;

// Regular files directly inside the folder, in listing order, and links to
// them when links are followed, as the scan takes them. Folders are left to
// the batches; special files (FIFOs, sockets, devices) are never indexed.
std::vector<std::filesystem::path> regular_files(const std::filesystem::path& folder, bool follow_links) {
  std::vector<std::filesystem::path> found;
  // A link made since the scan may lead into /proc or /sys.
  if (paths::pseudo_filesystem_at(folder.native())) return found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::directory_entry& entry = *it;
    std::error_code type_ec;
    std::filesystem::file_status own = entry.symlink_status(type_ec);
    if (!type_ec && follow_links && std::filesystem::is_symlink(own)) own = entry.status(type_ec);
    if (type_ec || !std::filesystem::is_regular_file(own)) continue;
    found.push_back(entry.path());
  }
  return found;
}

bool holds_live(const FilePicker& picker, const std::filesystem::path& file) {
  auto index = find_file_index(picker.sync_data, file, picker.base_path);
  return index && *index < picker.sync_data.files.size() && !picker.sync_data.files[*index].is_removed();
}

// Which of the files the table holds as live items. Those passed the rules
// on their way in, and a change of the rules rescans the table, so only the
// others are put to the admission: after a rescan that is almost none.
std::vector<std::vector<bool>> held_in_table(const SharedPicker& picker, const void* identity,
                                             const std::vector<std::vector<std::filesystem::path>>& files) {
  std::vector<std::vector<bool>> held;
  held.reserve(files.size());
  PickerReadGuard guard = picker.read();
  const bool ours = guard->has_value() && picker_identity(**guard) == identity;
  for (const std::vector<std::filesystem::path>& in_folder : files) {
    std::vector<bool>& marks = held.emplace_back(in_folder.size(), false);
    if (!ours) continue;
    for (std::size_t i = 0; i < in_folder.size(); ++i) marks[i] = holds_live(**guard, in_folder[i]);
  }
  return held;
}

void log_injected(const ListedRound& round, const std::vector<std::size_t>& written_per_folder) {
  if (!logging::enabled(logging::Level::Debug)) return;
  for (std::size_t f = 0; f < round.folders.size(); ++f) {
    if (written_per_folder[f] == 0) continue;
    logging::debug(kTarget, fmt::format("Injected {} existing files from new directory {}", written_per_folder[f],
                                        text::to_valid_utf8(round.folders[f].native())));
  }
}

}  // namespace

ListedRound list_round(const std::vector<std::filesystem::path>& folders, const SharedPicker& picker,
                       const void* identity, PathAdmission& admission, GitRefreshQueue& git_queue) {
  ListedRound round;
  round.folders = folders;
  std::vector<std::vector<std::filesystem::path>> files;
  files.reserve(folders.size());
  for (const std::filesystem::path& folder : folders) files.push_back(regular_files(folder, admission.follows_links()));
  const std::vector<std::vector<bool>> held = held_in_table(picker, identity, files);
  for (std::size_t f = 0; f < files.size(); ++f) {
    for (std::size_t i = 0; i < files[f].size(); ++i) {
      if (!held[f][i] && !admission.admits(files[f][i], false)) continue;
      round.files.push_back(std::move(files[f][i]));
      round.folder_of.push_back(f);
      round.held.push_back(held[f][i]);
    }
  }
  // The repository that holds the base now, which may have come or gone
  // since the watcher started; its handle is let go before the picker's lock.
  if (std::shared_ptr<SharedRepository> shared = git_queue.repository(); shared && shared->lease()) {
    round.repository = std::move(shared);
  }
  round.binary = probe_binary(round.files);
  return round;
}

void apply_round(ListedRound round, const SharedPicker& picker, const void* identity, const SharedFrecency& frecency,
                 PathAdmission& admission, GitRefreshQueue& git_queue) {
  if (round.files.empty()) return;
  std::vector<std::filesystem::path> written;
  std::vector<std::size_t> written_per_folder(round.folders.size(), 0);
  TableFull full;
  std::filesystem::path base_path;
  {
    PickerWriteGuard guard = picker.write();
    if (!guard->has_value() || picker_identity(**guard) != identity) return;
    FilePicker& p = **guard;
    base_path = p.base_path;
    for (std::size_t i = 0; i < round.files.size(); ++i) {
      if (round.held[i] && !holds_live(p, round.files[i])) continue;
      if (!handle_create_or_modify(p, round.files[i], round.binary[i], &full)) continue;
      written.push_back(std::move(round.files[i]));
      ++written_per_folder[round.folder_of[i]];
    }
  }
  // What the full table refused comes with the rescan, as for a batch.
  log_table_full(full);
  if (full.dropped > 0) {
    logging::info(kTarget, "Watcher faced limit of index overflow. Triggering rescan");
    rescan_for_watcher(picker, frecency, admission, base_path);
  }
  // Through the picker's queue, so this query can never land after a later
  // refresh of the same files.
  if (round.repository && !written.empty()) {
    GitRefreshJob job;
    job.changed_paths = std::move(written);
    job.git_workdir = round.repository->workdir();
    job.repository = round.repository;
    job.frecency = frecency;
    job.picker = picker;
    job.source = GitJobSource::NewFolder;
    git_queue.submit(std::move(job));
  }
  log_injected(round, written_per_folder);
}

void inject_existing_files(const std::vector<std::filesystem::path>& folders, const SharedPicker& picker,
                           const void* identity, const SharedFrecency& frecency, PathAdmission& admission,
                           GitRefreshQueue& git_queue) {
  apply_round(list_round(folders, picker, identity, admission, git_queue), picker, identity, frecency, admission,
              git_queue);
}

void watcher_owner_loop(OwnerThreadState state) {
  std::optional<logging::Span::Entered> entered;
  if (state.span) entered.emplace(*state.span);
  while (std::optional<std::filesystem::path> folder = state.folders.recv()) {
    std::vector<std::filesystem::path> round{std::move(*folder)};
    while (round.size() < kFoldersPerRound) {
      std::optional<std::filesystem::path> more = state.folders.try_recv();
      if (!more) break;
      round.push_back(std::move(*more));
    }
    std::optional<SharedPicker> picker = SharedPicker::upgrade(state.picker);
    if (!picker) break;
    inject_existing_files(round, *picker, state.picker_identity, state.frecency, *state.admission,
                          *state.git_queue);
  }
  logging::info(kTarget, "Background watcher is stopped");
}

}  // namespace quarn

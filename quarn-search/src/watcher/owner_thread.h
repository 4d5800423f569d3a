// The owner thread "quarn-watcher-own": it receives new folders over the
// folder channel and adds the files they hold to the picker's table.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/log/src/log.h"
#include "quarn-search/src/git/git_refresh.h"
#include "quarn-search/src/index/admission.h"
#include "quarn-search/src/index/shared.h"
#include "quarn-search/src/watcher/folder_channel.h"

namespace quarn {

struct OwnerThreadState {
  FolderChannel::Receiver folders;
  std::weak_ptr<PickerCell> picker;
  const void* picker_identity = nullptr;
  SharedFrecency frecency;
  std::optional<logging::Span> span;
  std::shared_ptr<GitRefreshQueue> git_queue;
  std::shared_ptr<PathAdmission> admission;
};

// Runs until every sender of the channel is gone and it is drained, or the
// picker is gone.
void watcher_owner_loop(OwnerThreadState state);

// One round's files as listed outside the picker's lock, by folder: for
// each, whether the table held it live at the listing, and its binary test.
// What a scan would leave out is not among them.
struct ListedRound {
  std::vector<std::filesystem::path> folders;
  std::vector<std::filesystem::path> files;
  std::vector<std::size_t> folder_of;  // index into `folders`
  std::vector<bool> held;
  std::vector<bool> binary;
  // The repository the statuses come from; null outside one.
  std::shared_ptr<SharedRepository> repository;
};

// The first half of an injection, with no write lock: lists the regular
// files directly inside each folder (not its folders, links or special
// files), takes the read lock once to see which the table holds, and puts
// only the others to the admission. A folder that cannot be read lists
// nothing.
ListedRound list_round(const std::vector<std::filesystem::path>& folders, const SharedPicker& picker,
                       const void* picker_identity, PathAdmission& admission, GitRefreshQueue& git_queue);

// The second half, under one write lock. Batches may have changed the table
// and the folders since the listing, so a file gone by now is not added, and
// one listed as held that the table no longer holds live is left to whatever
// took it out (its events or its rescan bring it back past the ignore
// rules). Then one git status query for the files written. Files the full
// table refused are logged once and bring a rescan.
void apply_round(ListedRound round, const SharedPicker& picker, const void* picker_identity,
                 const SharedFrecency& frecency, PathAdmission& admission, GitRefreshQueue& git_queue);

// Both halves, one after the other.
void inject_existing_files(const std::vector<std::filesystem::path>& folders, const SharedPicker& picker,
                           const void* picker_identity, const SharedFrecency& frecency, PathAdmission& admission,
                           GitRefreshQueue& git_queue);

}  // namespace quarn

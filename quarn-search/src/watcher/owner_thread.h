// The owner thread "quarn-watcher-own": it receives new folders over the
// folder channel and adds the files they hold to the picker's table.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/log/src/log.h"
#include "quarn-search/src/git/git_refresh.h"
#include "quarn-search/src/index/shared.h"
#include "quarn-search/src/watcher/folder_channel.h"

namespace quarn {

struct OwnerThreadState {
  FolderChannel::Receiver folders;
  std::weak_ptr<PickerCell> picker;
  const void* picker_identity = nullptr;
  SharedFrecency frecency;
  std::optional<logging::Span> span;
  std::filesystem::path base_path;
  std::shared_ptr<GitRefreshQueue> git_queue;
};

// Runs until every sender of the channel is gone and it is drained, or the
// picker is gone.
void watcher_owner_loop(OwnerThreadState state);

// Adds or refreshes the files directly inside each folder (not its folders,
// links or ignored entries) under one write lock, then queues one git
// status query for them through the queue's repository, when there is one.
// A folder that cannot be read adds nothing.
void inject_existing_files(const std::vector<std::filesystem::path>& folders, const SharedPicker& picker,
                           const void* picker_identity, const SharedFrecency& frecency,
                           const std::filesystem::path& base_path, GitRefreshQueue& git_queue);
void inject_existing_files(const std::filesystem::path& folder, const SharedPicker& picker,
                           const void* picker_identity, const SharedFrecency& frecency,
                           const std::filesystem::path& base_path, GitRefreshQueue& git_queue);

}  // namespace quarn

// Access recording for Ai mode. The store commits outside the picker's lock,
// and a batch costs one commit however many files it changed.
#include "quarn-search/src/watcher/access_tracking.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/log/src/log.h"
#include "platform/text/src/utf8.h"
#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/index/updates.h"
#include "quarn-search/src/watcher/batch_plan.h"
#include "quarn-search/src/watcher/event_handler.h"

namespace quarn {

namespace {

constexpr std::string_view kTarget = "quarn_search::background_watcher";

// A file saved again within the pause is not another access.
bool accessed_lately(const FrecencyTracker& store, std::string_view path) {
  auto since = seconds_since_last_access(store, path);
  return since && *since && **since < static_cast<std::uint64_t>(kAccessTrackingPause.count());
}

std::size_t record_accesses(const FrecencyTracker& store, std::span<const std::string_view> paths) {
  std::vector<std::string_view> due;
  due.reserve(paths.size());
  for (std::string_view path : paths) {
    if (!accessed_lately(store, path)) due.push_back(path);
  }
  std::vector<Result<void>> results = track_accesses(store, due);
  std::size_t recorded = 0;
  for (std::size_t i = 0; i < due.size(); ++i) {
    if (results[i]) {
      ++recorded;
    } else {
      logging::error(kTarget, fmt::format("Failed to track frecency for {}: {}",
                                          text::debug_quoted(text::to_valid_utf8(due[i])),
                                          results[i].error().message()));
    }
  }
  return recorded;
}

}  // namespace

std::size_t track_ai_accesses(const SharedFrecency& frecency, const SharedPicker& picker, const void* identity,
                              std::span<const std::string_view> paths) {
  if (paths.empty()) return 0;
  std::size_t recorded = 0;
  {
    auto store = shared_frecency_read(frecency);
    if (!store || !**store) return 0;
    recorded = record_accesses(***store, paths);
  }
  if (recorded == 0) return 0;
  logging::info(kTarget, fmt::format("AI mode: tracked frecency for {} files", recorded));

  // The picker's lock first, then the frecency lock inside it.
  PickerWriteGuard guard = picker.write();
  if (!guard->has_value() || picker_identity(**guard) != identity) return recorded;
  auto store = shared_frecency_read(frecency);
  if (!store || !**store) return recorded;
  for (std::string_view path : paths) {
    (void)refresh_frecency_for_paths(**guard, std::filesystem::path(path), ***store);
  }
  return recorded;
}

}  // namespace quarn

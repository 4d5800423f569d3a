// Rescan requests: a new scan thread when the picker is free, otherwise the
// pending flag, handed over so that a scan ending meanwhile cannot miss it.
#include "quarn-search/src/watcher/rescan.h"

#include <fmt/format.h>

#include "platform/log/src/log.h"
#include "quarn-search/src/index/scan.h"

namespace quarn {

Result<> trigger_full_rescan(const SharedPicker& picker, const SharedFrecency& frecency) {
  auto job = prepare_rescan(picker, frecency);
  if (!job) return std::unexpected(job.error());
  if (job->has_value()) {
    spawn_scan_thread(std::move(**job));
    return {};
  }
  SharedFlag pending;
  {
    PickerReadGuard guard = picker.read();
    if (guard->has_value()) pending = (*guard)->signals.rescan_pending;
  }
  if (!pending) return {};
  logging::info("quarn_search::shared",
                "Full rescan requested while another scan is active — deferred via rescan_pending flag");
  defer_rescan(picker, frecency, pending);
  return {};
}

void rescan_for_watcher(const SharedPicker& picker, const SharedFrecency& frecency, PathAdmission& admission,
                        const std::filesystem::path& base_path) {
  admission.forget(base_path);
  if (auto r = trigger_full_rescan(picker, frecency); !r) {
    logging::error("quarn_search::background_watcher",
                   fmt::format("Failed to trigger full rescan: {}", r.error().message()));
  }
}

}  // namespace quarn

// The one way the watcher asks for a full rescan: start it now, or leave it
// to the scan that is running, which takes it up when it ends.
#pragma once

#include <filesystem>

#include "quarn-search/src/base/error.h"
#include "quarn-search/src/index/admission.h"
#include "quarn-search/src/index/shared.h"

namespace quarn {

// Starts a rescan of the picker on a new "quarn-scan" thread, or, while a
// scan or its post-scan passes run, sets rescan_pending for that scan. Only
// FilePickerMissing fails it.
Result<> trigger_full_rescan(const SharedPicker& picker, const SharedFrecency& frecency);

// The same for the watcher's own reasons, its failure logged. What the
// admission keeps is dropped first: the scan reads every rule afresh.
void rescan_for_watcher(const SharedPicker& picker, const SharedFrecency& frecency, PathAdmission& admission,
                        const std::filesystem::path& base_path);

}  // namespace quarn

// Wires the modules above the index into a picker's options, so the index
// itself never depends on them.
#include "quarn-search/src/engine/engine_hooks.h"

#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/watcher/background_watcher.h"

namespace quarn {

void install_engine_hooks(FilePickerOptions& options) {
  options.status_reader = git_scan_status_reader();
  options.start_watcher = background_watcher_starter();
}

}  // namespace quarn

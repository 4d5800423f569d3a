// The one place a host gets a picker's engine seams filled: the pickers the
// server builds read git statuses through libgit2 and follow file changes.
#pragma once

#include "quarn-search/src/index/file_picker.h"

namespace quarn {

// Fills the seams of `options` with the engine's real implementations: the
// scan's git status reader and the background watcher.
void install_engine_hooks(FilePickerOptions& options);

}  // namespace quarn

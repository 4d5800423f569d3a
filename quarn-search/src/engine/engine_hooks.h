// The one place a host gets a picker's engine seams filled: the pickers the
// server builds read git statuses through libgit2.
#pragma once

#include "quarn-search/src/index/file_picker.h"

namespace quarn {

// Fills the seams of `options` with the engine's real implementations:
// today the scan's git status reader.
void install_engine_hooks(FilePickerOptions& options);

}  // namespace quarn

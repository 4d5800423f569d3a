// Builds a driver's inputs from a picker and runs the driver inside the
// search pool, holding the overlay's read lock until it returns.
#include "quarn-search/src/grep/picker_grep.h"

#include <optional>

#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/bigram/bigram_overlay.h"

namespace quarn {

namespace {

// Fills the driver's inputs from the picker's sync data and runs the driver on the search pool;
// everything the inputs point to lives in this frame until the result is returned.
template <class Run>
GrepResult with_inputs(const FilePicker& picker, Run&& run) {
  const FileSync& sync = picker.sync_data;
  // The read guard lives until this function returns, so the overlay pointed to by inputs.index
  // stays read-locked for the whole run.
  std::optional<SharedBigramOverlay::ReadGuard> overlay;
  GrepInputs inputs;
  inputs.files = sync.files.view();
  inputs.budget = picker.content_cache_budget.get();
  // An overlay is attached only under a bigram index; with no index both pointers stay null.
  if (sync.bigram_index) {
    inputs.index.filter = sync.bigram_index.get();
    if (sync.bigram_overlay) {
      overlay.emplace(*sync.bigram_overlay);
      inputs.index.overlay = &**overlay;
    }
  }
  inputs.abort = picker.grep_abort;
  // The path string is held in a local so it outlives the run that reads it through inputs.base.
  const std::string base = picker.base_path.string();
  inputs.base = base;
  inputs.stores = ChunkStores{sync.chunked_paths.get(), sync.overflow_builder ? &sync.overflow_builder->store() : nullptr};
  // A picker without its own budget gets this local one for the length of the call.
  ContentCacheBudget fallback;
  if (inputs.budget == nullptr) inputs.budget = &fallback;
  GrepResult result;
  search_pool().install([&] { result = run(inputs); });
  return result;
}

}  // namespace

GrepResult picker_grep_search(const FilePicker& picker, const query::QuarnQuery& query, const GrepOptions& options) {
  return with_inputs(picker, [&](const GrepInputs& inputs) { return grep_search(inputs, query, options); });
}

GrepResult picker_grep_files(const FilePicker& picker, std::span<const std::string> patterns,
                             std::span<const Constraint> constraints, const GrepOptions& options) {
  return with_inputs(picker,
                     [&](const GrepInputs& inputs) { return grep_files(inputs, patterns, constraints, options); });
}

}  // namespace quarn

// The two drivers of a content search: grep_search for a parsed query in
// plain-text, regex or fuzzy mode, and grep_files for several literals.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quarn-query-parser/src/parser.h"
#include "quarn-search/src/grep/grep_types.h"
#include "quarn-search/src/grep/index_narrowing.h"
#include "quarn-search/src/index/file_picker.h"
#include "quarn-search/src/ranking/constraints.h"

namespace quarn {

// What the picker hands a driver; all of it must outlive the call.
struct GrepInputs {
  std::span<const FileItem> files;
  const ContentCacheBudget* budget = nullptr;
  GrepIndex index;
  std::shared_ptr<std::atomic<bool>> abort;
  std::string_view base;
  ChunkStores stores;
};

// Searches the files for the query's text (grep_search_text). A regex that
// does not compile is searched as plain text and its error reported.
GrepResult grep_search(const GrepInputs& inputs, const query::QuarnQuery& query, const GrepOptions& options);

// Searches for all patterns at once (options.mode is ignored). Empty
// patterns are left out: one would match everywhere and hide the others.
GrepResult grep_files(const GrepInputs& inputs, std::span<const std::string> patterns,
                      std::span<const Constraint> constraints, const GrepOptions& options);

}  // namespace quarn

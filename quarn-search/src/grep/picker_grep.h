// Content search over one picker: the drivers run on the search pool with
// the picker's table, budget and index, the index overlay read-locked.
#pragma once

#include <span>
#include <string>

#include "quarn-search/src/grep/driver.h"
#include "quarn-search/src/index/file_picker.h"

namespace quarn {

// The caller holds the picker's read lock for the whole call. The abort
// flag is options.abort_signal when given, else the picker's own.
GrepResult picker_grep_search(const FilePicker& picker, const query::QuarnQuery& query, const GrepOptions& options);
GrepResult picker_grep_files(const FilePicker& picker, std::span<const std::string> patterns,
                             std::span<const Constraint> constraints, const GrepOptions& options);

}  // namespace quarn

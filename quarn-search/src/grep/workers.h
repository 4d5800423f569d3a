// The per-file workers of the plain-text, regex and multi-literal searches:
// stop check, read, literal prefilter, then the line search into a sink.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quarn-grep/src/searcher/glue.h"
#include "quarn-search/src/grep/file_read.h"
#include "quarn-search/src/grep/grep_types.h"
#include "quarn-search/src/ranking/constraints.h"

namespace quarn {

// What every worker of one search reads; shared read-only.
struct WorkerShared {
  const GrepOptions* options = nullptr;
  ChunkStores stores;
  std::string_view base;
  const ContentCacheBudget* budget = nullptr;
};

// The matcher of a plain-text or regex search. `literal` is set for a
// plain-text search (also one fallen back from a regex): its file must
// contain the text before any line is split. `lowered_text` is the text
// for the case-blind prefilter.
struct TextSearch {
  quarn_grep::AnyMatcher matcher;
  const quarn_grep::LiteralMatcher* literal = nullptr;
  bool ignore_case = false;
  bool multi_line = false;
};

std::optional<FileGrepResult> grep_file(const FileItem& item, std::size_t index_in_batch, std::size_t batch_start,
                                        ReadBuffer& buffer, SearchControl& control, const WorkerShared& shared,
                                        const TextSearch& search);

std::optional<FileGrepResult> multi_literal_grep_file(const FileItem& item, std::size_t index_in_batch,
                                                      std::size_t batch_start, ReadBuffer& buffer,
                                                      SearchControl& control, const WorkerShared& shared,
                                                      const quarn_grep::MultiLiteralMatcher& matcher);

// The file's bytes from the store its overflow flag selects; nothing when
// that store is absent or the read fails.
std::optional<std::string_view> read_candidate(const FileItem& item, ReadBuffer& buffer, const WorkerShared& shared);

}  // namespace quarn

// grep_file and multi_literal_grep_file. A search error is logged and the
// matches found before it are kept.
#include "quarn-search/src/grep/workers.h"

#include "platform/log/src/log.h"
#include "quarn-search/src/grep/sinks.h"
#include "quarn-search/src/paths/case_insensitive_memmem.h"

namespace quarn {

namespace {

// Log target under which `finish` reports a failed line search.
constexpr std::string_view kTarget = "quarn_search::grep";
// The stop check runs only on items whose index within the batch is a multiple of this, so with 8
// the items at 0, 8, 16 and so on are checked and the seven between them are not.
constexpr std::size_t kStopCheckEvery = 8;

// Callers must pass a search whose `literal` is set, since its needle is read unconditionally. A
// file shorter than the needle is rejected before any scan, and case-blind searches go through
// `case_insensitive_memmem` rather than the finder.
bool passes_literal_prefilter(std::string_view bytes, const TextSearch& search) {
  const std::string& text = search.literal->finder.needle();
  if (bytes.size() < text.size()) return false;
  if (search.ignore_case) return case_insensitive_memmem(bytes, text);
  return search.literal->finder.contains(bytes);
}

// A failed search is only logged: the matches the sink collected before the error are still
// returned. Only a file with no matches gives nothing. `position` is the item's absolute index,
// `batch_start + index_in_batch`.
std::optional<FileGrepResult> finish(const FileItem& item, std::size_t position, GrepSink& sink,
                                     const quarn_grep::SearchResult& searched, std::string_view failure) {
  if (!searched) logging::error(kTarget, failure, {{"error", searched.error()}});
  if (sink.matches.empty()) return std::nullopt;
  return FileGrepResult{&item, position, std::move(sink.matches)};
}

}  // namespace

// When `for_file` yields no store the file is skipped without reading. `shared.budget` is
// dereferenced, so it must be set.
std::optional<std::string_view> read_candidate(const FileItem& item, ReadBuffer& buffer, const WorkerShared& shared) {
  const ChunkStore* store = shared.stores.for_file(item);
  if (store == nullptr) return std::nullopt;
  return read_file_for_grep(item, buffer, *store, shared.base, *shared.budget);
}

std::optional<FileGrepResult> grep_file(const FileItem& item, std::size_t index_in_batch, std::size_t batch_start,
                                        ReadBuffer& buffer, SearchControl& control, const WorkerShared& shared,
                                        const TextSearch& search) {
  // `check_stop` gets the absolute position: with `batch_start` 100, index 16 checks at 116, while
  // index 17 skips the check.
  if (index_in_batch % kStopCheckEvery == 0 && control.check_stop(batch_start + index_in_batch, true))
    return std::nullopt;
  std::optional<std::string_view> bytes = read_candidate(item, buffer, shared);
  if (!bytes) return std::nullopt;
  // Files that lack the literal are dropped here, before the line search splits them into lines.
  if (search.literal != nullptr && !passes_literal_prefilter(*bytes, search)) return std::nullopt;

  // `shared.options` is dereferenced, so it must be set.
  GrepSink sink(*shared.options);
  quarn_grep::SearcherConfig config;
  config.multi_line = search.multi_line;
  quarn_grep::SearchResult searched;
  std::string_view failure;
  if (auto* literal = std::get_if<const quarn_grep::LiteralMatcher*>(&search.matcher)) {
    failure = "Grep (plain text) search failed";
    // The sink callback returns the collector's result to the line search.
    searched = quarn_grep::search(config, *literal, *bytes, [&](const quarn_grep::SinkLine& line) {
      return collect_literal_matches(sink, **literal, line);
    });
  } else {
    const auto* regex = std::get<const quarn_grep::RegexMatcher*>(search.matcher);
    failure = "Grep (regex) search failed";
    searched = quarn_grep::search(config, regex, *bytes, [&](const quarn_grep::SinkLine& line) {
      return collect_regex_matches(sink, *regex, line);
    });
  }
  return finish(item, batch_start + index_in_batch, sink, searched, failure);
}

std::optional<FileGrepResult> multi_literal_grep_file(const FileItem& item, std::size_t index_in_batch,
                                                      std::size_t batch_start, ReadBuffer& buffer,
                                                      SearchControl& control, const WorkerShared& shared,
                                                      const quarn_grep::MultiLiteralMatcher& matcher) {
  if (index_in_batch % kStopCheckEvery == 0 && control.check_stop(batch_start + index_in_batch, true))
    return std::nullopt;
  std::optional<std::string_view> bytes = read_candidate(item, buffer, shared);
  if (!bytes) return std::nullopt;
  GrepSink sink(*shared.options);
  // Default config: unlike `grep_file`, no multi-line setting and no literal prefilter.
  quarn_grep::SearchResult searched =
      quarn_grep::search(quarn_grep::SearcherConfig{}, &matcher, *bytes, [&](const quarn_grep::SinkLine& line) {
        return collect_multi_literal_matches(sink, matcher, line);
      });
  return finish(item, batch_start + index_in_batch, sink, searched, "Grep (aho-corasick multi) search failed");
}

}  // namespace quarn

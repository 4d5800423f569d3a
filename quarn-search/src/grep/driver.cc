// The drivers: text and mode preparation, candidates, the batch loops with
// their stop rules, and the page bookkeeping both loops share.
#include "quarn-search/src/grep/driver.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/log/src/log.h"
#include "quarn-grep/src/matcher/literal.h"
#include "quarn-grep/src/matcher/multi_literal.h"
#include "quarn-grep/src/matcher/regex.h"
#include "quarn-search/src/base/log.h"
#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/grep/batches.h"
#include "quarn-search/src/grep/candidates.h"
#include "quarn-search/src/grep/fuzzy.h"
#include "quarn-search/src/grep/grep_text.h"
#include "quarn-search/src/grep/sinks.h"
#include "quarn-search/src/grep/workers.h"

namespace quarn {

namespace {

constexpr std::string_view kTarget = "quarn_search::grep";

// Callers pass page.total as filtered, or total_files when there is no text to search.
GrepResult empty_result(std::size_t total_files, std::size_t filtered) {
  GrepResult r;
  r.total_files = total_files;
  r.filtered_file_count = filtered;
  return r;
}

// Appends one file's matches to the page; true when the page is full.
bool take_file(GrepResult& result, FileGrepResult& file, const GrepOptions& options) {
  // file_index points each match at the slot this file takes in result.files.
  const std::size_t index = result.files.size();
  result.files.push_back(file.file);
  for (GrepMatch& m : file.matches) {
    m.file_index = index;
    if (options.trim_whitespace) trim_match_leading_whitespace(m);
    result.matches.push_back(std::move(m));
  }
  // Fullness is checked only after the whole file is appended, so a page can exceed page_limit by
  // one file's matches. With page_limit 50 and 45 already taken, a file with 10 matches leaves 55
  // and ends the page.
  return result.matches.size() >= options.page_limit;
}

// `searched` counts the leading candidates that were all searched; the
// next page starts right after them.
void finish_page(GrepResult& result, const SearchControl& control, std::size_t page_count,
                 std::size_t searched, const GrepOptions& options) {
  result.total_files_searched = searched;
  result.files_with_matches = result.files.size();
  // A page that filled exactly on its last candidate is not full here, so it gets no next offset
  // unless the search was stopped.
  const bool full = result.matches.size() >= options.page_limit && result.total_files_searched < page_count;
  // Positions are relative to the page, which started at options.file_offset, so that offset is
  // added back: file_offset 100 with 30 searched gives 130. Zero means there is no further page.
  result.next_file_offset =
      control.stopped() || full ? result.total_files_searched + static_cast<std::size_t>(options.file_offset) : 0;
}

WorkerShared worker_shared(const GrepInputs& inputs, const GrepOptions& options) {
  // Holds options by address, so options must outlive every worker that uses this value.
  return WorkerShared{&options, inputs.stores, inputs.base, inputs.budget};
}

std::shared_ptr<std::atomic<bool>> abort_flag(const GrepInputs& inputs, const GrepOptions& options) {
  // The option's signal takes precedence over the picker's. Without either, a fresh flag is made
  // so that SearchControl always has one to read.
  if (options.abort_signal) return options.abort_signal;
  if (inputs.abort) return inputs.abort;
  return std::make_shared<std::atomic<bool>>(false);
}

// The plain-text, regex and multi-literal loop: files are taken in order and
// the search ends at the end of the file that fills the page.
template <class State, class Work>
void run_line_batches(GrepResult& result, std::span<const FileItem* const> page, std::span<State> states,
                      SearchControl& control, const GrepOptions& options, std::size_t total_files, Work&& work) {
  // The entered guard keeps the span active until the function returns.
  logging::Span span("perform_grep", {{"prefiltered_count", page.size()}});
  auto entered = span.enter();
  // Batch sizes come from the state count, the page size and total_files. The callback turns a
  // batch-relative index i into page slot start + i and hands the worker its own state.
  BatchPipeline<State> pipeline(search_pool(), states, batch_bounds(states.size(), page.size(), total_files),
                                [&](State& state, std::size_t i, std::size_t start) {
                                  return work(*page[start + i], i, start, state);
                                });
  std::size_t consumed = 0;
  for (std::size_t k = 0; k < pipeline.batch_count(); ++k) {
    std::vector<FileGrepResult> files = pipeline.batch(k);
    // A file the stop check skipped ends the page: files after it wait for
    // the next one, whatever they found.
    consumed = control.searched_before(pipeline.batch_start(k) + pipeline.batch_size(k));
    for (FileGrepResult& file : files) {
      if (file.position >= consumed) break;
      if (take_file(result, file, options)) {
        // The page ends inside this batch, so the next page starts right after this file, at
        // position + 1, not at the batch end.
        finish_page(result, control, page.size(), file.position + 1, options);
        return;
      }
    }
    // Updated once per batch, after that batch's files are taken, not after each file.
    control.matches_collected.store(result.matches.size(), std::memory_order_relaxed);
    if (control.stopped()) break;
  }
  // Reached when every batch was read or the control stopped; the page then ends at the last
  // consumed value.
  finish_page(result, control, page.size(), consumed, options);
}

CandidatePage select_page(const GrepInputs& inputs, std::span<const Constraint> constraints,
                          const std::optional<CandidateBits>& bits, const GrepOptions& options) {
  // An empty optional becomes a null pointer, which means no narrowing: every table file is
  // walked.
  return select_page_with_retry(inputs.files, constraints, bits ? &*bits : nullptr, options.max_file_size,
                                options.file_offset, inputs.stores);
}

GrepResult fuzzy_search(const GrepInputs& inputs, const query::QuarnQuery& query, const GrepOptions& options,
                        const std::string& text, bool ignore_case, std::size_t total_files) {
  // Narrowed with the raw text; fuzzy mode does no newline-escape rewriting.
  auto bits = narrow_by_index(inputs.index, NarrowingQuery::Fuzzy, text, inputs.files.size());
  CandidatePage page = select_page(inputs, query.constraints, bits, options);
  // filtered_file_count still reports the candidate total, which is nonzero here only when
  // file_offset passed the end.
  if (page.files.empty()) return empty_result(total_files, page.total);
  // A text over the matcher's needle bound cannot be scored: no matches.
  auto matcher = drelm::new_matcher(text, fuzzy_grep_matcher_config(text, ignore_case));
  if (!matcher) {
    logging::debug(kTarget, "Fuzzy grep text refused by the matcher", {{"error", matcher.error()}});
    return empty_result(total_files, page.total);
  }
  const FuzzyGrepParams params = fuzzy_grep_params(text);
  const WorkerShared shared = worker_shared(inputs, options);
  // All workers share this one control, and with it the time budget and the abort flag.
  SearchControl control(options.time_budget_ms, abort_flag(inputs, options));
  std::vector<FuzzyWorker> workers;
  const std::size_t threads = search_pool().thread_count();
  // One worker per pool thread, each with its own read buffer.
  for (std::size_t k = 0; k < threads; ++k) workers.push_back(FuzzyWorker{*matcher, ReadBuffer()});

  GrepResult result = empty_result(total_files, page.total);
  std::vector<FileGrepResult> collected;
  std::size_t sum = 0;
  std::size_t searched = 0;
  {
    // The pipeline is scoped to the batch loop; the result is assembled only after this block
    // ends.
    BatchPipeline<FuzzyWorker> pipeline(
        search_pool(), std::span<FuzzyWorker>(workers), batch_bounds(threads, page.files.size(), total_files),
        [&](FuzzyWorker& worker, std::size_t i, std::size_t start) {
          return fuzzy_grep_file(*page.files[start + i], i, start, worker, control, params, shared);
        });
    // Unlike run_line_batches, whole batches are collected. The loop stops only after the batch
    // that brings the summed match count to page_limit, or when the control stops.
    for (std::size_t k = 0; k < pipeline.batch_count(); ++k) {
      std::vector<FileGrepResult> files = pipeline.batch(k);
      searched = control.searched_before(pipeline.batch_start(k) + pipeline.batch_size(k));
      for (FileGrepResult& file : files) {
        if (file.position >= searched) break;
        sum += file.matches.size();
        collected.push_back(std::move(file));
      }
      control.matches_collected.store(sum, std::memory_order_relaxed);
      if (sum >= options.page_limit || control.stopped()) break;
    }
  }
  // With files taken the page ends at the last of them; without, at the
  // first candidate not searched.
  for (FileGrepResult& file : collected) {
    // Each taken file moves the page end to just past it, and take_file cuts the page at the file
    // that fills it, so collected files after that one wait for the next page. When nothing was
    // collected, searched keeps its value from the last batch.
    searched = file.position + 1;
    if (take_file(result, file, options)) break;
  }
  finish_page(result, control, page.files.size(), searched, options);
  return result;
}

}  // namespace

GrepResult grep_search(const GrepInputs& inputs, const query::QuarnQuery& query, const GrepOptions& options) {
  // Only removed files are excluded from total_files.
  const std::size_t total_files = count_live_files(inputs.files);
  const std::string text = grep_search_text(query);
  // With nothing to search, filtered equals total_files and no file is read.
  if (text.empty()) return empty_result(total_files, total_files);
  logging::Span span("grep_search", {{"file_count", inputs.files.size()}});
  auto entered = span.enter();

  const std::string_view texts[] = {text};
  // Smart case decides from this single text.
  const bool ignore_case = smart_case_ignores_case(options.smart_case, texts);
  // Fuzzy mode branches off before any regex handling, so it never sets regex_fallback_error.
  if (options.mode == GrepMode::Fuzzy) return fuzzy_search(inputs, query, options, text, ignore_case, total_files);

  std::optional<std::string> fallback_error;
  std::optional<quarn_grep::RegexMatcher> regex;
  std::string search_text = text;
  if (options.mode == GrepMode::Regex) {
    // Newline escapes are rewritten before compiling; the rewritten text is kept only if
    // compilation succeeds.
    std::string rewritten = rewrite_newline_escapes(text);
    auto compiled = quarn_grep::RegexMatcher::compile(rewritten, ignore_case);
    if (compiled) {
      regex = std::move(*compiled);
      search_text = std::move(rewritten);
    } else {
      logging::warn(kTarget, fmt::format("Regex compilation failed for {}. Error {}", text, compiled.error()));
      // On failure regex stays empty, so the text is searched below as a literal.
      fallback_error = compiled.error();
    }
  }
  const bool multi_line = has_newline_escape(text);
  // A literal search still has its newline escapes rewritten, but search.multi_line is set only
  // for a regex.
  if (!regex && multi_line) search_text = rewrite_newline_escapes(text);

  // The narrowing kind follows whether a regex actually compiled, not the requested mode.
  auto bits = narrow_by_index(inputs.index, regex ? NarrowingQuery::Regex : NarrowingQuery::PlainText, search_text,
                              inputs.files.size());
  CandidatePage page = select_page(inputs, query.constraints, bits, options);
  GrepResult result = empty_result(total_files, page.total);
  // The error is kept even for an empty page: the caller must learn that its
  // expression was not searched as one.
  result.regex_fallback_error = fallback_error;
  if (page.files.empty()) return result;

  std::optional<quarn_grep::LiteralMatcher> literal;
  TextSearch search;
  search.ignore_case = ignore_case;
  if (regex) {
    search.matcher = &*regex;
    search.multi_line = multi_line;
  } else {
    // With ignore_case the literal is ASCII-lowercased first, so non-ASCII letters keep their
    // case.
    literal.emplace(ignore_case ? ascii_lowercase(search_text) : search_text, ignore_case);
    search.matcher = &*literal;
    search.literal = &*literal;
  }
  const WorkerShared shared = worker_shared(inputs, options);
  SearchControl control(options.time_budget_ms, abort_flag(inputs, options));
  // One buffer per pool thread; these are the states that run_line_batches hands to workers.
  std::vector<ReadBuffer> buffers(search_pool().thread_count());
  run_line_batches(result, page.files, std::span<ReadBuffer>(buffers), control, options, total_files,
                   [&](const FileItem& item, std::size_t i, std::size_t batch_start, ReadBuffer& buffer) {
                     // regex and literal live until the function returns, so they outlive the
                     // search that points at them.
                     return grep_file(item, i, batch_start, buffer, control, shared, search);
                   });
  return result;
}

GrepResult grep_files(const GrepInputs& inputs, std::span<const std::string> patterns,
                      std::span<const Constraint> constraints, const GrepOptions& options) {
  const std::size_t total_files = count_live_files(inputs.files);
  // The non-empty patterns keep their original order.
  std::vector<std::string> kept;
  for (const std::string& p : patterns)
    if (!p.empty()) kept.push_back(p);
  if (kept.empty()) return empty_result(total_files, total_files);

  std::vector<std::string_view> texts(kept.begin(), kept.end());
  // Smart case looks at all the kept patterns together.
  const bool ignore_case = smart_case_ignores_case(options.smart_case, texts);
  auto bits = narrow_patterns_by_index(inputs.index, kept, inputs.files.size());
  CandidatePage page = select_page(inputs, constraints, bits, options);
  GrepResult result = empty_result(total_files, page.total);
  if (page.files.empty()) return result;

  auto matcher = quarn_grep::MultiLiteralMatcher::build(kept, ignore_case);
  // A failed build ends the process instead of returning an error.
  if (!matcher) fatal_error("Aho-Corasick build should not fail for literal patterns");
  const WorkerShared shared = worker_shared(inputs, options);
  SearchControl control(options.time_budget_ms, abort_flag(inputs, options));
  std::vector<ReadBuffer> buffers(search_pool().thread_count());
  run_line_batches(result, page.files, std::span<ReadBuffer>(buffers), control, options, total_files,
                   [&](const FileItem& item, std::size_t i, std::size_t batch_start, ReadBuffer& buffer) {
                     return multi_literal_grep_file(item, i, batch_start, buffer, control, shared, *matcher);
                   });
  return result;
}

}  // namespace quarn

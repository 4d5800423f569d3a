// The file and folder scoring passes: constraint filtering, multi-part
// matching that narrows part by part, the file-name pass, then scoring.
#include "quarn-search/src/ranking/score_pass.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "drelm/src/one_shot/parallel.h"
#include "platform/log/src/log.h"
#include "quarn-query-parser/src/parser.h"
#include "quarn-search/src/ranking/best_items.h"
#include "quarn-search/src/ranking/ranking_parallel.h"

namespace quarn {

namespace {

constexpr std::string_view kTarget = "quarn_search::score";
constexpr std::size_t kFrecencyChunk = 4096;
constexpr std::size_t kNamePassSplitAt = 4096;
constexpr std::size_t kScoreChunk = 2048;


std::size_t resolve_threads(std::size_t t) {
  if (t != 0) return t;
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

// The query's parts after the separator rewrite; `parts` views `owned`
// when a rewrite happened and the query text otherwise.
struct QueryParts {
  std::vector<std::string> owned;
  std::vector<std::string_view> parts;
};

QueryParts query_parts(const query::FuzzyQuery& fuzzy) {
  QueryParts out;
  std::span<const std::string_view> given = fuzzy.parts();
  bool slash = std::any_of(given.begin(), given.end(), [](std::string_view p) { return p.contains('/'); });
  if (slash && kSeparator != '/') {
    out.owned = parts_with_separator(given, kSeparator);
    for (const auto& s : out.owned) out.parts.push_back(s);
  } else {
    out.parts.assign(given.begin(), given.end());
  }
  return out;
}

bool is_path_like(std::span<const std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [](std::string_view p) { return p.find_first_of("/\\") != std::string_view::npos; });
}

std::vector<std::string_view> valid_parts(std::span<const std::string_view> parts) {
  std::vector<std::string_view> out;
  for (std::string_view p : parts)
    if (p.size() >= 2) out.push_back(p);
  return out;
}

// The combined score after one more part: (old + new) / n, n the number of
// matched parts, capped at the 16-bit limit. Applied at every further part,
// so with three or more parts the earlier ones weigh less.
drelm::Match combine_part_scores(const drelm::Match& old, const drelm::Match& next, std::size_t part_count) {
  drelm::Match out = old;
  std::size_t score = (std::size_t{old.score} + next.score) / part_count;
  out.score = static_cast<std::uint16_t>(std::min<std::size_t>(score, 65535));
  out.exact = old.exact && next.exact;
  return out;
}

void log_matcher_refusal(const std::string& why) {
  logging::debug(kTarget, "matcher refused the query", {{"error", why}});
}

// Narrows the matches of the first part by each further part, matched over
// the survivors of the one before, and combines their scores. Empty when the
// matcher refuses a part.
template <class Ref, class MatchFn>
std::vector<drelm::Match> match_further_parts(std::vector<drelm::Match> list, std::span<const std::string_view> parts,
                                              const drelm::MatcherConfig& config, std::size_t max_typos,
                                              Ref candidate_at, MatchFn match) {
  using Item = std::remove_cvref_t<decltype(*candidate_at(std::size_t{0}))>;
  for (std::size_t k = 1; k < parts.size() && !list.empty(); ++k) {
    std::vector<const Item*> survivors;
    survivors.reserve(list.size());
    for (const drelm::Match& m : list) survivors.push_back(candidate_at(m.index));
    drelm::MatcherConfig part_config = config;
    part_config.max_typos = static_cast<std::uint16_t>(std::min<std::size_t>(parts[k].size(), max_typos));
    auto next = match(parts[k], std::span<const Item* const>(survivors), part_config);
    if (!next) {
      log_matcher_refusal(next.error());
      return {};
    }
    std::vector<drelm::Match> combined;
    combined.reserve(next->size());
    for (const drelm::Match& nm : *next) combined.push_back(combine_part_scores(list[nm.index], nm, parts.size()));
    list = std::move(combined);
  }
  return list;
}

using BestFiles = BestItems<ScoredItem, bool (*)(const ScoredItem&, const ScoredItem&)>;

// Where a range's scored hits go: every hit, in position order (keep 0),
// or only the best `keep` of them, gathered per chunk and merged.
class HitSink {
 public:
  explicit HitSink(std::size_t keep) : best_(keep, &scored_file_before) {}

  bool bounded() const { return best_.keep() > 0; }
  std::size_t total() const { return bounded() ? best_.seen() : all.size(); }
  BestFiles local() const { return BestFiles(best_.keep(), &scored_file_before); }
  void merge(const BestFiles& part) {
    std::lock_guard lock(mutex_);  // guards best_
    best_.absorb(part);
  }
  BestFiles& best() { return best_; }

  std::vector<ScoredItem> all;  // when unbounded

 private:
  std::mutex mutex_;
  BestFiles best_;
};

// Scores positions [0, n): score_chunk(begin, end, emit) calls emit(i, hit)
// for each hit of its run. Runs in parallel chunks when `parallel`, and in
// one run when the pool cannot; either way each hit reaches the sink once.
template <class ScoreChunk>
void collect_hits(std::size_t n, std::size_t chunk_size, bool parallel, HitSink& sink, ScoreChunk score_chunk) {
  if (n == 0) return;
  if (!sink.bounded()) {
    // One slot per position, filled in place; positions without a hit keep
    // a null slot that the stable compaction drops.
    const std::size_t first = sink.all.size();
    sink.all.resize(first + n);
    auto run = [&](std::size_t begin, std::size_t end) {
      score_chunk(begin, end, [&](std::size_t i, const ScoredItem& hit) { sink.all[first + i] = hit; });
    };
    if (!parallel) {
      run(0, n);
    } else if (!run_chunks_parallel(n, chunk_size,
                                    [&](std::size_t, std::size_t begin, std::size_t end) { run(begin, end); })) {
      std::fill(sink.all.begin() + static_cast<std::ptrdiff_t>(first), sink.all.end(), ScoredItem{});
      run(0, n);
    }
    sink.all.erase(std::remove_if(sink.all.begin() + static_cast<std::ptrdiff_t>(first), sink.all.end(),
                                  [](const ScoredItem& s) { return s.item == nullptr; }),
                   sink.all.end());
    return;
  }
  auto run = [&](std::size_t begin, std::size_t end) {
    BestFiles part = sink.local();
    score_chunk(begin, end, [&](std::size_t, const ScoredItem& hit) { part.push(hit); });
    sink.merge(part);
  };
  if (!parallel) {
    run(0, n);
    return;
  }
  const BestFiles before = sink.best();
  if (!run_chunks_parallel(n, chunk_size, [&](std::size_t, std::size_t begin, std::size_t end) { run(begin, end); })) {
    // A failed parallel run may have merged some chunks: start again.
    sink.best() = before;
    run(0, n);
  }
}

// Candidate files: the whole range, or the ones the constraints kept.
struct FileCandidates {
  std::span<const FileItem> range;
  std::optional<std::vector<const FileItem*>> filtered;

  std::size_t size() const { return filtered ? filtered->size() : range.size(); }
  const FileItem& at(std::size_t i) const { return filtered ? *(*filtered)[i] : range[i]; }
};

void frecency_listing(const FileCandidates& candidates, const FuzzySearchContext& ctx, const ChunkStore& store,
                      HitSink& sink) {
  bool parallel = !candidates.filtered && candidates.size() >= kFrecencyChunk;
  collect_hits(candidates.size(), kFrecencyChunk, parallel, sink, [&](std::size_t begin, std::size_t end, auto emit) {
    ScoreScratch scratch;
    for (std::size_t i = begin; i < end; ++i)
      if (auto s = frecency_only_score(candidates.at(i), ctx, store, scratch)) emit(i, *s);
  });
}

// The file-name pass: matches q against the names of files whose path
// match begins before their name. The result is sorted by match-list
// position; index_map maps a name haystack to that position.
struct NamePass {
  std::vector<drelm::Match> matches;
  std::vector<std::uint32_t> index_map;
};

NamePass file_name_pass(const std::vector<drelm::Match>& list, const FileCandidates& candidates,
                        std::string_view q, const drelm::MatcherConfig& config, std::size_t max_threads,
                        const ChunkStore& store) {
  NamePass pass;
  struct NameRef {
    const char* data;     // in place in a chunk, or null when copied
    std::size_t offset;   // into `copied` when copied
    std::size_t len;
  };
  std::vector<NameRef> refs;
  std::string copied;
  std::size_t back = q.empty() ? 0 : q.size() - 1;
  for (std::size_t j = 0; j < list.size(); ++j) {
    const drelm::Match& m = list[j];
    const FileItem& file = candidates.at(m.index);
    std::size_t start = m.end >= back ? m.end - back : 0;
    std::size_t offset = file.path.filename_offset;
    if (start >= offset) continue;
    pass.index_map.push_back(static_cast<std::uint32_t>(j));
    std::size_t len = file.path.byte_len > offset ? file.path.byte_len - offset : 0;
    const std::uint32_t* numbers = store.chunk_numbers.data() + file.path.first;
    if (offset % kChunkSize == 0 && len <= kChunkSize) {
      const char* data = len == 0 ? "" : reinterpret_cast<const char*>(store.chunk_bytes(numbers[offset / kChunkSize]));
      refs.push_back({data, 0, len});
      continue;
    }
    std::size_t at = copied.size();
    std::size_t pos = offset;
    while (pos < file.path.byte_len) {
      std::size_t in_chunk = pos % kChunkSize;
      std::size_t take = std::min(kChunkSize - in_chunk, file.path.byte_len - pos);
      copied.append(reinterpret_cast<const char*>(store.chunk_bytes(numbers[pos / kChunkSize])) + in_chunk, take);
      pos += take;
    }
    refs.push_back({nullptr, at, len});
  }
  if (refs.empty()) return pass;
  std::vector<std::string_view> names;
  names.reserve(refs.size());
  for (const NameRef& r : refs) names.emplace_back(r.data ? r.data : copied.data() + r.offset, r.len);
  // A thread per 2048 names once the list is long, up to the search's
  // threads: the pass sits alone between two parallel steps.
  std::size_t threads = list.size() > kNamePassSplitAt ? std::min(max_threads, (names.size() + 2047) / 2048) : 1;
  auto matched = drelm::match_haystacks_parallel(q, names, config, std::max<std::size_t>(threads, 1));
  if (!matched) {
    log_matcher_refusal(matched.error());
    return pass;
  }
  pass.matches = std::move(*matched);
  sort_name_matches(pass.matches, pass.index_map);
  return pass;
}

std::expected<drelm::StreamedMatches, std::string> match_file_candidates(
    std::string_view part, const FileCandidates& candidates, const ChunkStore& store,
    const drelm::MatcherConfig& config, std::size_t threads, const drelm::MatchStream& stream) {
  if (candidates.filtered)
    return drelm::stream_items_parallel(part, *candidates.filtered, store, config, threads, stream);
  return drelm::stream_items_parallel_paths(part, candidates.range, store, config, threads, stream);
}

// Matches folders, each against the store its flag names; indices are
// positions in `dirs`.
std::expected<std::vector<drelm::Match>, std::string> match_dirs(std::string_view part,
                                                                 std::span<const DirItem* const> dirs,
                                                                 const ChunkStores& stores,
                                                                 const drelm::MatcherConfig& config,
                                                                 std::size_t threads) {
  std::vector<const ChunkedString*> base_paths;
  std::vector<std::uint32_t> base_pos;
  std::vector<const ChunkedString*> over_paths;
  std::vector<std::uint32_t> over_pos;
  base_paths.reserve(dirs.size());
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const ChunkStore* store = stores.for_dir(*dirs[i]);
    if (store == nullptr) continue;  // its path cannot be read
    bool over = store != stores.base;
    (over ? over_paths : base_paths).push_back(&dirs[i]->path);
    (over ? over_pos : base_pos).push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<drelm::Match> out;
  auto run = [&](const std::vector<const ChunkedString*>& paths, const std::vector<std::uint32_t>& pos,
                 const ChunkStore& store) -> std::expected<void, std::string> {
    if (paths.empty()) return {};
    auto matched = drelm::match_items_parallel_dirs(part, paths, store, config, threads);
    if (!matched) return std::unexpected(matched.error());
    for (drelm::Match m : *matched) {
      m.index = pos[m.index];
      out.push_back(m);
    }
    return {};
  };
  if (auto r = run(base_paths, base_pos, *stores.base); !r) return std::unexpected(r.error());
  if (!over_paths.empty()) {
    if (auto r = run(over_paths, over_pos, *stores.overflow); !r) return std::unexpected(r.error());
  }
  return out;
}

}  // namespace

std::vector<std::string> parts_with_separator(std::span<const std::string_view> parts, char separator) {
  std::vector<std::string> out(parts.begin(), parts.end());
  bool slash = std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.contains('/'); });
  if (slash)
    for (auto& s : out) std::replace(s.begin(), s.end(), '/', separator);
  return out;
}

drelm::MatcherConfig search_matcher_config(std::uint16_t max_typos, bool case_aware) {
  drelm::MatcherConfig config;
  config.max_typos = max_typos;
  config.scoring.match_score = 12;
  config.scoring.mismatch_penalty = 6;
  config.scoring.gap_open_penalty = 5;
  config.scoring.gap_extend_penalty = 1;
  config.scoring.prefix_bonus = 12;
  config.scoring.capitalization_bonus = case_aware ? 8 : 0;
  config.scoring.matching_case_bonus = case_aware ? 4 : 0;
  config.scoring.exact_match_bonus = 8;
  config.scoring.delimiter_bonus = 4;
  config.sort = false;
  return config;
}

bool has_uppercase(std::span<const std::string_view> parts) {
  for (std::string_view p : parts) {
    std::int32_t i = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(p.data());
    auto len = static_cast<std::int32_t>(p.size());
    while (i < len) {
      UChar32 c;
      U8_NEXT(s, i, len, c);
      if (c >= 'A' && c <= 'Z') return true;
      if (c > 0xBF && u_isUUppercase(c)) return true;
    }
  }
  return false;
}

namespace {

void score_file_range_into(std::span<const FileItem> range, const FuzzySearchContext& ctx, const ChunkStore& store,
                           HitSink& sink) {
  if (range.empty()) return;
  const query::QuarnQuery& q = *ctx.query;
  FileCandidates candidates{range, std::nullopt};
  if (!q.constraints.empty()) {
    candidates.filtered = filter_by_constraints(range, q.constraints, ChunkStores{&store, &store});
    if (candidates.filtered->empty()) return;
  }

  const query::FuzzyQuery& fuzzy = q.fuzzy_query;
  bool fuzzy_mode = fuzzy.kind() == query::FuzzyQuery::Kind::Parts ||
                    (fuzzy.kind() == query::FuzzyQuery::Kind::Text && fuzzy.parts()[0].size() >= 2);
  if (!fuzzy_mode) return frecency_listing(candidates, ctx, store, sink);

  QueryParts parts = query_parts(fuzzy);
  bool case_aware = has_uppercase(parts.parts);
  bool path_like = is_path_like(parts.parts);
  drelm::MatcherConfig config = search_matcher_config(ctx.max_typos, case_aware);
  std::vector<std::string_view> valid = valid_parts(parts.parts);
  if (valid.empty()) {
    logging::debug(kTarget, "match_fuzzy_parts: no valid parts after filtering, returning empty");
    return;
  }
  std::size_t threads = resolve_threads(ctx.max_threads);
  std::string_view text = parts.parts[0];

  // A small page of a one-part query: each match is scored on its matcher
  // worker as it is found, so a list of most of the files needs no second
  // pass over it, nor to be kept at all: the list is wanted only by the
  // file-name pass. A list short enough for that pass is scored again
  // after it, and these early scores are dropped.
  const bool score_early = sink.bounded() && valid.size() == 1;
  // A worker's early page on a cache line of its own: each match counts
  // into it, and two workers' counts on one line would contend at every one.
  struct alignas(64) EarlyPage {
    BestFiles best;
    ScoreScratch scratch;
  };
  std::vector<EarlyPage> early;
  drelm::MatchStream stream;
  if (score_early) {
    early.assign(threads, EarlyPage{sink.local(), {}});
    stream.runs = [&](std::size_t worker, std::span<const drelm::Match> found) {
      NameMatches none;
      EarlyPage& page = early[worker];
      for (const drelm::Match& m : found)
        page.best.push(score_file_item(m, m.index, candidates.at(m.index), ctx, text, path_like, store, none,
                                       page.scratch));
    };
    stream.keep_at_most = path_like ? 0 : kFileNamePassMaxMatches;
  }
  auto first = match_file_candidates(valid[0], candidates, store, config, threads, stream);
  if (!first) {
    log_matcher_refusal(first.error());
    return;
  }
  if (score_early && first->total > stream.keep_at_most) {
    for (const EarlyPage& part : early) sink.merge(part.best);
    return;
  }
  std::vector<drelm::Match> list = match_further_parts(
      std::move(first->list), valid, config, ctx.max_typos, [&](std::size_t i) { return &candidates.at(i); },
      [&](std::string_view part, std::span<const FileItem* const> items, const drelm::MatcherConfig& c) {
        return drelm::match_items_parallel(part, items, store, c, threads);
      });
  if (list.empty()) return;

  NamePass names;
  if (!path_like && list.size() <= kFileNamePassMaxMatches)
    names = file_name_pass(list, candidates, text, config, threads, store);

  // Each hit is scored on its own, so chunks of the match list are scored
  // in parallel; a chunk's name cursor starts at its first position.
  collect_hits(list.size(), kScoreChunk, list.size() >= 2 * kScoreChunk, sink,
               [&](std::size_t begin, std::size_t end, auto emit) {
                 auto first_name = std::partition_point(
                     names.matches.begin(), names.matches.end(),
                     [&](const drelm::Match& nm) { return names.index_map[nm.index] < begin; });
                 NameMatches cursor{names.matches, names.index_map,
                                    static_cast<std::size_t>(first_name - names.matches.begin())};
                 ScoreScratch scratch;
                 for (std::size_t j = begin; j < end; ++j)
                   emit(j, score_file_item(list[j], j, candidates.at(list[j].index), ctx, text, path_like, store,
                                           cursor, scratch));
               });
}

// How many of the best hits the page needs: offset + limit when that is a
// small page, else 0 (every hit is kept and the paging rule picks).
std::size_t page_keep(PaginationArgs pagination) {
  if (pagination.limit == 0 || pagination.limit > kBestItemsMax) return 0;
  if (pagination.offset > kBestItemsMax - pagination.limit) return 0;
  return pagination.offset + pagination.limit;
}

}  // namespace

std::vector<ScoredItem> score_file_range(std::span<const FileItem> range, const FuzzySearchContext& ctx,
                                         const ChunkStore& store) {
  HitSink sink(0);
  score_file_range_into(range, ctx, store, sink);
  return std::move(sink.all);
}

SearchPage<FileItem> fuzzy_match_and_score_files(std::span<const FileItem> files, std::size_t base_count,
                                                 const FuzzySearchContext& ctx, const ChunkStore* base,
                                                 const ChunkStore* overflow) {
  logging::Span span("fuzzy_match_and_score_files");
  auto entered = span.enter();
  base_count = std::min(base_count, files.size());
  // Ranks form a strict total order, so the best `keep` of all hits are
  // the page's items whichever way they are gathered.
  HitSink sink(page_keep(ctx.pagination));
  if (files.size() > base_count && overflow != nullptr)
    score_file_range_into(files.subspan(base_count), ctx, *overflow, sink);
  if (base_count > 0 && base != nullptr) score_file_range_into(files.first(base_count), ctx, *base, sink);
  if (!sink.bounded()) return sort_and_paginate(std::move(sink.all), ctx.pagination, true);
  const std::size_t total = sink.total();
  SearchPage<FileItem> page = sort_and_paginate(std::move(sink.best()).take(), ctx.pagination, true);
  page.total_matched = total;
  return page;
}

SearchPage<DirItem> fuzzy_match_and_score_dirs(std::span<const DirItem> dirs, const FuzzySearchContext& ctx,
                                               const ChunkStores& stores) {
  logging::Span span("fuzzy_match_and_score_dirs");
  auto entered = span.enter();
  if (dirs.empty() || stores.base == nullptr) return {};
  const query::QuarnQuery& q = *ctx.query;
  std::vector<const DirItem*> candidates;
  // A folder that went is never offered, whatever still names it.
  if (!q.constraints.empty()) {
    candidates = std::move(*filter_dirs_by_constraints(dirs, q.constraints, stores));
    std::erase_if(candidates, [](const DirItem* d) { return d->is_removed(); });
    if (candidates.empty()) return {};
  } else {
    candidates.reserve(dirs.size());
    for (const DirItem& d : dirs) {
      if (!d.is_removed()) candidates.push_back(&d);
    }
  }

  QueryParts parts = query_parts(q.fuzzy_query);
  std::vector<std::string_view> valid = valid_parts(parts.parts);
  // As for files: a small page keeps only its best hits, by the same order
  // the paging rule sorts with.
  const std::size_t keep = page_keep(ctx.pagination);
  std::vector<ScoredDirItem> scored;
  BestItems<ScoredDirItem, bool (*)(const ScoredDirItem&, const ScoredDirItem&)> best(keep, &scored_dir_before);
  auto add = [&](const ScoredDirItem& hit) {
    if (keep == 0) {
      scored.push_back(hit);
    } else {
      best.push(hit);
    }
  };
  auto page = [&] {
    if (keep == 0) return sort_and_paginate(std::move(scored), ctx.pagination);
    const std::size_t total = best.seen();
    SearchPage<DirItem> out = sort_and_paginate(std::move(best).take(), ctx.pagination);
    out.total_matched = total;
    return out;
  };
  if (valid.empty()) {
    if (keep == 0) scored.reserve(candidates.size());
    for (const DirItem* d : candidates) {
      FileScore s;
      s.frecency_boost = d->frecency.load(std::memory_order_relaxed);
      s.total = s.frecency_boost;
      s.match_type = match_type::kFrecency;
      add({d, s});
    }
    return page();
  }

  drelm::MatcherConfig config = search_matcher_config(ctx.max_typos, has_uppercase(valid));
  std::size_t threads = resolve_threads(ctx.max_threads);
  auto first = match_dirs(valid[0], candidates, stores, config, threads);
  if (!first) {
    log_matcher_refusal(first.error());
    return {};
  }
  std::vector<drelm::Match> list = match_further_parts(
      std::move(*first), valid, config, ctx.max_typos, [&](std::size_t i) { return candidates[i]; },
      [&](std::string_view part, std::span<const DirItem* const> items, const drelm::MatcherConfig& c) {
        return match_dirs(part, items, stores, c, threads);
      });

  if (keep == 0) scored.reserve(list.size());
  ScoreScratch scratch;
  for (const drelm::Match& m : list) {
    const DirItem& d = *candidates[m.index];
    add(score_dir_item(m, d, ctx, valid[0], *stores.for_dir(d), scratch));
  }
  return page();
}

}  // namespace quarn

// Parallel runner: a matcher copy per worker task on the search pool, 512-item
// chunks claimed by fetch-and-add, per-worker radix sort and a merge.
#include "drelm/src/one_shot/parallel.h"

#include <atomic>
#include <exception>
#include <optional>

#include "drelm/src/one_shot/matcher.h"
#include "drelm/src/sort.h"
#include "platform/log/src/log.h"
#include "quarn-search/src/base/parallelism.h"

namespace drelm {
namespace {

// The largest 32-bit value, which is the index type of Match.
constexpr std::uint64_t kMaxHaystacks = 4294967295u;

// `run(matcher, begin, end, out)` applies the one-shot function to [begin, end).
template <class Run>
std::expected<StreamedMatches, std::string> run_parallel(std::string_view needle, std::size_t n,
                                                         const MatcherConfig& config, std::size_t threads,
                                                         const char* guard, Run run,
                                                         std::vector<Match> (*empty_needle)(void*), void* ctx,
                                                         const MatchStream* stream = nullptr) {
  // A slice of this size or larger is refused with the caller's `guard` text as the error. This
  // keeps every index below the largest 32-bit value.
  if (n >= kMaxHaystacks) return std::unexpected(std::string(guard));
  // Without a stream nothing is ever dropped.
  const std::size_t keep_at_most = stream ? stream->keep_at_most : SIZE_MAX;
  auto kept = [&](std::vector<Match> list, std::size_t total) {
    // The total is reported even when the list is emptied.
    if (total > keep_at_most) list.clear();
    return StreamedMatches{std::move(list), total};
  };
  // An empty needle builds no matcher and starts no workers. `empty_needle` produces the list on
  // the calling thread, so stream runs are never called.
  if (needle.empty()) {
    std::vector<Match> all = empty_needle(ctx);
    const std::size_t total = all.size();
    return kept(std::move(all), total);
  }
  if (n == 0) return StreamedMatches{};
  // The matcher is built once here and copied by each worker. Its own bound check can fail here,
  // before any task runs.
  auto built = new_matcher(needle, config);
  if (!built) return std::unexpected(built.error());
  const Matcher& base = *built;
  // Rounds up. For n = 1300, there are 3 chunks covering [0, 512), [512, 1024) and [1024, 1300).
  const std::size_t chunk_count = (n + kParallelChunk - 1) / kParallelChunk;
  // Workers beyond the chunk count would only find the counter exhausted.
  threads = std::min(threads, chunk_count);
  // Relaxed order is enough because the atomic fetch_add alone gives each chunk to exactly one
  // worker. Results are read only after parallel_for returns.
  std::atomic<std::size_t> next_chunk{0};
  // Only the streamed calls count across workers.
  std::atomic<std::size_t> found{0};
  std::vector<std::vector<Match>> lists(threads);
  std::vector<std::optional<std::string>> failures(threads);
  // One task per worker on the engine's search pool, whose threads live on:
  // no thread is started per call, and each worker's list memory stays with
  // a thread that uses it again. The calling thread runs tasks too.
  auto body = [&](std::size_t t) {
    try {
      // Each worker owns a copy, because the match functions take a non-const Matcher and may
      // change its scorer state.
      Matcher m = base;
      // On the worker's own stack: a vector beside the other workers' in
      // `lists` would share a cache line with them at every push.
      std::vector<Match> out;
      for (;;) {
        const std::size_t c = next_chunk.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunk_count) break;
        const std::size_t begin = c * kParallelChunk;
        // Only the last chunk can be shorter than kParallelChunk.
        const std::size_t end = std::min(begin + kParallelChunk, n);
        const std::size_t before = out.size();
        // `begin` is the index offset, so each Match carries its position in the whole slice.
        if (auto ok = run(m, begin, end, out); !ok) {
          // A failure ends only this worker. The others keep claiming chunks, and the error is
          // reported after all of them return.
          failures[t] = ok.error();
          return;
        }
        if (stream == nullptr || out.size() == before) continue;
        // The stream receives only the matches this chunk added, never earlier ones.
        if (stream->runs) stream->runs(t, std::span<const Match>(out).subspan(before));
        // The count only grows, so a list dropped here is never wanted.
        if (found.fetch_add(out.size() - before, std::memory_order_relaxed) + (out.size() - before) > keep_at_most)
          out.clear();
      }
      // Each list is sorted on its own so that merge_sorted_matches can combine them.
      if (m.config.sort) radix_sort_matches(out);
      lists[t] = std::move(out);
    } catch (const std::exception& e) {
      failures[t] = e.what();
      logging::error("drelm::one_shot::parallel", "matcher worker failed", {{"error", e.what()}});
    } catch (...) {
      failures[t] = "unknown failure";
      logging::error("drelm::one_shot::parallel", "matcher worker failed", {{"error", "unknown"}});
    }
  };
  // Every task catches its own failures, so the loop itself cannot fail.
  (void)quarn::search_pool().parallel_for(0, threads, body);
  // Errors are reported in worker order. The first failing worker's message is returned.
  for (auto& f : failures)
    if (f) return std::unexpected(*f);
  // With a stream, `found` already counts every match, because every non-empty run was added to
  // it. Without one it stays 0, so the worker lists are summed instead.
  std::size_t total = found.load(std::memory_order_relaxed);
  if (stream == nullptr)
    for (const auto& l : lists) total += l.size();
  // This catches lists kept by workers that finished before the count passed the limit.
  if (total > keep_at_most) return StreamedMatches{{}, total};
  if (config.sort) return StreamedMatches{merge_sorted_matches(lists), total};
  std::vector<Match> out;
  out.reserve(total);
  for (auto& l : lists) out.insert(out.end(), l.begin(), l.end());
  return StreamedMatches{std::move(out), total};
}

// The list alone, for the calls that are not streamed.
std::expected<std::vector<Match>, std::string> list_of(std::expected<StreamedMatches, std::string> r) {
  // Discards `total`, which unstreamed calls do not return.
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->list);
}

// Every position is kept and the other fields are value-initialized. This serves as the
// empty-needle result for plain haystacks and for directory paths.
std::vector<Match> all_zero(std::size_t n) {
  std::vector<Match> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i].index = static_cast<std::uint32_t>(i);
  return out;
}

// Works both for spans of items and for spans of item pointers, chosen at compile time by the
// element type. Removed items are skipped but keep their positions as indexes.
template <class Items>
std::vector<Match> zero_unless_removed(const Items& items) {
  std::vector<Match> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const quarn::FileItem& item = [&]() -> const quarn::FileItem& {
      if constexpr (std::is_pointer_v<typename Items::value_type>)
        return *items[i];
      else
        return items[i];
    }();
    // A Match for position i with a zero score.
    if (!item.is_removed()) out.push_back({static_cast<std::uint32_t>(i), 0, 0, false});
  }
  return out;
}

// `ctx` must point to a span of exactly type `Items`, as the run_ functions below pass it.
template <class Items>
std::vector<Match> zero_items(void* ctx) {
  return zero_unless_removed(*static_cast<Items*>(ctx));
}

std::expected<StreamedMatches, std::string> run_file_items(std::string_view needle,
                                                           std::span<const quarn::FileItem> items,
                                                           const quarn::ChunkStore& store, const MatcherConfig& config,
                                                           std::size_t threads, const MatchStream* stream) {
  // Captures by reference. This is sound because run_parallel returns only after every worker has
  // ended.
  auto run = [&](Matcher& m, std::size_t b, std::size_t e, std::vector<Match>& out) {
    return match_file_items(m, items.subspan(b, e - b), static_cast<std::uint32_t>(b), store, out);
  };
  return run_parallel(needle, items.size(), config, threads, "item index overflow", run,
                      &zero_items<std::span<const quarn::FileItem>>, &items, stream);
}

std::expected<StreamedMatches, std::string> run_item_refs(std::string_view needle,
                                                          std::span<const quarn::FileItem* const> items,
                                                          const quarn::ChunkStore& store, const MatcherConfig& config,
                                                          std::size_t threads, const MatchStream* stream) {
  auto run = [&](Matcher& m, std::size_t b, std::size_t e, std::vector<Match>& out) {
    return match_item_refs(m, items.subspan(b, e - b), static_cast<std::uint32_t>(b), store, out);
  };
  return run_parallel(needle, items.size(), config, threads, "item index overflow", run,
                      &zero_items<std::span<const quarn::FileItem* const>>, &items, stream);
}

}  // namespace

std::expected<std::vector<Match>, std::string> match_haystacks_parallel(
    std::string_view needle, std::span<const std::string_view> haystacks, const MatcherConfig& config,
    std::size_t threads) {
  auto run = [&](Matcher& m, std::size_t b, std::size_t e, std::vector<Match>& out) {
    return match_haystacks(m, haystacks.subspan(b, e - b), static_cast<std::uint32_t>(b), out);
  };
  // A capture-free lambda, so it converts to the function pointer that run_parallel expects. The
  // span arrives through `ctx`.
  auto zero = [](void* ctx) { return all_zero(static_cast<std::span<const std::string_view>*>(ctx)->size()); };
  return list_of(
      run_parallel(needle, haystacks.size(), config, threads, "haystack index overflow", run, zero, &haystacks));
}

std::expected<std::vector<Match>, std::string> match_items_parallel_paths(
    std::string_view needle, std::span<const quarn::FileItem> items, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads) {
  return list_of(run_file_items(needle, items, store, config, threads, nullptr));
}

std::expected<std::vector<Match>, std::string> match_items_parallel(
    std::string_view needle, std::span<const quarn::FileItem* const> items, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads) {
  return list_of(run_item_refs(needle, items, store, config, threads, nullptr));
}

std::expected<StreamedMatches, std::string> stream_items_parallel_paths(
    std::string_view needle, std::span<const quarn::FileItem> items, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads, const MatchStream& stream) {
  return run_file_items(needle, items, store, config, threads, &stream);
}

std::expected<StreamedMatches, std::string> stream_items_parallel(
    std::string_view needle, std::span<const quarn::FileItem* const> items, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads, const MatchStream& stream) {
  return run_item_refs(needle, items, store, config, threads, &stream);
}

std::expected<std::vector<Match>, std::string> match_item_refs_parallel(
    std::string needle, std::span<const quarn::FileItem* const> items, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads) {
  // The owned string is viewed as a string_view for the call and outlives it.
  return match_items_parallel(needle, items, store, config, threads);
}

std::expected<std::vector<Match>, std::string> match_items_parallel_dirs(
    std::string_view needle, std::span<const quarn::ChunkedString* const> paths, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads) {
  auto run = [&](Matcher& m, std::size_t b, std::size_t e, std::vector<Match>& out) {
    return match_path_refs(m, paths.subspan(b, e - b), static_cast<std::uint32_t>(b), store, out);
  };
  auto zero = [](void* ctx) {
    return all_zero(static_cast<std::span<const quarn::ChunkedString* const>*>(ctx)->size());
  };
  return list_of(run_parallel(needle, paths.size(), config, threads, "item index overflow", run, zero, &paths));
}

std::expected<std::vector<Match>, std::string> match_dir_refs_parallel(
    std::string needle, std::span<const quarn::ChunkedString* const> paths, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads) {
  // As above, the owned needle lives for the whole call it is viewed through.
  return match_items_parallel_dirs(needle, paths, store, config, threads);
}

}  // namespace drelm

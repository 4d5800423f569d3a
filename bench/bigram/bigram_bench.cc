// Builds the content index of one folder several times and reports the
// median build time, the peak memory of a build, the index size, and for
// real queries the share of files left as candidates beside the true share.
#include <re2/re2.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/walked_table.h"
#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/bigram/bigram_regex.h"
#include "quarn-search/src/index/scan.h"
#include "quarn-search/src/paths/case_insensitive_memmem.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/table/file_content.h"

namespace {

using Clock = std::chrono::steady_clock;

// Searched as literals; the oracle is an ASCII case-blind substring test over the whole file.
const char* const kPlainQueries[] = {
    "mutex_lock",        "EXPORT_SYMBOL_GPL", "kmalloc",          "struct file_operations", "printk",
    "spin_lock_irqsave", "MODULE_LICENSE",    "copy_from_user",   "container_of",           "jiffies",
    "__init",            "TODO",              "FIXME",            "dma_alloc_coherent",     "pci_register_driver",
    "rcu_read_lock",     "list_for_each_entry", "atomic_inc",     "devm_kzalloc",           "of_match_table",
};

// Checked against an RE2 partial match over each whole file.
const char* const kRegexQueries[] = {
    "spin_lock(_irq|_bh)?\\(",
    "EXPORT_SYMBOL(_GPL)?\\(\\w+\\)",
    "kmalloc\\(.*GFP_KERNEL",
    "static (inline )?int \\w+_probe",
    "#include <linux/(module|kernel)\\.h>",
};

// Kilobytes from a /proc/self/status line such as "VmHWM:".
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // atol skips the spaces after the key and stops at " kB"; a missing key or unreadable file
    // gives -1.
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

// User and system time of every thread of the process so far.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Seconds and microseconds are summed separately and then combined, so a microsecond total above
  // one million still counts correctly.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resets the peak resident size to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Works on a copy; an even count averages the middle two, so {1, 2, 3, 4} gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double index_mib(const quarn::BigramFilter& f) {
  // Counts 2 bytes per lookup entry and 8 per dense word; the nested skip index is converted back
  // to bytes before adding. Example: 1,048,576 lookup entries alone give 2.0 MiB.
  double bytes = f.lookup.size() * 2.0 + f.dense_data.size() * 8.0;
  if (f.skip_index) bytes += index_mib(*f.skip_index) * 1048576.0;
  return bytes / 1048576.0;
}

std::string lower(std::string s) {
  for (char& c : s) {
    // ASCII only: setting bit 0x20 turns 'A' (0x41) into 'a' (0x61).
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      // Any argument that is not "--runs N" becomes the path, so the last one wins.
      runs = std::atoi(argv[++i]);
    } else {
      path = argv[i];
    }
  }
  // A non-numeric run count also lands here, because atoi returns 0 for it.
  if (path == nullptr || runs < 1) {
    std::fprintf(stderr, "usage: bigram_bench [--runs N] PATH\n");
    return 2;
  }
  logging::set_max_level(logging::Level::Error);

  auto walked = benchsupport::walk_table(path, false);
  if (!walked) return 1;
  const std::filesystem::path* base = &walked->base;
  quarn::FileSync* sync = &walked->sync;
  // Only the first k files are indexed and checked, and the span covers exactly those.
  const std::size_t k = std::min(sync->indexable_count, sync->base_count);
  std::span<quarn::FileItem> items(&sync->files.mutable_at(0), k);
  const std::string base_text = base->native();
  std::vector<std::uint8_t> flags;
  // Snapshot of each file's flags, restored before every run so each build starts from the flags
  // the walk left.
  for (const auto& item : items) flags.push_back(item.flags.load());
  std::printf("tree: %s\nfiles: %zu, indexable: %zu, background threads: %zu\n", base_text.c_str(),
              sync->base_count, k, quarn::background_pool().thread_count());

  // Warm the page cache and the pool once.
  { quarn::BigramFilter warm = quarn::build_bigram_index(items, base_text, *sync->chunked_paths); }
  std::vector<double> seconds;
  std::vector<double> cpu;
  std::vector<long> extra_kb;
  quarn::BigramFilter filter;
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < items.size(); ++i) items[i].flags.store(flags[i]);
    // The previous index is released before the resident size is sampled, so it is not counted in
    // this run's peak.
    filter = quarn::BigramFilter();
    long before = status_kb("VmRSS:");
    // With the peak reset to the current resident size, VmHWM minus "before" is the build's own
    // growth.
    reset_peak();
    auto start = Clock::now();
    double cpu_start = cpu_seconds();
    filter = quarn::build_bigram_index(items, base_text, *sync->chunked_paths);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    cpu.push_back(cpu_seconds() - cpu_start);
    extra_kb.push_back(status_kb("VmHWM:") - before);
  }
  // Sorted so that the middle element printed below is the median (the upper middle for an even
  // count).
  std::sort(extra_kb.begin(), extra_kb.end());
  std::printf("build: median %.3f s over %d runs (min %.3f, max %.3f)\n", median(seconds), runs,
              *std::min_element(seconds.begin(), seconds.end()), *std::max_element(seconds.begin(), seconds.end()));
  std::uint64_t bytes = 0;
  // Each file counts only up to the index read limit, giving the bytes a build reads.
  for (const auto& item : items) bytes += std::min<std::uint64_t>(item.size.load(), quarn::kIndexReadLimit);
  std::printf("build CPU time: median %.3f s (all threads), %.0f MB/s per CPU-second over %.1f MB read\n",
              median(cpu), bytes / 1e6 / median(cpu), bytes / 1e6);
  std::printf("load average at the end: %s", [] {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line + "\n";
  }().c_str());
  std::printf("build peak above the resident size before it: median %.1f MiB\n",
              static_cast<double>(extra_kb[extra_kb.size() / 2]) / 1024.0);
  // The first figure is the main index's dense columns, the second the skip index's.
  std::printf("index: %zu + %zu columns, %zu words each, %.1f MiB; populated %zu\n", filter.dense_count,
              filter.skip_index->dense_count, filter.words, index_mib(filter), filter.populated);

  // Contents of the indexed, non-binary files for the oracle.
  std::vector<std::string> contents(k);
  // Binary files and files that read as empty stay unsearchable and are left out of every share.
  std::vector<bool> searchable(k, false);
  std::size_t searchable_count = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const quarn::FileItem& item = items[i];
    if (item.has_flag(quarn::file_flags::kBinary)) continue;
    contents[i].resize(item.size.load());
    std::size_t n = quarn::read_file_content(item, *sync->chunked_paths, base_text, contents[i]);
    // Trimmed to the bytes actually read, which can be fewer than the recorded size.
    contents[i].resize(n);
    searchable[i] = n > 0;
    searchable_count += searchable[i];
  }
  std::printf("searchable files: %zu\n\n", searchable_count);
  // Stops before the share calculations below, which divide by this count.
  if (searchable_count == 0) return 1;

  auto report = [&](const std::string& label, const std::optional<quarn::CandidateSet>& set,
                    const std::function<bool(const std::string&)>& holds, double query_us) {
    std::size_t candidates = 0, matching = 0, missed = 0;
    for (std::size_t i = 0; i < k; ++i) {
      if (!searchable[i]) continue;
      // An empty optional means the filter could not narrow the search, so every file is a
      // candidate. "missed" counts files that match but were filtered out.
      bool in = !set || set->contains(i);
      candidates += in;
      bool m = holds ? holds(contents[i]) : false;
      matching += m;
      missed += m && !in;
    }
    double n = static_cast<double>(searchable_count);
    // Without an oracle only the candidate share is printed.
    if (holds) {
      std::printf("%-40s candidates %6.2f%%  matching %6.2f%%  missed %zu  query %.0f us\n", label.c_str(),
                  100.0 * candidates / n, 100.0 * matching / n, missed, query_us);
    } else {
      std::printf("%-40s candidates %6.2f%%  query %.0f us\n", label.c_str(), 100.0 * candidates / n, query_us);
    }
  };
  auto time_us = [](const std::function<void()>& fn) {
    std::vector<double> t;
    // Reports the median of 15 timed calls; the result left by the last call is the one reported.
    for (int i = 0; i < 15; ++i) {
      auto start = Clock::now();
      fn();
      t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return median(t);
  };

  std::printf("plain text (candidate share of searchable files; matching = ASCII case-blind substring):\n");
  std::vector<double> shares;
  for (const char* q : kPlainQueries) {
    // Lowered once here, outside the per-file oracle.
    std::string needle = lower(q);
    std::optional<quarn::CandidateSet> set;
    double us = time_us([&] { set = quarn::query_bigram_candidates(filter, q); });
    report(q, set, [&](const std::string& c) { return quarn::case_insensitive_memmem(c, needle); }, us);
    std::size_t c = 0;
    for (std::size_t i = 0; i < k; ++i) c += searchable[i] && (!set || set->contains(i));
    // Recomputed so the median share across all plain queries can be printed after the loop.
    shares.push_back(100.0 * c / searchable_count);
  }
  std::printf("median candidate share over %zu plain queries: %.2f%%\n\n", shares.size(), median(shares));

  std::printf("fuzzy text (pair limit 7):\n");
  for (const char* q : kPlainQueries) {
    std::optional<quarn::CandidateSet> set;
    // The query is built outside the timer, so only its evaluation is timed.
    quarn::BigramQuery query = quarn::bigram_query_from_literal(q);
    double us = time_us([&] { set = quarn::evaluate_bigram_query(query, filter); });
    report(q, set, {}, us);
  }

  std::printf("\nregular expressions (matching = RE2 over the whole file):\n");
  for (const char* q : kRegexQueries) {
    RE2 re(q);
    std::optional<quarn::CandidateSet> set;
    // Here the regex is parsed inside the timer, so parsing counts toward the query time.
    double us = time_us([&] { set = quarn::evaluate_bigram_query(quarn::bigram_query_from_regex(q), filter); });
    report(q, set, [&](const std::string& c) { return RE2::PartialMatch(c, re); }, us);
  }
  // _Exit does not flush stdio, so output is flushed first; it also skips destructors and the
  // background pool's teardown.
  std::fflush(stdout);
  std::_Exit(0);
}

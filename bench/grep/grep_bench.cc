// Command-line content search for timing beside rg: scans a folder once
// (with or without the bigram index), then times each query in-process.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/grep/picker_grep.h"
#include "quarn-search/src/index/shared.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: grep_bench [--index] [--runs N] [--print] PATH MODE:TEXT...\n"
               "  MODE is plain, plain-i (case ignored), regex or fuzzy. Prints one line per query:\n"
               "  mode, text, median ms, matching lines, files with matches, candidates, CPU ms per run;\n"
               "  --print adds each file with matches and its count of matching lines.\n");
}

// User plus system time of the whole process so far, in milliseconds.
double cpu_ms() {
  // RUSAGE_SELF covers every thread of the process, so CPU spent by the search pool is counted
  // too.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct Query {
  quarn::GrepMode mode;
  bool ignore_case;
  std::string text;
};

// Splits at the first colon only, so the text may hold colons: "regex:a:b" gives Regex with text
// "a:b". A missing colon or an unknown mode returns false, and main then prints usage.
bool parse_query(const char* arg, Query& q) {
  std::string s = arg;
  std::size_t colon = s.find(':');
  if (colon == std::string::npos) return false;
  std::string mode = s.substr(0, colon);
  q.text = s.substr(colon + 1);
  q.ignore_case = mode == "plain-i";
  if (mode == "plain" || mode == "plain-i") {
    q.mode = quarn::GrepMode::PlainText;
  } else if (mode == "regex") {
    q.mode = quarn::GrepMode::Regex;
  } else if (mode == "fuzzy") {
    q.mode = quarn::GrepMode::Fuzzy;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The first argument that isn't a flag is the folder, and every later one is a query. A "--runs"
// with no value after it falls through and is taken as the path or a query. Exit 2 means bad
// arguments and 1 means the scan failed.
int main(int argc, char** argv) {
  bool index = false;
  bool print = false;
  int runs = 10;
  const char* path = nullptr;
  std::vector<Query> queries;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--index") == 0) {
      index = true;
    } else if (std::strcmp(argv[i], "--print") == 0) {
      print = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      // atoi gives 0 for text that isn't a number, and std::max raises that to one run.
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (path == nullptr) {
      path = argv[i];
    } else {
      Query q;
      if (!parse_query(argv[i], q)) {
        usage();
        return 2;
      }
      queries.push_back(q);
    }
  }
  if (path == nullptr || queries.empty()) {
    usage();
    return 2;
  }
  // Setting GREP_BENCH_LOG to any value raises logging to Info.
  logging::set_max_level(getenv("GREP_BENCH_LOG") ? logging::Level::Info : logging::Level::Error);

  quarn::SharedPicker handle;
  quarn::FilePickerOptions options = quarn::file_picker_options_default();
  options.base_path = path;
  options.watch = false;
  options.content_indexing = index;
  auto scan_start = std::chrono::steady_clock::now();
  if (!quarn::init_shared_picker(handle, quarn::shared_frecency_new(), options)) {
    std::fprintf(stderr, "grep_bench: cannot index %s\n", path);
    return 1;
  }
  // Each call waits up to 600 s, and the loop repeats until the scan reports done, so there is no
  // overall timeout.
  while (!quarn::wait_for_scan(handle, std::chrono::seconds(600))) {
  }
  // The index is built after the table is committed; wait for it too.
  for (;;) {
    auto guard = handle.read();
    const quarn::FilePicker& p = **guard;
    // Each pass takes a fresh read guard and drops it before sleeping, which lets the post-scan
    // work write. With --index it also waits until the bigram index exists.
    if (!p.signals.post_scan_busy->load() && (!index || p.sync_data.bigram_index)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double scan_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - scan_start).count();

  // One read guard is held across all queries, so the file table can't change between runs.
  auto guard = handle.read();
  const quarn::FilePicker& picker = **guard;
  std::fprintf(stderr, "grep_bench: %zu files, scan%s %.0f ms, search pool %zu threads\n",
               picker.sync_data.files.size(), index ? " and index" : "", scan_ms,
               quarn::search_pool().thread_count());
  for (const Query& q : queries) {
    quarn::GrepOptions o;
    o.mode = q.mode;
    // plain-i only turns on smart case, and the other modes leave it off.
    o.smart_case = q.ignore_case;
    // There is no page limit, so each run returns every match. Files up to 10 MiB (10 × 1024 ×
    // 1024 bytes) are searched.
    o.page_limit = std::numeric_limits<std::uint64_t>::max();
    o.max_file_size = 10485760;
    std::vector<double> times;
    quarn::GrepResult last;
    // CPU is taken over all runs together and divided by runs.
    const double cpu_before = cpu_ms();
    for (int r = 0; r < runs; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      // Parsing the query is inside the timed span, so each run pays for it.
      last = quarn::picker_grep_search(picker, quarn::query::parse_grep_query(q.text), o);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    // After sorting this picks the upper middle: with 10 runs it is index 5, the sixth fastest.
    double median = times[times.size() / 2];
    const double cpu_per_run = (cpu_ms() - cpu_before) / runs;
    // The fields are tab-separated, in the order usage lists them. Counts come from the last run
    // only.
    std::printf("%s\t%s\t%.2f\t%zu\t%zu\t%zu\t%.1f\n",
                q.mode == quarn::GrepMode::Regex ? "regex" : q.mode == quarn::GrepMode::Fuzzy ? "fuzzy"
                : q.ignore_case                  ? "plain-i"
                                                 : "plain",
                q.text.c_str(), median, last.matches.size(), last.files.size(), last.filtered_file_count,
                cpu_per_run);
    if (print) {
      // One line per file with matches: its path and its matching lines.
      std::vector<std::size_t> counts(last.files.size(), 0);
      // Matches carry their file's index into last.files, so counting them gives matching lines
      // per file.
      for (const quarn::GrepMatch& m : last.matches) ++counts[m.file_index];
      for (std::size_t f = 0; f < last.files.size(); ++f) {
        // A file with no store is left out of the listing.
        const quarn::ChunkStore* store = picker.sync_data.store_for(*last.files[f]);
        if (store != nullptr)
          std::printf("%s\t%zu\n", quarn::path_text(last.files[f]->path, *store).c_str(), counts[f]);
      }
    }
    // Output is flushed after each query, so every line appears as soon as its query finishes.
    std::fflush(stdout);
  }
  return 0;
}

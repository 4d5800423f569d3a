// replay: the completion benchmark's keystrokes run in process, through the
// server's own file search, without the LSP pipes. For profiling the road
// and for checking that a change leaves every result as it was.
//
// Usage: replay TREE FILE_LIST [QUERIES] [SEED] [DUMP]
// Builds the folder's index as the server does (watcher on), waits until
// its post-scan passes end, then types QUERIES queries (default 200, seed
// 1) one character at a time. Prints latency percentiles, the CPU per
// keystroke and the resident set; DUMP gets every keystroke's results.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/completion/typed_queries.h"
#include "bench/support/self_status.h"
#include "platform/log/src/log.h"
#include "src/file_search.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](timeval t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: replay TREE FILE_LIST [QUERIES] [SEED] [DUMP]\n");
    return 2;
  }
  const std::string tree = argv[1];
  const std::size_t query_count = argc > 3 ? std::stoul(argv[3]) : 200;
  const unsigned seed = argc > 4 ? static_cast<unsigned>(std::stoul(argv[4])) : 1;
  std::vector<std::string> files;
  {
    std::ifstream in(argv[2]);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) files.push_back(line);
  }
  if (files.empty()) {
    std::fprintf(stderr, "replay: empty file list %s\n", argv[2]);
    return 1;
  }
  // Drawn before the index is built, and the list freed, so that the
  // resident figures are the index's and the searches'.
  const std::vector<std::string> queries = tavro_bench::make_queries(files, query_count, seed);
  const std::size_t file_count = files.size();
  std::vector<std::string>().swap(files);
  std::FILE* dump = argc > 5 ? std::fopen(argv[5], "w") : nullptr;
  logging::set_max_level(logging::Level::Error);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);  // as the server sets it

  tavro::PickerMap pickers;
  auto handle = tavro::picker_for_dir(pickers, tree);
  if (!handle) {
    std::fprintf(stderr, "replay: the engine refused %s\n", tree.c_str());
    return 1;
  }
  {
    quarn::ScanSignals signals = (*handle->picker.read())->signals;
    while (!signals.initial_scan_done->load() || signals.scan_claimed->load())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double rss_indexed = benchsupport::self_status_mib("VmRSS");
  const double hwm_indexed = benchsupport::self_status_mib("VmHWM");

  std::vector<double> times;
  const double cpu_before = cpu_ms();
  for (const std::string& q : queries) {
    for (std::size_t k = 1; k <= q.size(); ++k) {
      const std::string typed = q.substr(0, k);
      const auto start = Clock::now();
      std::vector<tavro::FileSearchResult> found = tavro::search_files(*handle, typed, 50);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (dump == nullptr) continue;
      std::fprintf(dump, "> %s\n", typed.c_str());
      for (const auto& r : found)
        std::fprintf(dump, "%d\t%c\t%s\n", r.score, r.is_dir ? 'd' : 'f', r.path.c_str());
    }
  }
  const double cpu = cpu_ms() - cpu_before;
  if (dump != nullptr) std::fclose(dump);
  std::printf("files %zu, rss after indexing %.1f MiB (peak %.1f), after queries %.1f MiB (peak %.1f)\n",
              file_count, rss_indexed, hwm_indexed, benchsupport::self_status_mib("VmRSS"),
              benchsupport::self_status_mib("VmHWM"));
  std::printf("%zu keystrokes: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms; CPU %.2f ms per keystroke\n",
              times.size(), percentile(times, 0.5), percentile(times, 0.9), percentile(times, 0.99),
              *std::max_element(times.begin(), times.end()), cpu / static_cast<double>(times.size()));
  std::fflush(stdout);
  // The picker's threads live on, as in the server.
  std::_Exit(0);
}

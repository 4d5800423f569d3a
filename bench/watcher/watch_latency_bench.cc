// Time from a file's creation to its presence in a picker's search results,
// over many creations in a watched folder: median, 90th percentile, worst.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quarn-query-parser/src/parser.h"
#include "quarn-search/src/engine/engine_hooks.h"
#include "quarn-search/src/index/shared.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/search/picker_search.h"
#include "quarn-search/src/table/file_lookup.h"

namespace {

using Clock = std::chrono::steady_clock;

bool in_table(const quarn::SharedPicker& handle, const std::filesystem::path& path) {
  quarn::PickerReadGuard guard = handle.read();
  const quarn::FilePicker& picker = **guard;
  auto index = quarn::find_file_index(picker.sync_data, path, picker.base_path);
  return index && !picker.sync_data.files[*index].is_removed();
}

// Whether the search for the file's name ranks the file on its first page.
bool in_results(const quarn::SharedPicker& handle, const std::string& name) {
  quarn::PickerReadGuard guard = handle.read();
  const quarn::FilePicker& picker = **guard;
  quarn::FuzzySearchOptions options;
  options.pagination = quarn::PaginationArgs{0, 50};
  options.max_threads = 4;
  auto found = quarn::fuzzy_search_mixed(picker, quarn::query::parse_query(name), {}, options);
  for (const quarn::MixedItemRef& ref : found.items) {
    if (const quarn::FileItem* const* f = std::get_if<const quarn::FileItem*>(&ref)) {
      if (quarn::path_text((*f)->path, *picker.sync_data.store_for(**f)).ends_with(name)) return true;
    }
  }
  return false;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: watch_latency_bench FOLDER [CREATIONS]\n");
    return 2;
  }
  const std::filesystem::path base = *quarn::canonicalize_path(argv[1]);
  const int creations = argc > 2 ? std::atoi(argv[2]) : 100;

  quarn::FilePickerOptions options = quarn::file_picker_options_default();
  quarn::install_engine_hooks(options);
  options.base_path = base.string();
  options.mode = quarn::EngineMode::Ai;
  options.follow_links = true;
  quarn::SharedPicker handle;
  if (!quarn::init_shared_picker(handle, quarn::shared_frecency_new(), options)) return 1;
  auto started = Clock::now();
  auto watching = [&] {
    quarn::PickerReadGuard guard = handle.read();
    return guard->value().signals.initial_scan_done->load() && guard->value().background_watcher != nullptr;
  };
  while (!watching()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (Clock::now() - started > std::chrono::minutes(2)) return 1;
  }
  std::size_t files = handle.read()->value().sync_data.live_count;

  const std::filesystem::path dir = base / "watch-latency-probe";
  std::filesystem::create_directories(dir);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the folder's own events settle
  // Latency: creation until the table the searches read holds the file,
  // polled every 0.5 ms under the read lock. A search started then finds it,
  // which one search per creation confirms; its own time is shown apart.
  std::vector<double> latencies;
  std::vector<double> search_times;
  int missing = 0;
  for (int i = 0; i < creations; ++i) {
    const std::string name = "probe-" + std::to_string(getpid()) + "-" + std::to_string(i) + ".txt";
    const std::filesystem::path path = dir / name;
    auto t0 = Clock::now();
    std::ofstream(path) << "probe\n";
    while (!in_table(handle, path) && Clock::now() - t0 < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    auto seen = Clock::now();
    if (!in_results(handle, name)) {
      ++missing;
      continue;
    }
    latencies.push_back(ms(seen - t0));
    search_times.push_back(ms(Clock::now() - seen));
    // Spaced out, so that each creation is a batch of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::filesystem::remove_all(dir);
  if (latencies.empty()) return 1;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> sorted = latencies;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%s: %zu files, %zu creations found by search (%d missing): creation to search results median "
              "%.1f ms, p90 %.1f ms, max %.1f ms; one search %.1f ms (median)\n",
              base.c_str(), files, latencies.size(), missing, median(latencies),
              sorted[static_cast<std::size_t>(0.9 * (sorted.size() - 1))], sorted.back(), median(search_times));
  return missing == 0 ? 0 : 1;
}

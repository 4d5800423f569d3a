// A picker built as the server builds one, timed from its start: when its
// first table can be searched, and when the passes after the scan have ended.
//
// Usage: picker_timeline PATH
// Prints one line: files, folders, the two times in milliseconds, and the
// process's resident and peak resident set in MiB at the end.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/support/self_status.h"
#include "platform/log/src/log.h"
#include "quarn-search/src/engine/engine_hooks.h"
#include "quarn-search/src/index/shared.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: picker_timeline PATH\n");
    return 2;
  }
  logging::set_max_level(logging::Level::Error);
  // The server's options for a mention's folder.
  quarn::FilePickerOptions options = quarn::file_picker_options_default();
  options.content_cache_budget.reset();
  options.base_path = argv[1];
  options.warmup = false;
  options.content_indexing = false;
  options.mode = quarn::EngineMode::Ai;
  options.watch = true;
  options.follow_links = true;
  quarn::install_engine_hooks(options);

  const auto start = Clock::now();
  quarn::SharedPicker handle;
  if (auto started = quarn::init_shared_picker(handle, quarn::shared_frecency_new(), options); !started) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  quarn::ScanSignals signals = (*handle.read())->signals;
  double searchable = -1;
  // Polls at 200 µs; the scan sets is_scanning before the thread starts and
  // clears it once the walked table is committed.
  while (!signals.initial_scan_done->load() || signals.scan_claimed->load()) {
    if (searchable < 0 && !signals.is_scanning->load()) searchable = ms_since(start);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double settled = ms_since(start);
  if (searchable < 0) searchable = settled;
  auto guard = handle.read();
  const quarn::FileSync& sync = (*guard)->sync_data;
  std::printf("files %zu, folders %zu, searchable %.0f ms, post-scan done %.0f ms, rss %.1f MiB (peak %.1f)\n",
              sync.base_count, sync.dirs.size(), searchable, settled, benchsupport::self_status_mib("VmRSS"),
              benchsupport::self_status_mib("VmHWM"));
  std::fflush(stdout);
  // The picker lives until the process ends, as in the server.
  std::_Exit(0);
}

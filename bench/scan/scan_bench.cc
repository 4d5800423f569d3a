// Command-line scan of one folder for timing beside other tools: the walk
// and table build alone, or a whole picker scan including the binary check.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/support/walked_table.h"
#include "quarn-search/src/index/scan.h"
#include "quarn-search/src/paths/relative_paths.h"

namespace {

void usage() {
  std::fprintf(stderr, "usage: scan_bench [--picker] [--follow] [--print] PATH\n"
                       "  default: walk and table build only (no binary check, no git status)\n"
                       "  --picker: a whole first scan of a picker, binary check included\n");
}

// Writes the first base_count paths, one per line, in batches just over 64 KiB; rows past
// base_count are not printed.
void print_table(const quarn::FileSync& sync) {
  std::string out;
  for (std::size_t i = 0; i < sync.base_count; ++i) {
    out += quarn::path_text(sync.files[i].path, *sync.chunked_paths);
    out += '\n';
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool picker = false;
  bool follow = false;
  bool print = false;
  const char* path = nullptr;
  // Flags may come in any order. The first bare word is the path; any other word, or a second
  // path, prints usage and exits with 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--picker") == 0) {
      picker = true;
    } else if (std::strcmp(argv[i], "--follow") == 0) {
      follow = true;
    } else if (std::strcmp(argv[i], "--print") == 0) {
      print = true;
    } else if (argv[i][0] != '-' && path == nullptr) {
      path = argv[i];
    } else {
      usage();
      return 2;
    }
  }
  if (path == nullptr) {
    usage();
    return 2;
  }
  // Setting SCAN_BENCH_LOG to any value turns on Info logging.
  logging::set_max_level(getenv("SCAN_BENCH_LOG") ? logging::Level::Info : logging::Level::Error);

  if (!picker) {
    auto walked = benchsupport::walk_table(path, follow);
    if (!walked) return 1;
    const quarn::FileSync* sync = &walked->sync;
    if (print) {
      print_table(*sync);
    } else {
      std::printf("%zu files, %zu dirs\n", sync->base_count, sync->dirs.size());
    }
    // A picker lives until its process ends; so does this table.
    std::fflush(stdout);
    // _Exit skips destructors, so the table's teardown is never paid for; stdout is flushed by
    // hand before it because _Exit does not flush.
    std::_Exit(0);
  }

  quarn::SharedPicker handle;
  quarn::FilePickerOptions options = quarn::file_picker_options_default();
  options.base_path = path;
  // No watcher, so only the scan runs.
  options.watch = false;
  options.follow_links = follow;
  options.mode = quarn::EngineMode::Ai;
  if (auto started = quarn::init_shared_picker(handle, quarn::shared_frecency_new(), options); !started) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  quarn::ScanSignals signals = (*handle.read())->signals;
  // The claim goes when the scan has finished its last step.
  while (!signals.initial_scan_done->load() || signals.scan_claimed->load()) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  auto guard = handle.read();
  const quarn::FileSync& sync = (*guard)->sync_data;
  if (print) {
    print_table(sync);
  } else {
    std::size_t binary = 0;
    // has_flag gives a bool, which adds as 0 or 1.
    for (std::size_t i = 0; i < sync.base_count; ++i) binary += sync.files[i].has_flag(quarn::file_flags::kBinary);
    std::printf("%zu files, %zu dirs, %zu binary\n", sync.base_count, sync.dirs.size(), binary);
  }
  // Unlike the default mode, this returns normally, so the picker is torn down before exit.
  return 0;
}

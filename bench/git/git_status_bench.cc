// Command-line git status read for timing beside git itself: the scan's
// read, or a whole refresh written into a scanned table.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "quarn-search/src/git/git_refresh.h"
#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/paths/relative_paths.h"

namespace {

// Prints the three modes to stderr; every caller returns 2 right after it.
void usage() {
  std::fprintf(stderr, "usage: git_status_bench [--full | --refresh] REPO\n"
                       "  default: read_all_statuses with the scan preset, as the scan reads\n"
                       "  --full: the same with clean files (the refresh preset)\n"
                       "  --refresh: scan REPO, then time refresh_git_status and the write-locked apply\n");
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Scans the repository once through a picker that doesn't watch, then runs five rounds. Each round
// times the read of all statuses with the refresh preset, their apply under the write guard, and a
// whole refresh_git_status, then prints one line. It returns 1 as soon as any step fails.
int refresh(const std::filesystem::path& repo) {
  quarn::SharedPicker handle;
  quarn::FilePickerOptions options = quarn::file_picker_options_default();
  options.base_path = repo.string();
  options.watch = false;
  options.status_reader = quarn::git_scan_status_reader();
  if (auto started = quarn::init_shared_picker(handle, quarn::shared_frecency_new(), options); !started) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  // The signals are copied out so the wait below polls them without keeping the read guard. The
  // copy reaches the atomics through pointers, so it sees the scan's updates.
  quarn::ScanSignals signals = (*handle.read())->signals;
  // The wait ends only when the first scan has finished and no scan holds the claim. Otherwise the
  // timed runs would overlap scan work.
  while (!signals.initial_scan_done->load() || signals.scan_claimed->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto workdir = (*handle.read())->sync_data.git_workdir;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    // This read takes no guard, so read_ms is the read alone.
    auto statuses = quarn::read_all_statuses(workdir, quarn::default_status_options());
    double read_ms = ms_since(start);
    if (!statuses) return 1;
    std::size_t count = statuses->size();
    start = std::chrono::steady_clock::now();
    {
      quarn::PickerWriteGuard guard = handle.write();
      if (!quarn::update_git_statuses(**guard, *statuses, quarn::shared_frecency_new())) return 1;
    }
    double apply_ms = ms_since(start);
    start = std::chrono::steady_clock::now();
    auto whole = quarn::refresh_git_status(handle, quarn::shared_frecency_new());
    double refresh_ms = ms_since(start);
    if (!whole) return 1;
    std::printf("statuses %zu: read %.1f ms, apply under the write lock %.1f ms, refresh_git_status %.1f ms\n", count,
                read_ms, apply_ms, refresh_ms);
  }
  std::fflush(stdout);
  // std::_Exit runs no destructors or atexit handlers, so stdout is flushed by hand first. The
  // picker is never torn down.
  std::_Exit(0);
}


}  // namespace

// A second path, or any argument starting with '-' other than the two flags, prints usage and
// exits 2. Without --refresh, one read runs with the scan preset, or with the refresh preset under
// --full, and only the count is printed.
int main(int argc, char** argv) {
  bool full = false;
  bool timed_refresh = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) {
      full = true;
    } else if (std::strcmp(argv[i], "--refresh") == 0) {
      timed_refresh = true;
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
  logging::set_max_level(logging::Level::Error);
  // Canonicalizing happens before either mode, so both read the same resolved folder.
  auto repo = quarn::canonicalize_path(path);
  if (!repo) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  if (timed_refresh) return refresh(*repo);
  auto statuses =
      quarn::read_all_statuses(*repo, full ? quarn::default_status_options() : quarn::scan_status_options());
  if (!statuses) {
    std::fprintf(stderr, "no statuses for %s\n", path);
    return 1;
  }
  std::printf("%zu statuses\n", statuses->size());
  return 0;
}

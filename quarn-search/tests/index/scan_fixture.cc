// Test helpers shared by the picker and scan tests: isolated git set-up,
// log capture, deadline polling and table listings.
#include "quarn-search/tests/index/scan_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/log/src/log.h"
#include "tests/support/git_cli.h"

namespace scantest {

namespace {

// Function-local statics make the first call create the folder and set the variables exactly once,
// even when several threads call it; every later call returns the same folder.
const testsupport::TempDir& process_home() {
  static const testsupport::TempDir home;
  static std::once_flag set_once;
  std::call_once(set_once, [] {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  });
  return home;
}

}  // namespace

IsolatedHome::IsolatedHome() {
  const std::filesystem::path& home = process_home().path();
  // Errors are ignored: if the folder can't be listed the iterator is empty and nothing is
  // removed, and a failed removal leaves that entry in place.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(home, ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

const std::filesystem::path& IsolatedHome::path() const { return process_home().path(); }

void git(const std::filesystem::path& dir, const std::string& args) { testsupport::git(dir, args); }

void git_init(const std::filesystem::path& dir) {
  git(dir, "init -q");
  // A repository-local identity lets commits succeed without any user config in the emptied home.
  git(dir, "config user.email t@example.invalid");
  git(dir, "config user.name t");
}

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  // The lambda holds its own reference to the State, so the State stays valid for as long as the
  // lambda lives, even after this object is gone. Appends take the mutex because other threads may
  // log at the same time.
  logging::set_sink([state = state_](std::string_view line) {
    std::lock_guard lock(state->mutex);
    state->lines.emplace_back(line);
  });
}

LogCapture::~LogCapture() { logging::reset_sink(); }

std::vector<std::string> LogCapture::lines() const {
  // Returns a copy taken under the mutex, so callers can walk it without holding the lock while
  // other lines arrive.
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool LogCapture::contains(std::string_view text) const {
  for (const auto& line : lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  // done is tested before the deadline, so a condition that already holds returns true even with a
  // zero deadline; once the deadline has passed, the function returns false without sleeping
  // again.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool wait_for_initial_scan(const quarn::SharedPicker& handle, std::chrono::milliseconds deadline) {
  // The signals are copied under a read guard that ends before polling, so the scan can take the
  // lock in the meantime; an empty handle fails at once.
  quarn::ScanSignals signals;
  {
    auto guard = handle.read();
    if (!guard->has_value()) return false;
    signals = (*guard)->signals;
  }
  // The claim is released after the last step of the scan.
  return wait_until([&] { return signals.initial_scan_done->load() && !signals.scan_claimed->load(); }, deadline);
}

std::vector<std::string> table_paths(const quarn::SharedPicker& handle) {
  std::vector<std::string> out;
  auto guard = handle.read();
  // Only the first base_count items are listed, and chunked_paths is dereferenced, so it must be
  // set whenever the handle holds a picker.
  if (!guard->has_value()) return out;
  const quarn::FileSync& sync = (*guard)->sync_data;
  for (std::size_t i = 0; i < sync.base_count; ++i) {
    out.push_back(quarn::path_text(sync.files[i].path, *sync.chunked_paths));
  }
  return out;
}

std::vector<std::string> dir_paths(const quarn::SharedPicker& handle) {
  std::vector<std::string> out;
  auto guard = handle.read();
  if (!guard->has_value()) return out;
  const quarn::FileSync& sync = (*guard)->sync_data;
  for (const quarn::DirItem& dir : sync.dirs) out.push_back(quarn::path_text(dir.path, *sync.chunked_paths));
  return out;
}

int flags_of(const quarn::SharedPicker& handle, const std::string& rel) {
  auto guard = handle.read();
  if (!guard->has_value()) return -1;
  const quarn::FileSync& sync = (*guard)->sync_data;
  for (std::size_t i = 0; i < sync.base_count; ++i) {
    // The atomic flags are loaded and widened to int; -1 means either an empty handle or no item
    // with this path.
    if (quarn::path_text(sync.files[i].path, *sync.chunked_paths) == rel) return sync.files[i].flags.load();
  }
  return -1;
}

quarn::FilePickerOptions picker_options(const std::filesystem::path& base) {
  quarn::FilePickerOptions options = quarn::file_picker_options_default();
  options.base_path = base.string();
  options.watch = false;
  return options;
}

quarn::SharedPicker start_picker(const quarn::FilePickerOptions& options) {
  quarn::SharedPicker handle;
  auto started = quarn::init_shared_picker(handle, quarn::shared_frecency_new(), options);
  // A refused start is an EXPECT failure carrying the error message, and the returned handle then
  // holds no picker.
  EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message());
  return handle;
}

quarn::SharedPicker start_picker(const std::filesystem::path& base, bool follow_links,
                                 quarn::ScanStatusReader status_reader) {
  quarn::FilePickerOptions options = picker_options(base);
  options.follow_links = follow_links;
  options.status_reader = std::move(status_reader);
  return start_picker(options);
}

}  // namespace scantest

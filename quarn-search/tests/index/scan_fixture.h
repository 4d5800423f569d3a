// Helpers for picker and scan tests: an isolated git environment, log
// capture, polling with a deadline, and the table as path lists.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quarn-search/src/index/shared.h"
#include "tests/support/temp_dir.h"

namespace scantest {

// HOME, XDG_CONFIG_HOME and the system git config point at an empty temp
// folder, so neither git nor the walker sees user config. The folder is one
// per process and the variables are set once and never restored: scan and
// status threads are detached and read the environment after a test ends,
// and changing it under them is a data race. Each instance empties the
// folder, so tests in one process still start from an empty home.
class IsolatedHome {
 public:
  IsolatedHome();
  const std::filesystem::path& path() const;
};

// Runs git with the arguments in `dir`; fails the test on a non-zero exit.
void git(const std::filesystem::path& dir, const std::string& args);

// A fresh repository with an identity, so commits work.
void git_init(const std::filesystem::path& dir);

// Collects log lines for the scope.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_;
};

// Polls every 5 ms until `done` holds or the deadline passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Waits for the first scan to finish every step, not just the commit.
bool wait_for_initial_scan(const quarn::SharedPicker& handle,
                           std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Relative paths of the base items in table order.
std::vector<std::string> table_paths(const quarn::SharedPicker& handle);
// Folder paths in table order.
std::vector<std::string> dir_paths(const quarn::SharedPicker& handle);
// Flags of the base item with this relative path; -1 when absent.
int flags_of(const quarn::SharedPicker& handle, const std::string& rel);

// The defaults for a picker on `base`, watcher off.
quarn::FilePickerOptions picker_options(const std::filesystem::path& base);
// Starts a picker with these options.
quarn::SharedPicker start_picker(const quarn::FilePickerOptions& options);
// Starts a picker on `base` with the defaults, watcher off.
quarn::SharedPicker start_picker(const std::filesystem::path& base, bool follow_links = false,
                                 quarn::ScanStatusReader status_reader = {});

}  // namespace scantest

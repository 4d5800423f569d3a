// Helpers for watcher tests: a picker built as the server builds it (git
// statuses and the real watcher), and the table as the searches see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fswatch/src/event.h"
#include "quarn-search/src/index/shared.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace watchtest {

using namespace std::chrono_literals;

// Deadline for a change to show through the picker.
inline constexpr std::chrono::milliseconds kSeen = 5s;
// A loaded two-core machine may take a while to run git and the watcher.
inline constexpr std::chrono::milliseconds kGitDeadline = std::chrono::seconds(20);

// Options as install_engine_hooks fills them, watching, for `base`; the
// status reader may be replaced to hold the scan at a chosen point.
quarn::FilePickerOptions watched_options(const std::filesystem::path& base);

// Starts the picker and waits until its first scan has ended and its
// watcher runs.
quarn::SharedPicker start_watched(const quarn::FilePickerOptions& options,
                                  const quarn::SharedFrecency& frecency = quarn::shared_frecency_new());
quarn::SharedPicker start_watched(const std::filesystem::path& base);

// Relative paths of the live items (scanned and appended, not removed).
std::set<std::string> live_paths(const quarn::SharedPicker& handle);
bool is_live(const quarn::SharedPicker& handle, const std::string& rel);
// The git status of the live item, none when absent or without status.
std::optional<std::uint32_t> status_of(const quarn::SharedPicker& handle, const std::string& rel);
std::optional<std::uint64_t> size_of(const quarn::SharedPicker& handle, const std::string& rel);
// Whether the live item is marked binary, none when absent.
std::optional<bool> binary_of(const quarn::SharedPicker& handle, const std::string& rel);

// One batch through the handler, as the debouncer hands it over, for a
// picker on `base` that has no watcher of its own.
void deliver(const quarn::SharedPicker& picker, const std::filesystem::path& base, std::vector<fswatch::Event> events,
             quarn::EngineMode mode = quarn::EngineMode::Neovim,
             const quarn::SharedFrecency& frecency = quarn::shared_frecency_new());

// Polls until pred holds, at most `deadline`.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds deadline = kSeen);

// Relative paths of a mixed search's page, best first.
std::vector<std::string> search(const quarn::SharedPicker& handle, const std::string& query);

// The folders a search for `name` offers under that name.
std::set<std::string> offered_dirs(const quarn::SharedPicker& handle, const std::string& name);

}  // namespace watchtest

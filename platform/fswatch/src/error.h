// Failures of a watcher, as values: what went wrong and for which paths.
// Batches of them reach the user in place of events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fswatch {

struct WatchError {
  enum class Kind : uint8_t {
    Generic,        // anything else; `message` says what
    Io,             // a system call failed; `os_error` holds errno
    PathNotFound,   // the path to watch does not exist
    WatchNotFound,  // unwatch of a path that is not watched
    MaxFilesWatch,  // the system's limit on watches is reached
  };
  Kind kind = Kind::Generic;
  std::string message;  // for Generic and Io: what was being done
  int os_error = 0;
  std::vector<std::string> paths;

  static WatchError generic(std::string message, std::vector<std::string> paths = {});
  static WatchError io(std::string message, int os_error, std::vector<std::string> paths = {});
  static WatchError path_not_found(std::string path);
  static WatchError watch_not_found(std::string path);
  static WatchError max_files_watch(std::string path);

  // The display form: "inotify_add_watch: No such file ... (os error 2) about [\"/a\"]".
  std::string display() const;
  // `WatchError { kind: Io, message: "...", os_error: 2, paths: ["/a"] }`.
  std::string debug() const;

  bool operator==(const WatchError&) const = default;
};

std::string debug_form(const std::vector<WatchError>& errors);

}  // namespace fswatch

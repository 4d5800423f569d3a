// The seam between the debouncer and the operating system: a source of raw
// events that can watch paths. Tests drive the debouncer with a fake one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/fswatch/src/error.h"
#include "platform/fswatch/src/event.h"

namespace fswatch {

class FileIdCache;

// Recursive: the folder and every folder below it, also those that appear
// later. NonRecursive: the folder's own entries only (or the file itself).
enum class RecursiveMode : uint8_t { Recursive, NonRecursive };

// What one wait brought: events in the order they happened, and failures.
struct Polled {
  std::vector<Event> events;
  std::vector<WatchError> errors;
};

// watch, unwatch and interrupt may be called from any thread while another
// thread is inside wait; wait itself is called from one thread at a time.
class EventSource {
 public:
  virtual ~EventSource() = default;

  // Once watch returns, every later change under the path is reported.
  // When `seen` is given, it gets the identity of every path that the watch
  // found (the path itself, and what lies below it when recursive).
  virtual std::expected<void, WatchError> watch(const std::string& path, RecursiveMode mode,
                                                FileIdCache* seen = nullptr) = 0;
  virtual std::expected<void, WatchError> unwatch(const std::string& path) = 0;

  // Blocks until something happened, interrupt is called, or the timeout
  // passes; returns what arrived, possibly nothing.
  virtual Polled wait(std::chrono::milliseconds timeout) = 0;

  // Makes the current wait, or else the next one, return at once.
  virtual void interrupt() = 0;
};

}  // namespace fswatch

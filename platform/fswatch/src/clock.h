// The debouncer's clock, a seam so that tests decide when a window ends
// instead of sleeping through it.
#pragma once

#include <chrono>

namespace fswatch {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // Monotonic; called from the debouncer's thread only.
  virtual TimePoint now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace fswatch

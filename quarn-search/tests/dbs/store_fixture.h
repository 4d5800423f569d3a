// Helpers for the store tests: a folder of real LMDB files, a clock the test
// moves by hand, and a capture of the log lines the stores emit.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/src/log.h"
#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/dbs/query_tracker.h"
#include "tests/support/temp_dir.h"

namespace quarn::dbs_test {

inline constexpr std::uint64_t kNow = 1700000000;
inline constexpr std::uint64_t kDay = 86400;

struct ManualClock {
  std::atomic<std::uint64_t> now{kNow};
  StoreClock fn() {
    return [this] { return now.load(); };
  }
};

// Every line from Debug up, while it lives.
class LogCapture {
 public:
  LogCapture() {
    previous_ = logging::max_level();
    logging::set_max_level(logging::Level::Debug);
    logging::set_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() {
    logging::reset_sink();
    logging::set_max_level(previous_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that hold both the level label and the text.
  std::vector<std::string> matching(std::string_view level, std::string_view text) const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      if (l.find(level) != std::string::npos && l.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  std::size_t count(std::string_view level, std::string_view text) const { return matching(level, text).size(); }
  std::size_t count_level(std::string_view level) const {
    auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(level) != std::string::npos; }));
  }

 private:
  mutable std::mutex mutex_;  // guards lines_
  std::vector<std::string> lines_;
  logging::Level previous_;
};

// A small map keeps the files of a test small; the clock starts at kNow.
inline FrecencyOptions frecency_options(ManualClock& clock, std::uint64_t map_size = std::uint64_t{1} << 20) {
  FrecencyOptions o;
  o.env.map_size = map_size;
  o.env.size_cap = map_size;
  o.clock = clock.fn();
  return o;
}

inline QueryTrackerOptions query_options(ManualClock& clock, std::uint64_t map_size = std::uint64_t{1} << 20) {
  QueryTrackerOptions o;
  o.env.map_size = map_size;
  o.env.size_cap = map_size;
  o.clock = clock.fn();
  return o;
}

}  // namespace quarn::dbs_test

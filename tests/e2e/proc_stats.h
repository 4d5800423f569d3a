// The server's memory and CPU as /proc shows them from outside, for tests
// that bound what a session costs without timing anything.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace e2e {

// A "Vm…" line of /proc/PID/status in KiB (VmRSS now, VmHWM the peak); 0
// when it cannot be read.
inline long status_kib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return 0;
}

// User and system CPU of the process so far, in clock ticks.
inline long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; rest >> field && i <= 15; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return ticks;
}

// Waits until the process has used no CPU for `quiet`, at most `limit`;
// false at the limit.
inline bool wait_until_idle(pid_t pid, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  long last = cpu_ticks(pid);
  auto still_since = Clock::now();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long now = cpu_ticks(pid);
    if (now != last) {
      last = now;
      still_since = Clock::now();
    } else if (Clock::now() - still_since >= quiet) {
      return true;
    }
  }
  return false;
}

// Builds whose allocator is not glibc's, where resident sizes mean little.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedAllocator = true;
#else
inline constexpr bool kSanitizedAllocator = false;
#endif

}  // namespace e2e

// This process's resident figures as the kernel reports them, for the
// benchmarks that print their memory beside their times.
#pragma once

#include <fstream>
#include <string>

namespace benchsupport {

// A "Vm…" line of /proc/self/status in MiB ("VmRSS", "VmHWM"); 0 if absent.
inline double self_status_mib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024;
  return 0;
}

}  // namespace benchsupport

// Naming the debouncer's thread; pthread_setname_np refuses names of 16
// bytes or more, so the cut is ours.
#include "platform/fswatch/src/thread_name.h"

#include <pthread.h>

#include <algorithm>

namespace fswatch {

std::string os_thread_name(std::string_view name) {
  size_t n = std::min<size_t>(name.size(), 15);
  if (n < name.size()) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(name.substr(0, n));
}

void set_current_thread_name(std::string_view name) {
  pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}

}  // namespace fswatch

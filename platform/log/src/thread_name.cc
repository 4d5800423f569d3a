// pthread_setname_np refuses a name of 16 bytes or more, so every name is
// cut first; the cut never splits a UTF-8 character.
#include "platform/log/src/thread_name.h"

#include <pthread.h>

#include <algorithm>

namespace logging {

std::string os_thread_name(std::string_view name) {
  std::size_t n = std::min<std::size_t>(name.size(), 15);
  if (n < name.size()) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(name.substr(0, n));
}

void set_os_thread_name(std::string_view name) { pthread_setname_np(pthread_self(), os_thread_name(name).c_str()); }

}  // namespace logging

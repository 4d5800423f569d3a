// The operating system's thread names: 15 bytes, cut between characters,
// and what the kernel reports back for a named thread.
#include "platform/log/src/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace logging {
namespace {

TEST(ThreadName, KernelGetsFifteenBytesCutBetweenCharacters) {
  struct Case {
    const char* name;
    const char* os;
  };
  const Case cases[] = {
      {"quarn-watcher-owner", "quarn-watcher-o"},
      {"quarn-watcher-own", "quarn-watcher-o"},
      {"quarn-scan", "quarn-scan"},
      {"123456789012345", "123456789012345"},
      // Never half a character: "\xC3\xA9" would straddle byte 15.
      {"quarn-watcher-\xC3\xA9", "quarn-watcher-"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(os_thread_name(c.name), c.os) << c.name;

  char os_name[32] = {};
  std::thread named([&] {
    set_os_thread_name("quarn-longprefix-0");
    pthread_getname_np(pthread_self(), os_name, sizeof(os_name));
  });
  named.join();
  EXPECT_STREQ(os_name, "quarn-longprefi");
}

}  // namespace
}  // namespace logging

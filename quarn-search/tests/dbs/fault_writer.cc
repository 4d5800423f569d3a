// Helper program for the store fault tests: writes to a frecency store until
// it is killed, or holds a read transaction or the environment open.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "quarn-search/src/dbs/frecency.h"

namespace {

[[noreturn]] void sleep_forever() {
  for (;;) pause();
}

}  // namespace

// write DIR: access i goes to "/f/<i % 10>" at time i; after each commit
// the number of committed accesses is printed.
// reader DIR: prints "reading" inside a read transaction that never ends.
// hold DIR: prints "open" with the environment open.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  std::uint64_t counter = 0;
  quarn::FrecencyOptions options;
  options.clock = [&counter] { return counter; };
  auto store = quarn::open_frecency_tracker(argv[2], options);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message().c_str());
    return 1;
  }
  if (mode == "write") {
    for (counter = 0; counter < 1000000; ++counter) {
      if (!quarn::track_access(*store, "/f/" + std::to_string(counter % 10))) return 1;
      std::printf("%llu\n", static_cast<unsigned long long>(counter + 1));
      std::fflush(stdout);
    }
    return 0;
  }
  if (mode == "reader") {
    auto txn = quarn::Txn::begin(*store->env, true);
    if (!txn) return 1;
    std::printf("reading\n");
    std::fflush(stdout);
    sleep_forever();
  }
  if (mode == "hold") {
    std::printf("open\n");
    std::fflush(stdout);
    sleep_forever();
  }
  return 2;
}

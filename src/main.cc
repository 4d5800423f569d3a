// Process entry: build the runtime, serve the editor over stdio until
// `exit` or the end of input, then leave without running static
// destructors while background threads may still be at work.
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "platform/log/src/log.h"
#include "platform/lsp/src/server.h"
#include "src/backend.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAVRO_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRO_LEAK_CHECK 1
#endif
#endif
#ifdef TAVRO_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The runtime lives as long as the process; held here, it is a root that
// the leak check sees.
lsp::Server* runtime = nullptr;

// Serves until `exit` or the end of input, and the answers to the requests
// read by then are written.
void async_main(lsp::Server& server) {
  logging::reset_sink();  // stderr, one line per event
  logging::set_max_level(logging::Level::Info);
  auto backend = tavro::backend_new(server.client(), server.blocking());
  tavro::register_methods(server, backend);
  server.serve();
}

lsp::ServerOptions server_options() {
  lsp::ServerOptions options;
#ifdef TAVRO_EXIT_GRACE_MS
  // A build for the tests, whose grace runs out within a test.
  options.exit_grace = std::chrono::milliseconds(TAVRO_EXIT_GRACE_MS);
#endif
  return options;
}

}  // namespace

int main() {
  // Searches over a large index make a few big short-lived lists on many
  // threads. Left to itself malloc raises its mapping threshold after the
  // first such free and then keeps those pages in every thread's arena; a
  // fixed threshold hands them back to the system when each search ends.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // A closed stdout must show up as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The worker and blocking pools, the writer and the lane. The runtime is
  // never destroyed: the process leaves with _exit.
  try {
    runtime = new lsp::Server(server_options());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 1;
  }
  async_main(*runtime);
  std::fflush(nullptr);
#ifdef TAVRO_LEAK_CHECK
  // _exit skips the check that a return from main would run; a leak ends
  // the process here with the sanitizer's report and its exit code.
  __lsan_do_leak_check();
#endif
  _exit(0);
}

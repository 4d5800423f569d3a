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

namespace {

// Serves until `exit` or the end of input, then flushes what is queued.
void async_main(lsp::Server& server) {
  logging::reset_sink();  // stderr, one line per event
  logging::set_max_level(logging::Level::Info);
  auto backend = tavro::backend_new(server.client(), server.blocking());
  tavro::register_methods(server, backend);
  server.serve();
  server.flush_output(std::chrono::seconds(2));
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
  // The runtime: the worker and blocking pools, the writer and the lane.
  // It is never destroyed: the process leaves with _exit.
  lsp::Server* server = nullptr;
  try {
    server = new lsp::Server();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 1;
  }
  async_main(*server);
  std::fflush(nullptr);
  _exit(0);
}

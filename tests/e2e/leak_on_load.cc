// A library that leaks one block of 4321 bytes as it is loaded. Preloaded
// into the sanitized server, it stands for a leak in the server's own code.
#include <cstdlib>
#include <cstring>

namespace {

void* volatile block = nullptr;

__attribute__((constructor)) void leak_one_block() {
  block = std::malloc(4321);
  std::memset(block, 1, 4321);
  block = nullptr;  // the only pointer to it: nothing reaches it now
}

}  // namespace

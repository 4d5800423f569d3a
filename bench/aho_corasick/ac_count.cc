// Prints the number of lines of a file that hold any of the patterns, for
// the side-by-side run beside `rg -F -c`. Usage: ac_count [-i] FILE PATTERN...
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/aho_corasick/line_count.h"

namespace {

// The file mapped read-only, as rg maps a single file it is given.
struct Mapped {
  const char* data = nullptr;
  size_t size = 0;
};

std::optional<Mapped> map_file(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<Mapped> out;
  if (fstat(fd, &st) == 0 && st.st_size == 0) out = Mapped{};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p != MAP_FAILED) out = Mapped{static_cast<const char*>(p), static_cast<size_t>(st.st_size)};
  }
  close(fd);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  aho_corasick::Options options;
  int arg = 1;
  if (arg < argc && std::string(argv[arg]) == "-i") {
    options.ascii_case_insensitive = true;
    ++arg;
  }
  if (argc - arg < 2) {
    std::fprintf(stderr, "usage: ac_count [-i] FILE PATTERN...\n");
    return 2;
  }
  const auto text = map_file(argv[arg]);
  if (!text) {
    std::fprintf(stderr, "cannot read %s\n", argv[arg]);
    return 2;
  }
  const std::vector<std::string> patterns(argv + arg + 1, argv + argc);
  auto a = aho_corasick::Automaton::build(patterns, options);
  if (!a) {
    std::fprintf(stderr, "%s\n", std::string(aho_corasick::error_message(a.error())).c_str());
    return 2;
  }
  std::printf("%zu\n", ac_bench::count_matching_lines(*a, std::string_view(text->data, text->size)));
  return 0;
}

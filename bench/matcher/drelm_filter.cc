// A line filter over our matcher, for side-by-side runs: reads paths on
// stdin, prints those that match the query, best first.
// Usage: drelm_filter [--threads N] QUERY
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drelm/src/one_shot/parallel.h"

namespace {

// The whole of stdin: mapped when it is a regular file, else read.
struct Input {
  // Holds the bytes only when stdin was read rather than mapped. text points into either this
  // string or the mapping.
  std::string owned;
  std::string_view text;
};

// A non-empty regular file is mapped read-only with MAP_POPULATE, so pages are loaded up front,
// and the mapping is never released. Pipes, empty files or a failed mmap fall back to reading 64
// KiB chunks until EOF or an error.
Input read_all() {
  Input in;
  struct stat st {};
  if (fstat(0, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, 0, 0);
    if (p != MAP_FAILED) {
      in.text = {static_cast<const char*>(p), static_cast<std::size_t>(st.st_size)};
      return in;
    }
  }
  char buf[1 << 16];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) in.owned.append(buf, static_cast<std::size_t>(n));
  in.text = in.owned;
  return in;
}

// The file search's weights: smart case, and a typo allowance from the length.
drelm::MatcherConfig file_search_config(std::string_view query) {
  bool capitals = false;
  for (char c : query) capitals = capitals || (c >= 'A' && c <= 'Z');
  drelm::MatcherConfig c;
  const std::size_t n = query.size();
  std::size_t typos = n > 11 ? n / 4 : 2;
  c.max_typos = static_cast<std::uint16_t>(typos > 6 ? 6 : typos);
  c.scoring = {12, 6, 5, 1, 12, static_cast<std::uint16_t>(capitals ? 8 : 0), static_cast<std::uint16_t>(capitals ? 4 : 0),
               8, 4};
  c.sort = true;
  return c;
}

}  // namespace

// Any argument other than "--threads N" becomes the query, and the last one wins. Exit 2 means no
// query or a matcher error, and 1 means no line matched.
int main(int argc, char** argv) {
  std::size_t threads = 4;
  const char* query = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::strtoull(argv[++i], nullptr, 10);
    } else {
      query = argv[i];
    }
  }
  if (!query) {
    std::fprintf(stderr, "usage: drelm_filter [--threads N] QUERY < paths\n");
    return 2;
  }
  const Input input = read_all();
  const std::string_view data = input.text;
  std::vector<std::string_view> lines;
  // The reserve guesses about 32 bytes a path.
  lines.reserve(data.size() / 32);
  std::size_t start = 0;
  // A trailing newline adds no empty last line, but empty lines in the middle are kept, so line
  // indexes match m.index.
  while (start < data.size()) {
    std::size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    lines.emplace_back(data.data() + start, end - start);
    start = end + 1;
  }
  const auto matches = drelm::match_haystacks_parallel(query, lines, file_search_config(query), threads);
  if (!matches) {
    std::fprintf(stderr, "%s\n", matches.error().c_str());
    return 2;
  }
  std::string out;
  out.reserve(1 << 16);
  for (const drelm::Match& m : *matches) {
    out.append(lines[m.index]);
    out.push_back('\n');
    // Output is buffered and written once the buffer comes within 1 KiB of 64 KiB, so most writes
    // are large.
    if (out.size() >= (1 << 16) - 1024) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Like grep, an empty result gives exit status 1.
  return matches->empty() ? 1 : 0;
}

// Command-line walk of one tree, for timing side by side with other tools:
// prints the number of files found, or every full path with --print.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/walk/src/walker.h"

namespace {

// Shared by every Counter, so that buffers written from different visitors never interleave on
// stdout.
std::mutex out_mu;

// Counts the entries it is given and, with --print, gathers their paths in a buffer that is
// written once it passes 64 KiB.
class Counter : public walk::Visitor {
 public:
  explicit Counter(bool print) : print_(print) {}
  // Writes whatever is left in the buffer when the Counter is destroyed.
  ~Counter() override { flush(); }
  void visit(const walk::Entry& e) override {
    ++count;
    if (!print_) return;
    buf_.append(e.path);
    buf_ += '\n';
    if (buf_.size() > (1 << 16)) flush();
  }
  void flush() {
    if (buf_.empty()) return;
    std::lock_guard lock(out_mu);
    fwrite(buf_.data(), 1, buf_.size(), stdout);
    buf_.clear();
  }
  size_t count = 0;

 private:
  bool print_;
  std::string buf_;
};

void usage() {
  fprintf(stderr,
          "usage: walk_count [-j N] [--no-ignore] [--hidden] [--follow] [--no-metadata] [--print] PATH\n");
}

}  // namespace

int main(int argc, char** argv) {
  walk::WalkOptions opts;
  opts.threads = 4;
  bool print = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Both "-j N" and "-jN" set the thread count; text without digits gives 0.
    if (a == "-j" && i + 1 < argc) opts.threads = std::strtoul(argv[++i], nullptr, 10);
    else if (a.starts_with("-j") && a.size() > 2) opts.threads = std::strtoul(a.c_str() + 2, nullptr, 10);
    else if (a == "--no-ignore") opts.git_ignore = opts.dot_ignore = false;
    else if (a == "--hidden") opts.skip_hidden = false;
    else if (a == "--follow") opts.follow_links = true;
    else if (a == "--no-metadata") opts.read_metadata = false;
    else if (a == "--print") print = true;
    else if (!a.empty() && a[0] != '-' && !path) path = argv[i];
    else {
      usage();
      return 2;
    }
  }
  if (!path) {
    usage();
    return 2;
  }
  opts.base = path;
  // A deque, because emplace_back never moves existing elements, so each Visitor& handed to the
  // walker stays valid as more are made.
  std::deque<Counter> counters;
  auto r = walk::walk_parallel(opts, [&](size_t) -> walk::Visitor& { return counters.emplace_back(print); });
  if (!r) {
    fprintf(stderr, "walk_count: %s\n", r.error().message().c_str());
    return 1;
  }
  size_t total = 0;
  // Buffers are flushed and counts summed after the walk. The destructors flush again, but flush
  // returns at once on an empty buffer.
  for (auto& c : counters) {
    c.flush();
    total += c.count;
  }
  // With --print, only the paths are written and no total.
  if (!print) printf("%zu\n", total);
  return 0;
}

// document_memory: the server's memory for one huge document, through the
// real binary over pipes: the peak while it is checked and published, and
// what stays resident once it is closed.
//
// Usage: document_memory SERVER [MENTIONS ...]   (default 125000 250000 500000 1000000)
// ROUNDS (default 4) opens and closes the document that many times in one
// server. Each size gets a fresh server, so its peak is its own. The text
// is one mention of a missing file per line, 17 bytes each, so 1M mentions
// make a 17 MB document. One tab-separated line per size, after a header;
// publish_ms is the median over the rounds from didOpen sent to the whole
// publication read, publish_cpu_ms the server's CPU over that time (which
// the machine's other load does not inflate).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/server_pipe.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

using benchsupport::ServerPipe;

[[noreturn]] void die(const std::string& why) { ServerPipe::die(why); }

// A "Vm…" figure of the process in MiB.
double status_mib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024;
  return 0;
}

// User and system CPU of the process so far, in ms.
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; rest >> field && i <= 15; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The resident set once the server has stopped moving pages: three equal
// readings 20 ms apart, at most 2 s.
double settled_rss(pid_t pid) {
  double last = status_mib(pid, "VmRSS");
  int same = 0;
  for (auto deadline = Clock::now() + std::chrono::seconds(2); same < 3 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double now = status_mib(pid, "VmRSS");
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

std::string document(size_t mentions) {
  std::string text;
  text.reserve(17 * mentions);
  char line[32];
  for (size_t i = 0; i < mentions; ++i) {
    std::snprintf(line, sizeof line, "@gone/%07zu.md\n", i % 10000000);
    text += line;
  }
  return text;
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

constexpr double kMiB = 1024.0 * 1024.0;

void measure(const std::string& binary, size_t mentions, int rounds) {
  char tmpl[] = "/tmp/tavro-docmem-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) die("mkdtemp failed");
  const std::string folder = tmpl;
  const std::string uri = "file://" + folder + "/huge.md";
  ServerPipe server(binary, folder, "/dev/null");
  server.response(server.request("initialize", {{"processId", nullptr}, {"rootUri", "file://" + folder},
                                                {"capabilities", Json::object()}}));
  server.notify("initialized", Json::object());
  server.next_body();  // the ready message

  const std::string text = document(mentions);
  const double idle = settled_rss(server.pid());
  double peak = 0, closed_first = 0, publication = 0;
  std::vector<double> publish_ms, publish_cpu_ms;
  std::string closed_rounds;
  for (int round = 1; round <= rounds; ++round) {
    const auto sent = Clock::now();
    const double cpu_before = cpu_ms(server.pid());
    server.notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", uri}, {"languageId", "markdown"}, {"version", round}, {"text", text}}}});
    std::string published = server.next_body();
    publish_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    publish_cpu_ms.push_back(cpu_ms(server.pid()) - cpu_before);
    if (count(published, "\"missing-file\"") != mentions) die("the publication does not hold one warning per mention");
    if (round == 1) {
      publication = static_cast<double>(published.size()) / kMiB;
      peak = status_mib(server.pid(), "VmHWM");
    }
    published = std::string();
    server.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
    if (server.next_body().find("\"diagnostics\":[]") == std::string::npos) die("no empty list after didClose");
    const double closed = settled_rss(server.pid());
    if (round == 1) closed_first = closed;
    closed_rounds += (closed_rounds.empty() ? "" : ",") + std::to_string(static_cast<int>(closed + 0.5));
  }
  if (!server.finish()) die("the server did not exit cleanly");
  std::filesystem::remove_all(folder);
  std::sort(publish_ms.begin(), publish_ms.end());
  std::sort(publish_cpu_ms.begin(), publish_cpu_ms.end());
  std::printf("%zu\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.2f\t%.1f\t%+.1f\t%s\t%.0f\t%.0f\n", mentions,
              static_cast<double>(text.size()) / kMiB, publication, idle, peak, peak - idle,
              (peak - idle) / publication, closed_first, closed_first - idle, closed_rounds.c_str(),
              publish_ms[publish_ms.size() / 2], publish_cpu_ms[publish_cpu_ms.size() / 2]);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: document_memory SERVER [MENTIONS ...]");
  signal(SIGPIPE, SIG_IGN);
  std::vector<size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {125000, 250000, 500000, 1000000};
  const int rounds = getenv("ROUNDS") ? std::atoi(getenv("ROUNDS")) : 4;
  std::printf("mentions\tdoc_MiB\tpub_MiB\tidle_MiB\tpeak_MiB\tpeak-idle_MiB\tx_pub\tclosed_MiB\tclosed-idle_MiB\tclosed_MiB_each_round\tpublish_ms\tpublish_cpu_ms\n");
  for (size_t n : sizes) measure(argv[1], n, rounds);
  return 0;
}

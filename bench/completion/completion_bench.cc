// completion_bench: drives the real tavro-lsp binary over pipes the way an
// editor does while a mention is typed, and times each completion request.
//
// Usage: completion_bench SERVER TREE FILE_LIST OUT_TSV [QUERIES] [SEED]
// It opens a document in TREE, lets the first mention start the index and
// waits for the scan to settle, prints the server's RSS, then types QUERIES
// queries drawn from FILE_LIST one character at a time (didChange, then
// completion, waiting for each reply). OUT_TSV gets one line per keystroke:
// the query so far, milliseconds from request to reply, and the item count.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/completion/typed_queries.h"
#include "bench/support/server_pipe.h"

extern char** environ;

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
  std::cerr << "completion_bench: " << why << "\n";
  std::exit(1);
}

using Server = benchsupport::ServerPipe;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Resident and peak resident set in MiB, from /proc.
std::pair<double, double> rss_mib(pid_t pid) {
  std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
  double rss = 0, hwm = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::stod(line.substr(6)) / 1024;
  }
  return {rss, hwm};
}

// User plus system clock ticks the process has used.
long cpu_ticks(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// Waits for the scan's commit line in the log, then until the server has
// used no CPU for half a second (the post-scan passes are done).
void wait_for_index(const Server& server, const std::string& log_path) {
  auto deadline = Clock::now() + std::chrono::minutes(10);
  while (slurp(log_path).find("SCAN: Walk completed") == std::string::npos) {
    if (Clock::now() > deadline) die("the scan did not finish; see " + log_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  long last = cpu_ticks(server.pid());
  int quiet = 0;
  while (quiet < 5 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    long now = cpu_ticks(server.pid());
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::string file_uri(const std::string& path) { return "file://" + path; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) die("usage: completion_bench SERVER TREE FILE_LIST OUT_TSV [QUERIES] [SEED]");
  std::string binary = argv[1], tree = argv[2], list_path = argv[3], out_path = argv[4];
  size_t query_count = argc > 5 ? std::stoul(argv[5]) : 200;
  unsigned seed = argc > 6 ? static_cast<unsigned>(std::stoul(argv[6])) : 1;
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> files;
  {
    std::ifstream in(list_path);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) files.push_back(line);
  }
  if (files.empty()) die("empty file list " + list_path);

  char home_tmpl[] = "/tmp/tavro-bench-home-XXXXXX";
  if (mkdtemp(home_tmpl) == nullptr) die("mkdtemp failed");
  std::string log_path = out_path + ".server.log";
  Server server(binary, home_tmpl, log_path);

  server.response(server.request("initialize", {{"processId", nullptr},
                                                {"rootUri", file_uri(tree)},
                                                {"capabilities", Json::object()}}));
  server.notify("initialized", Json::object());
  const std::string uri = file_uri(tree + "/bench-prompt.md");
  int version = 1;
  server.notify("textDocument/didOpen",
                {{"textDocument", {{"uri", uri}, {"languageId", "markdown"}, {"version", version}, {"text", "@"}}}});

  auto type = [&](const std::string& query) {
    std::string text = "@" + query;
    server.notify("textDocument/didChange",
                  {{"textDocument", {{"uri", uri}, {"version", ++version}}}, {"contentChanges", {{{"text", text}}}}});
    Json params = {{"textDocument", {{"uri", uri}}},
                   {"position", {{"line", 0}, {"character", static_cast<int>(text.size())}}}};
    auto start = Clock::now();
    Json reply = server.response(server.request("textDocument/completion", params));
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    size_t items = reply["result"].is_object() ? reply["result"]["items"].size() : 0;
    return std::pair<double, size_t>(ms, items);
  };

  // The first mention creates the folder's index.
  auto first = type("a");
  wait_for_index(server, log_path);
  auto [rss_indexed, hwm_indexed] = rss_mib(server.pid());

  std::vector<std::string> queries = tavro_bench::make_queries(files, query_count, seed);
  std::ofstream out(out_path);
  std::vector<double> times;
  std::vector<double> one_character;
  const long ticks_before = cpu_ticks(server.pid());
  for (const std::string& q : queries) {
    for (size_t k = 1; k <= q.size(); ++k) {
      std::string typed = q.substr(0, k);
      auto [ms, items] = type(typed);
      times.push_back(ms);
      if (k == 1) one_character.push_back(ms);
      out << typed << '\t' << ms << '\t' << items << '\n';
    }
  }
  out.close();
  // CPU time is what the machine's other load does not inflate.
  const double cpu_ms = static_cast<double>(cpu_ticks(server.pid()) - ticks_before) * 1000.0 /
                        static_cast<double>(sysconf(_SC_CLK_TCK));
  auto [rss_after, hwm_after] = rss_mib(server.pid());
  server.finish();

  std::printf("files %zu, first request %.1f ms, rss after indexing %.1f MiB (peak %.1f), after queries %.1f MiB (peak %.1f)\n",
              files.size(), first.first, rss_indexed, hwm_indexed, rss_after, hwm_after);
  std::printf("%zu queries, %zu requests: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n", queries.size(),
              times.size(), percentile(times, 0.5), percentile(times, 0.9), percentile(times, 0.99),
              *std::max_element(times.begin(), times.end()));
  std::printf("one-character requests %zu: p50 %.2f ms, p99 %.2f ms; server CPU %.2f ms per request\n",
              one_character.size(), percentile(one_character, 0.5), percentile(one_character, 0.99),
              cpu_ms / static_cast<double>(times.size()));
  return 0;
}

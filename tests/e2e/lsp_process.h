// A test client that runs the real server binary over pipes: it frames and
// sends messages, parses everything the server writes to stdout (anything
// that is not a well-formed frame is recorded as a violation), and keeps
// stderr for assertions on log lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

using Json = nlohmann::json;
using namespace std::chrono_literals;

class LspProcess {
 public:
  // Starts the binary with exactly these environment variables (plus PATH).
  explicit LspProcess(std::map<std::string, std::string> env = {}, std::string binary = TAVRO_LSP_BINARY);
  ~LspProcess();
  LspProcess(const LspProcess&) = delete;
  LspProcess& operator=(const LspProcess&) = delete;

  void send(const Json& message);
  // The messages framed one after another and written at once, as a client
  // that does not wait between them.
  void send_together(const std::vector<Json>& messages);
  void send_raw(std::string_view bytes);
  // A body framed as it is, for bytes that no JSON library writes (lone
  // surrogate escapes, invalid UTF-8).
  void send_body(std::string_view body);
  void close_stdin();

  // Sends a request with a fresh integer id and returns that id.
  int64_t send_request(const std::string& method, Json params = Json::object());
  void notify(const std::string& method, Json params = Json::object());

  // The next message, in arrival order; absent at the deadline or the end.
  std::optional<Json> next_message(std::chrono::milliseconds timeout = 10s);
  // The first message for which pred holds; earlier ones are dropped.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& pred,
                               std::chrono::milliseconds timeout = 10s);
  std::optional<Json> wait_response(const Json& id, std::chrono::milliseconds timeout = 10s);
  // send_request then wait_response.
  std::optional<Json> request(const std::string& method, Json params = Json::object());

  // Exit status once the process ends within the timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);
  bool running();
  pid_t pid() const { return pid_; }

  // Stops and restarts reading stdout, as an editor that is busy elsewhere:
  // once a read under way ends, nothing more is read until resumed.
  void pause_reading();
  void resume_reading();
  // Reads stdout 64 KiB at a time with this pause after each read, as a
  // client that keeps up only slowly.
  void pace_reading(std::chrono::milliseconds pause);

  std::string stderr_text();
  // Bytes on stdout that were not a well-formed frame of valid JSON.
  std::vector<std::string> stdout_violations();

 private:
  void read_stdout();
  void read_stderr();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int64_t next_id_ = 1;
  std::optional<int> exit_status_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Json> messages_;
  bool stdout_closed_ = false;
  bool reading_paused_ = false;
  std::chrono::milliseconds read_pause_{0};
  std::vector<std::string> violations_;
  std::string stderr_;
  bool stderr_closed_ = false;

  std::thread stdout_thread_;
  std::thread stderr_thread_;
};

// The sanitizer options of the test's own environment, as the server needs them.
std::map<std::string, std::string> sanitizer_env();

// The message with its Content-Length header.
std::string framed(const Json& message);

// The params of an initialize request with the given root folder (or none).
Json initialize_params(const std::optional<std::filesystem::path>& root = std::nullopt);

// An initialize request with the given root folder (or none), answered.
Json initialize(LspProcess& lsp, const std::optional<std::filesystem::path>& root = std::nullopt);

std::string file_uri(const std::filesystem::path& p);

// A notification as a client sends it.
Json notification(const std::string& method, Json params = Json::object());

// Whether a list of completion labels holds `label`.
bool has(const std::vector<std::string>& labels, const std::string& label);

}  // namespace e2e

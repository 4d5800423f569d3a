// Process management with posix_spawn and two reader threads.
#include "tests/e2e/lsp_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>


namespace e2e {

namespace {

// Loops because write may take only part of the buffer. It retries on EINTR. Because SIGPIPE is
// ignored, writing to a server that has exited fails here with an error instead of killing the
// test.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the server has gone; the test sees it elsewhere
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// For example, the body "{}" becomes "Content-Length: 2\r\n\r\n{}". The length counts bytes, not
// characters.
std::string framed_body(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace

// Sanitizer options set for the test run are passed on to the server, since the server gets only
// the environment built for it.
std::map<std::string, std::string> sanitizer_env() {
  std::map<std::string, std::string> env;
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = getenv(pass)) env.emplace(pass, v);
  }
  // The server leaves with _exit while its notification thread, ended but
  // deliberately never joined, is still on the books: not a leak to report.
  if (const char* v = getenv("TSAN_OPTIONS")) env.emplace("TSAN_OPTIONS", std::string(v) + ":report_thread_leaks=0");
  return env;
}

// All pipes are created close-on-exec. The dup2 actions give the child only its three standard
// descriptors, because a descriptor made by dup2 does not keep that flag.
LspProcess::LspProcess(std::map<std::string, std::string> env, std::string binary) {
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  if (!env.count("PATH")) env["PATH"] = "/usr/bin:/bin";
  // std::map::merge adds only keys that are not already present, so a variable the caller passes,
  // such as ASAN_OPTIONS, wins over the inherited one.
  env.merge(sanitizer_env());
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {binary.data(), nullptr};

  int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends of the pipes. Otherwise the readers would never see end of
  // file after the server exits, and stdin would never reach the server as closed.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];
  // The reader threads start last, once every descriptor field is set.
  stdout_thread_ = std::thread([this] { read_stdout(); });
  stderr_thread_ = std::thread([this] { read_stderr(); });
}

// Reading resumes first so that a paused stdout reader drains the pipe. A server blocked on a full
// pipe could not exit. The threads are joined only after the server has exited, so stderr_ is
// complete when it is scanned for sanitizer reports.
LspProcess::~LspProcess() {
  resume_reading();
  close_stdin();
  // The end of input stops the server; it must leave with status 0.
  if (!wait_exit(10s)) {
    ADD_FAILURE() << "server still running after its input closed";
    kill(pid_, SIGKILL);
    wait_exit(5s);
  } else if (*exit_status_ != 0) {
    ADD_FAILURE() << "server exited with status " << *exit_status_;
  }
  stdout_thread_.join();
  stderr_thread_.join();
  close(stdout_fd_);
  close(stderr_fd_);
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"}) {
    if (stderr_.find(report) != std::string::npos) ADD_FAILURE() << "sanitizer report from the server:\n" << stderr_;
  }
}

std::string framed(const Json& message) { return framed_body(message.dump()); }

void LspProcess::send(const Json& message) { send_raw(framed(message)); }

// All messages go out in one write, so the server may find several of them in a single read.
void LspProcess::send_together(const std::vector<Json>& messages) {
  std::string bytes;
  for (const Json& m : messages) bytes += framed(m);
  send_raw(bytes);
}

void LspProcess::send_body(std::string_view body) { send_raw(framed_body(body)); }

// After close_stdin, sends are silently dropped.
void LspProcess::send_raw(std::string_view bytes) {
  if (stdin_fd_ >= 0) write_all(stdin_fd_, bytes);
}

void LspProcess::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

// Ids come from a counter, so each request of this process has a distinct id.
int64_t LspProcess::send_request(const std::string& method, Json params) {
  int64_t id = next_id_++;
  send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
  return id;
}

void LspProcess::notify(const std::string& method, Json params) {
  send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// Returns nothing on timeout, or when stdout has closed and the queue is empty. Messages queued
// before the close are still handed out.
std::optional<Json> LspProcess::next_message(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return !messages_.empty() || stdout_closed_; })) return std::nullopt;
  if (messages_.empty()) return std::nullopt;
  Json m = std::move(messages_.front());
  messages_.pop_front();
  return m;
}

// Messages that fail `pred` are taken off the queue and lost, so a later wait cannot find them.
std::optional<Json> LspProcess::wait_for(const std::function<bool(const Json&)>& pred,
                                         std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto m = next_message(left);
    if (!m) return std::nullopt;
    if (pred(*m)) return m;
  }
}

std::optional<Json> LspProcess::wait_response(const Json& id, std::chrono::milliseconds timeout) {
  // The absence of "method" tells a response apart from a request the server sends with its own
  // id.
  return wait_for([&](const Json& m) { return m.contains("id") && m["id"] == id && !m.contains("method"); }, timeout);
}

std::optional<Json> LspProcess::request(const std::string& method, Json params) {
  return wait_response(send_request(method, std::move(params)));
}

// The status is cached because a reaped child cannot be waited for again. Death by a signal maps
// to 128 plus its number, so SIGKILL gives 137.
std::optional<int> LspProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_status_) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

bool LspProcess::running() { return !wait_exit(0ms).has_value(); }

// After exit the stderr pipe may still hold output, so this waits up to 5 s for the reader to
// reach end of file.
std::string LspProcess::stderr_text() {
  std::unique_lock lock(mutex_);
  // Once the server has exited, the pipe may still hold its last lines.
  if (exit_status_) cv_.wait_for(lock, 5s, [&] { return stderr_closed_; });
  return stderr_;
}

// The stdout reader stops before its next read, and the server's output builds up in the pipe
// until resume_reading.
void LspProcess::pause_reading() {
  std::lock_guard lock(mutex_);
  reading_paused_ = true;
}

void LspProcess::resume_reading() {
  std::lock_guard lock(mutex_);
  reading_paused_ = false;
  cv_.notify_all();
}

// A positive pause makes the reader sleep before every read, which slows how fast the server's
// output is taken in.
void LspProcess::pace_reading(std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  read_pause_ = pause;
}

std::vector<std::string> LspProcess::stdout_violations() {
  std::lock_guard lock(mutex_);
  return violations_;
}

void LspProcess::read_stdout() {
  std::string buf;
  char chunk[65536];
  // A header must be exactly one "Content-Length: " line. Anything else records the whole buffer
  // as a violation and drops it. For "Content-Length: 5" the header ends at 17, so the message is
  // complete once the buffer holds 17 + 4 + 5 = 26 bytes.
  auto parse = [&] {
    for (;;) {
      size_t end = buf.find("\r\n\r\n");
      if (end == std::string::npos) return;
      std::string header = buf.substr(0, end);
      const std::string prefix = "Content-Length: ";
      if (header.rfind(prefix, 0) != 0 || header.find("\r\n") != std::string::npos) {
        std::lock_guard lock(mutex_);
        violations_.push_back(buf);
        buf.clear();
        return;
      }
      size_t len = std::stoull(header.substr(prefix.size()));
      if (buf.size() < end + 4 + len) return;
      std::string body = buf.substr(end + 4, len);
      buf.erase(0, end + 4 + len);
      // Parsing without exceptions yields a discarded value for a malformed body, and that body is
      // logged as a violation.
      Json j = Json::parse(body, nullptr, false);
      std::lock_guard lock(mutex_);
      if (j.is_discarded()) {
        violations_.push_back(body);
      } else {
        messages_.push_back(std::move(j));
      }
      cv_.notify_all();
    }
  };
  for (;;) {
    std::chrono::milliseconds pause;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return !reading_paused_; });
      pause = read_pause_;
    }
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    parse();
  }
  std::lock_guard lock(mutex_);
  // Bytes left over at end of file are an incomplete message, and they count as a violation.
  if (!buf.empty()) violations_.push_back(buf);
  stdout_closed_ = true;
  cv_.notify_all();
}

void LspProcess::read_stderr() {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(stderr_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    stderr_.append(chunk, static_cast<size_t>(n));
  }
  std::lock_guard lock(mutex_);
  stderr_closed_ = true;
  cv_.notify_all();
}

Json notification(const std::string& method, Json params) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

bool has(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

Json initialize_params(const std::optional<std::filesystem::path>& root) {
  Json params = {{"processId", nullptr}, {"capabilities", Json::object()}};
  // Without a root, rootUri is sent as JSON null.
  params["rootUri"] = root ? Json(file_uri(*root)) : Json(nullptr);
  return params;
}

Json initialize(LspProcess& lsp, const std::optional<std::filesystem::path>& root) {
  auto r = lsp.request("initialize", initialize_params(root));
  if (!r) throw std::runtime_error("no answer to initialize");
  return *r;
}

// Every byte except ASCII letters, digits and "/-._~" is percent-encoded in upper-case hex; for
// example, a space becomes %20.
std::string file_uri(const std::filesystem::path& p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace e2e
